/*
 * Each collector operation here returns the failure text "ainda não" without starting anything,
 * and limpar_cores copies its bytes into a string unchanged.
 */
#include "main/coletor.hpp"

#include "main/app.hpp"

namespace vantora {

Resultado<std::string> rodar_coletor(App&, const std::vector<std::string>&) {
  return Resultado<std::string>::erro("ainda não");
}
std::string limpar_cores(std::string_view bytes) {
  return std::string(bytes);
}
Falha sair_pelo_coletor(App&, const std::string&, const std::string&) {
  return "ainda não";
}
Falha definir_modo_aprovacao(App&, const std::string&, const std::optional<std::string>&) {
  return "ainda não";
}
Resultado<nlohmann::json> ler_diagnostico(const std::string&) {
  return Resultado<nlohmann::json>::erro("ainda não");
}

}  // namespace vantora
