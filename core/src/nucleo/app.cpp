/*
 * Copies the shared status while holding its lock, so any thread can read it.
 */
#include "nucleo/app.hpp"

#include <mutex>

namespace vantora {

Estado ler_estado(App& app) {
  // The lock is held only while cloning, so callers can use the copy without it.
  std::lock_guard trava(app.shared.situacao_trava);
  return clonar_estado(app.shared.situacao.estado);
}

}  // namespace vantora
