#include "main/ajustes.hpp"

#include <cstdlib>

#include "main/processo.hpp"

namespace vantora {

std::filesystem::path pasta_home() {
  const char* h = std::getenv("HOME");
  if (!h || !utf8_valido(h)) return {};
  return std::filesystem::path(h);
}

std::filesystem::path pasta_vantora() {
  return pasta_home() / ".vantora";
}
std::filesystem::path arquivo_app() {
  return pasta_vantora() / "app.json";
}
std::filesystem::path arquivo_avisos_desligados() {
  return pasta_vantora() / "avisos-desligados";
}
std::filesystem::path arquivo_pastas_ignoradas() {
  return pasta_vantora() / "pastas-ignoradas.json";
}
std::filesystem::path arquivo_ligacoes() {
  return pasta_vantora() / "ligacoes.json";
}
std::filesystem::path arquivo_pastas() {
  return pasta_vantora() / "pastas.json";
}

std::optional<ConfigApp> ler_config_app() {
  return std::nullopt;
}
Falha gravar_config_app(const ConfigApp&) {
  return "ainda não";
}
std::string endereco_central() {
  return CENTRAL_PADRAO;
}
std::optional<std::string> normalizar_central(const std::string&) {
  return std::nullopt;
}
std::vector<std::string> ler_arquivo_pastas() {
  return {};
}
std::vector<std::string> recarregar_pastas(App&) {
  return {};
}
std::vector<std::string> ler_pastas_ignoradas() {
  return {};
}
bool avisos_ligados() {
  return !std::filesystem::exists(arquivo_avisos_desligados());
}

}  // namespace vantora
