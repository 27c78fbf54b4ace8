#pragma once
// The names of the protected folders the collector may not read, as last probed: the menu and
// the tray read them, the probes (pastas_mac.hpp) replace them.
#include <mutex>
#include <string>
#include <vector>

namespace vantora {

// The list with its own lock (never taken before the tray lock).
struct ListaBloqueadas {
  std::mutex trava;
  std::vector<std::string> nomes;
};
ListaBloqueadas& PASTAS_BLOQUEADAS();
std::vector<std::string> copia_pastas_bloqueadas();

}  // namespace vantora
