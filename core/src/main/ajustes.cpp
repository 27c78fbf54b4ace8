#include "main/ajustes.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "main/coletor.hpp"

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

namespace {
std::optional<nlohmann::json> ler_json(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (!utf8_valido(texto)) return std::nullopt;
  auto j = nlohmann::json::parse(texto, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}
}  // namespace

std::optional<ConfigApp> ler_config_app() {
  auto j = ler_json(arquivo_app());
  if (!j || !j->is_object() || !j->contains("central") || !(*j)["central"].is_string())
    return std::nullopt;
  ConfigApp c;
  c.central = (*j)["central"].get<std::string>();
  if (j->contains("hookPort") && (*j)["hookPort"].is_string())
    c.hookPort = (*j)["hookPort"].get<std::string>();
  if (j->contains("configurado") && (*j)["configurado"].is_boolean())
    c.configurado = (*j)["configurado"].get<bool>();
  return c;
}
Falha gravar_config_app(const ConfigApp&) {
  return "ainda não";
}
std::string endereco_central() {
  auto c = ler_config_app();
  return c ? c->central : CENTRAL_PADRAO;
}
std::optional<std::string> normalizar_central(const std::string& texto) {
  std::string t = aparar_brancos(texto);
  while (!t.empty() && t.back() == '/') t.pop_back();
  auto comeca = [&](std::string_view p) { return std::string_view(t).substr(0, p.size()) == p; };
  if (comeca("https://") && t.size() > 8) return t;
  // Plain http only for the loopback host itself (then the end, a port or a path).
  for (std::string_view local : {"http://127.0.0.1", "http://localhost"}) {
    if (comeca(local) &&
        (t.size() == local.size() || t[local.size()] == ':' || t[local.size()] == '/'))
      return t;
  }
  return std::nullopt;
}
std::vector<std::string> ler_arquivo_pastas() {
  return {};
}
std::vector<std::string> recarregar_pastas(App&) {
  return {};
}
std::vector<std::string> ler_pastas_ignoradas() {
  auto j = ler_json(arquivo_pastas_ignoradas());
  if (!j || !j->is_array()) return {};
  std::vector<std::string> r;
  for (const auto& x : *j) {
    if (!x.is_string()) return {};
    r.push_back(x.get<std::string>());
  }
  return r;
}
bool avisos_ligados() {
  return !std::filesystem::exists(arquivo_avisos_desligados());
}

}  // namespace vantora
