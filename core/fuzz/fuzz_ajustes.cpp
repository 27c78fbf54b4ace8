// The settings files of ~/.vantora as another program (or a broken disk) may leave them: the
// input is written whole as app.json, ligacoes.json, pastas-ignoradas.json and pastas.json, and
// each is read. What a reader accepts is written back and must read back the same.
#include <cstdlib>

#include "comum.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/ligacoes.hpp"

using namespace vantora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  static const fuzz::HomeDoAlvo home;
  auto texto = fuzz::como_texto(dados, n);
  home.limpar();
  for (const char* nome : {"app.json", "ligacoes.json", "pastas-ignoradas.json", "pastas.json"}) {
    home.escrever(nome, texto);
  }

  if (auto config = ler_config_app()) {
    if (gravar_config_app(*config) || ler_config_app() != config) std::abort();
  }
  (void)endereco_central();
  if (auto ligacoes = ler_ligacoes()) {
    if (gravar_ligacoes(*ligacoes) || ler_ligacoes() != ligacoes) std::abort();
  }
  auto ignoradas = ler_pastas_ignoradas();
  if (gravar_pastas_ignoradas(ignoradas) || ler_pastas_ignoradas() != ignoradas) std::abort();
  (void)ler_arquivo_pastas();
  return 0;
}
