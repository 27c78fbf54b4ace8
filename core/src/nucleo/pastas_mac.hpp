#pragma once
// Protected folders that the collector may not be allowed to read.
#include <filesystem>
#include <string>
#include <vector>

#include "nucleo/lista_bloqueadas.hpp"

namespace vantora {

struct App;

struct PastaMac {
  std::string nome;
  std::string estado;  // "liberada" or "negada"
  bool ignorada = false;
  bool operator==(const PastaMac&) const = default;
};

// A fixed folder: its shown name and its path under the home folder.
struct PastaFixa {
  const char* nome;
  const char* caminho;
};
inline constexpr PastaFixa PASTAS_FIXAS[] = {
    {"Documentos", "Documents"},
    {"Mesa", "Desktop"},
    {"Downloads", "Downloads"},
};

// "liberada" when the folder can be opened for listing, else "negada".
std::string sondar_pasta(const std::filesystem::path& p);
// The fixed folders that exist under `home`, probed, in table order.
std::vector<PastaMac> sondar_pastas_fixas(const std::filesystem::path& home);
// Fixed folders, then cloud providers (first entry per provider), then iCloud Drive.
std::vector<PastaMac> pastas_protegidas();
// Names of the blocked folders that are not ignored; also replaces PASTAS_BLOQUEADAS.
std::vector<std::string> pastas_bloqueadas(const std::vector<PastaMac>& pastas);
std::string pastas_mac_json(const std::vector<PastaMac>& pastas);
// The one-time watcher started after setup: probes, refreshes the tray, tells the user once.
void vigiar_pastas_mac(App& app);

}  // namespace vantora
