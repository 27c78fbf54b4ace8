/*
 * Paths of the settings files and the reading of app.json. Every path hangs off HOME, so when HOME
 * is unset or not UTF-8 the paths come out relative to the working folder.
 */
#include "main/ajustes.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "main/processo.hpp"

namespace vantora {

std::filesystem::path pasta_home() {
  const char* h = std::getenv("HOME");
  // An empty path stands for failure here; callers get no error, only paths such as ".vantora".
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
// The whole file, or none when it cannot be read.
std::optional<std::string> ler_inteiro(const std::filesystem::path& p) {
  // O_CLOEXEC keeps this descriptor from reaching a child that another thread execs while the file
  // is open.
  Descritor d(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (!d.aberto()) return std::nullopt;
  std::string texto;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(d.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // Any error other than an interrupted read gives none, dropping what was already read.
    if (n < 0) return std::nullopt;
    if (n == 0) return texto;
    texto.append(buf, static_cast<std::size_t>(n));
  }
}
}  // namespace

// Gives none unless the file is valid UTF-8 holding a JSON object with a string "central". A
// "hookPort" or "configurado" of the wrong type keeps its default: {"central":"x","hookPort":4747}
// yields hookPort "4747" and configurado false.
std::optional<ConfigApp> ler_config_app() {
  auto texto = ler_inteiro(arquivo_app());
  if (!texto || !utf8_valido(*texto)) return std::nullopt;
  // No callback and exceptions off, so malformed text gives a discarded value instead of throwing.
  auto j = nlohmann::json::parse(*texto, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto c = j.find("central");
  if (c == j.end() || !c->is_string()) return std::nullopt;
  ConfigApp r;
  r.central = c->get<std::string>();
  if (auto h = j.find("hookPort"); h != j.end() && h->is_string())
    r.hookPort = h->get<std::string>();
  if (auto f = j.find("configurado"); f != j.end() && f->is_boolean())
    r.configurado = f->get<bool>();
  return r;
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
// Only the file's presence turns warnings off; its contents are never read.
bool avisos_ligados() {
  return !std::filesystem::exists(arquivo_avisos_desligados());
}

}  // namespace vantora
