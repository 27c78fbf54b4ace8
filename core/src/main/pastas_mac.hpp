#pragma once
// Protected folders that the collector may not be allowed to read.
#include <mutex>
#include <string>
#include <vector>

namespace vantora {

struct App;

struct PastaMac {
  std::string nome;
  std::string estado;  // "liberada" or "negada"
  bool ignorada = false;
  bool operator==(const PastaMac&) const = default;
};

// The names of the blocked folders, with their own lock (never taken before the tray lock).
struct ListaBloqueadas {
  std::mutex trava;
  std::vector<std::string> nomes;
};
ListaBloqueadas& PASTAS_BLOQUEADAS();
std::vector<std::string> copia_pastas_bloqueadas();

std::vector<PastaMac> pastas_protegidas();
std::vector<std::string> pastas_bloqueadas(const std::vector<PastaMac>& pastas);
std::string pastas_mac_json(const std::vector<PastaMac>& pastas);
void vigiar_pastas_mac(App& app);

}  // namespace vantora
