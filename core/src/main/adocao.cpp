#include "main/adocao.hpp"

#include "main/ajustes.hpp"

namespace vantora {

std::filesystem::path arquivo_agente_do_comando() {
  return pasta_home() / "Library" / "LaunchAgents" / NOME_AGENTE_COMANDO;
}
std::optional<std::string> valor_no_plist(const std::string&, const std::string&) {
  return std::nullopt;
}
std::optional<AgenteDoComando> ler_agente_do_comando() {
  return std::nullopt;
}

}  // namespace vantora
