/*
 * Probes the folders the desktop gates under HOME by trying to open each one for listing, and
 * turns the results into `PastaMac` records marked as ignored from the user's saved list.
 * `pastas_bloqueadas` both answers and stores in the shared blocked list the names that are
 * neither open nor ignored; the tray reads that list after each refresh. `vigiar_pastas_mac` runs
 * this once, six seconds after setup, and notifies only when something is blocked and the app is
 * configured. `pastas_mac_json` shapes the records for the page.
 */
#include "nucleo/pastas_mac.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>

#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/log.hpp"
#include "nucleo/telas.hpp"
#include "nucleo/textos.hpp"

namespace vantora {

namespace fs = std::filesystem;

namespace {

struct FecharPasta {
  // Held by `unique_ptr`, so every return path closes the directory.
  void operator()(DIR* d) const { ::closedir(d); }
};
using Pasta = std::unique_ptr<DIR, FecharPasta>;

bool existe(const fs::path& p) {
  struct stat st;
  // Any stat failure counts as absent, whatever the reason.
  return ::stat(p.c_str(), &st) == 0;
}

bool comeca(std::string_view s, std::string_view prefixo) {
  // `substr` clamps to the string's length: "One" against the prefix "OneDrive" compares "One"
  // with "OneDrive" and fails.
  return s.substr(0, prefixo.size()) == prefixo;
}

// The shown name of a cloud-storage entry, or none for an entry of no known provider.
std::optional<std::string> provedor(std::string_view nome) {
  if (comeca(nome, "OneDrive")) return "OneDrive";
  if (comeca(nome, "Dropbox")) return "Dropbox";
  if (comeca(nome, "GoogleDrive")) return "Google Drive";
  // An exact "Box" or a "Box-" prefix, so "Boxes" is not taken for Box.
  if (nome == "Box" || comeca(nome, "Box-")) return "Box";
  return std::nullopt;
}

// One entry per known provider among the folder's entries, the first one listed; none when the
// folder cannot be listed.
void sondar_nuvens(const fs::path& nuvem, std::vector<PastaMac>& r) {
  Pasta d{::opendir(nuvem.c_str())};
  if (!d) return;
  std::vector<std::string> vistos;
  // `readdir` order decides which entry counts as first.
  while (dirent* e = ::readdir(d.get())) {
    std::string_view nome = e->d_name;
    if (nome == "." || nome == "..") continue;
    auto mostrado = provedor(nome);
    if (!mostrado) continue;
    // One entry per shown name: "OneDrive - A" and "OneDrive - B" give only the first one read.
    if (std::find(vistos.begin(), vistos.end(), *mostrado) != vistos.end()) continue;
    vistos.push_back(*mostrado);
    r.push_back({*mostrado, sondar_pasta(nuvem / std::string(nome)), false});
  }
}

}  // namespace

std::string sondar_pasta(const fs::path& p) {
  // Opening for listing is the whole probe: nothing is read from the folder.
  Pasta d(::opendir(p.c_str()));
  // Any `opendir` failure, a missing folder included, reads as "negada".
  return d ? "liberada" : "negada";
}

std::vector<PastaMac> sondar_protegidas(std::span<const plataforma::PastaProtegida> protegidas) {
  std::vector<PastaMac> r;
  // With no gated folder, neither the ignored list nor HOME is read.
  if (protegidas.empty()) return r;
  auto ignoradas = ler_pastas_ignoradas();
  auto home = pasta_home();
  for (const auto& protegida : protegidas) {
    fs::path p = home / protegida.caminho;
    // A cloud folder is expanded into its providers even if it is missing (then it adds nothing);
    // any other folder is listed only when it exists.
    if (protegida.tipo == plataforma::PastaProtegida::Tipo::nuvens) {
      sondar_nuvens(p, r);
    } else if (existe(p)) {
      r.push_back({protegida.nome, sondar_pasta(p), false});
    }
  }
  for (auto& p : r) {
    // Ignored status is matched by shown name, so for cloud providers the name is the provider's,
    // such as "Google Drive".
    p.ignorada = std::find(ignoradas.begin(), ignoradas.end(), p.nome) != ignoradas.end();
  }
  return r;
}

std::vector<std::string> pastas_bloqueadas(const std::vector<PastaMac>& pastas) {
  std::vector<std::string> nomes;
  for (const auto& p : pastas) {
    // Anything other than "liberada" counts as blocked.
    if (p.acesso != "liberada" && !p.ignorada) nomes.push_back(p.nome);
  }
  auto& l = PASTAS_BLOQUEADAS();
  {
    std::lock_guard t(l.trava);
    l.nomes = nomes;
  }
  return nomes;
}

std::string pastas_mac_json(const std::vector<PastaMac>& pastas) {
  // `ordered_json` keeps the keys in the order nome, estado, ignorada.
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& p : pastas) {
    nlohmann::ordered_json o = nlohmann::ordered_json::object();
    o["nome"] = p.nome;
    o["estado"] = p.acesso;  // the page reads the access under this key
    o["ignorada"] = p.ignorada;
    a.push_back(std::move(o));
  }
  return escrever_json(a);
}

void vigiar_pastas_mac(App& app) {
  auto protegidas = app.plataforma.pastas_protegidas();
  if (protegidas.empty()) return;
  // When `dormir` answers false the watcher ends without probing.
  if (!app.plataforma.dormir(std::chrono::seconds(6))) return;
  auto nomes = pastas_bloqueadas(sondar_protegidas(protegidas));
  atualizar_bandeja(app);
  // Nothing blocked: the tray was refreshed, and nothing is logged or shown.
  if (nomes.empty()) return;
  auto config = ler_config_app();
  // No readable settings, or setup not finished: no log entry and no notice.
  if (!config || !config->configurado) return;
  auto juntos = juntar_nomes(nomes);
  registrar("app: o macOS bloqueia " + juntos + " para o Vantora");
  notificar(app, "O macOS bloqueia " + juntos + " para o Vantora",
            "Agentes abertos pelo Vantora, inclusive pelo celular, não vão conseguir usar essas "
            "pastas. Libere agora, no menu do Vantora: Liberar pastas do Mac.");
}

}  // namespace vantora
