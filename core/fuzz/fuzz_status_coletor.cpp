// One line of the collector's standard output, as the supervisor hands it over.
#include "comum.hpp"
#include "nucleo/mensagens.hpp"

using namespace vantora;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  static const fuzz::HomeDoAlvo home;
  fuzz::AppDoAlvo alvo(home);
  bool recusa = false;
  tratar_mensagem_do_coletor(alvo.app, fuzz::como_texto(dados, n), recusa);
  // What the line changed is read back as the tray and the pages read it.
  (void)ler_estado(alvo.app);
  return 0;
}
