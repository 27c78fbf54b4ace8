/*
 * Stores the build values that need a definition out of line: the version, the single capability
 * and the bundle icon list, plus the update key from the generated configuration. A compile-time
 * check keeps both version texts equal.
 */
#include "nucleo/configuracao.hpp"

#include <string_view>

#include "config_gerada.hpp"

namespace vantora {

// The update helper names itself with the configured version; both must agree.
static_assert(std::string_view(TEXTO_VERSAO) == gerado::TEXTO_VERSAO,
              "TEXTO_VERSAO differs from the project version in CMakeLists.txt");

const VersaoSemantica VERSAO{0, 1, 29, "", ""};

const Capacidade& CAPACIDADE() {
  // Built on the first call and shared after, so every caller sees the same instance.
  static const Capacidade c{{"configurar", "entrar"},
                            {"emitir", "emitir_para", "ouvir", "deixar_de_ouvir", "fechar_janela"}};
  return c;
}

const char* chave_publica_atualizacao() {
  return gerado::CHAVE_ATUALIZACAO;
}

const std::vector<std::string> ICONES_PACOTE = {"icons/32x32.png", "icons/128x128.png",
                                                "icons/128x128@2x.png", "icons/icon.icns",
                                                "icons/icon.ico"};

}  // namespace vantora
