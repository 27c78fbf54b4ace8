// The update manifest as the central serves it, and the version parser on its own.
#include <cstdlib>

#include "atualizador/atualizador.hpp"
#include "comum.hpp"
#include "nucleo/configuracao.hpp"

using namespace vantora;
using namespace vantora::atualizador;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  static const std::vector<std::string> chaves = chaves_plataforma();
  auto texto = fuzz::como_texto(dados, n);

  auto manifesto = ler_manifesto(texto, chaves);
  if (manifesto) {
    // An accepted manifest carries a version that reads back the same.
    auto v = ler_versao(manifesto->versao);
    if (!v || comparar_versoes(*v, manifesto->versao_lida) != 0) std::abort();
  }

  // The first line alone as a version: what is accepted orders equal to its own text.
  auto versao = ler_versao(texto.substr(0, texto.find('\n')));
  if (versao) {
    auto de_novo = ler_versao(versao->texto());
    if (!de_novo || comparar_versoes(*versao, *de_novo) != 0) std::abort();
    (void)comparar_versoes(*versao, VERSAO);
  }
  return 0;
}
