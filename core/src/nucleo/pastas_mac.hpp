#pragma once
// Protected folders that the collector may not be allowed to read.
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "nucleo/lista_bloqueadas.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora {

struct App;

struct PastaMac {
  std::string nome;
  std::string acesso;  // "liberada" or "negada"
  bool ignorada = false;
  bool operator==(const PastaMac&) const = default;
};

// "liberada" when the folder can be opened for listing, else "negada".
std::string sondar_pasta(const std::filesystem::path& p);
// The gated folders of the desktop (`Plataforma::pastas_protegidas`) that exist under HOME,
// probed, in the list's order; a folder of cloud-storage providers gives one entry per provider
// (the first it lists). None when the desktop gates no folder: nothing is read then.
std::vector<PastaMac> sondar_protegidas(std::span<const plataforma::PastaProtegida> protegidas);
// Names of the blocked folders that are not ignored; also replaces PASTAS_BLOQUEADAS.
std::vector<std::string> pastas_bloqueadas(const std::vector<PastaMac>& pastas);
std::string pastas_mac_json(const std::vector<PastaMac>& pastas);
// The one-time watcher started after setup: probes, refreshes the tray, tells the user once.
// Ends at once on a desktop that gates no folder.
void vigiar_pastas_mac(App& app);

}  // namespace vantora
