/*
 * Holds one blocked-folder list for the whole process and hands out copies taken under its lock.
 */
#include "nucleo/lista_bloqueadas.hpp"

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

}  // namespace vantora
