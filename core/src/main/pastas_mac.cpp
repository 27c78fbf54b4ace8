/*
 * Keeps the blocked folder names in one process-wide list behind its own mutex;
 * copia_pastas_bloqueadas returns a copy taken under that lock. The other folder queries return
 * empty results.
 */
#include "main/pastas_mac.hpp"

#include "main/app.hpp"

namespace vantora {

ListaBloqueadas& PASTAS_BLOQUEADAS() {
  static ListaBloqueadas l;
  return l;
}

std::vector<std::string> copia_pastas_bloqueadas() {
  auto& l = PASTAS_BLOQUEADAS();
  std::lock_guard t(l.trava);
  return l.nomes;
}

std::vector<PastaMac> pastas_protegidas() {
  return {};
}
std::vector<std::string> pastas_bloqueadas(const std::vector<PastaMac>&) {
  return {};
}
std::string pastas_mac_json(const std::vector<PastaMac>&) {
  return "[]";
}
void vigiar_pastas_mac(App&) {}

}  // namespace vantora
