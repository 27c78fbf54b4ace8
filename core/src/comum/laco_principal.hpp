#pragma once
// The main loops (the application's and the windows process's) never wait on another process:
// not on a child, the keychain, a D-Bus service, the notification server or the other half of
// the application. Every function that may wait so calls `guardar_espera` with its own name
// first; on a thread that runs a main loop the guard either ends the process (the tests' and
// the sanitizer build's choice, so that any test reaching such a path fails at once) or writes
// one log line per function (the application's choice: a wait found in the field is reported,
// not fatal).
#include <functional>
#include <string_view>

namespace vantora {

// While one lives, the calling thread runs a main loop. Made by the thread that owns the loop,
// around the turning of the loop (and by the tests' main-thread queue around each turn).
class LacoPrincipal {
 public:
  LacoPrincipal();
  ~LacoPrincipal();
  LacoPrincipal(const LacoPrincipal&) = delete;
  LacoPrincipal& operator=(const LacoPrincipal&) = delete;
};

// Whether the calling thread runs a main loop now.
bool no_laco_principal();

// The thread stops running its main loop for good (it is about to exec or to exit): the waits
// that remain on its way out are no loop's.
void deixar_laco_principal();

// At the top of every function that may wait on another process. `nome` names that function.
void guardar_espera(const char* nome);

// What the guard does on a main loop: end the process (true), or report through `registrar`
// (false, the default; without a `registrar` the report goes to standard error).
void guarda_aborta(bool abortar);
void guarda_registra(std::function<void(std::string_view)> registrar);

}  // namespace vantora
