#include "main/cofre.hpp"

#include "main/ajustes.hpp"
#include "main/app.hpp"

namespace vantora {

bool token_no_formato(std::string_view) {
  return false;
}
std::string conta_cofre() {
  return pasta_home().string();
}
std::string conta_cofre_predio(const std::string& id) {
  return pasta_home().string() + "#" + id;
}
Falha entrada_cofre(App& app) {
  return app.plataforma.cofre_abrir(SERVICO_COFRE, conta_cofre());
}
Falha entrada_cofre_predio(App& app, const std::string& id) {
  return app.plataforma.cofre_abrir(SERVICO_COFRE, conta_cofre_predio(id));
}
std::optional<std::string> ler_token(App&) {
  return std::nullopt;
}
Falha guardar_token(App&, const std::string&) {
  return "ainda não";
}
std::optional<std::string> token_do_predio(App&, const std::string&) {
  return std::nullopt;
}

}  // namespace vantora
