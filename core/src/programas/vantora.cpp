// Entry point of the Linux desktop application.
#include <signal.h>

#include <cstdio>
#include <cstdlib>

#include "comum/processo.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/partida.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"

int main(int argc, char** argv) {
  // A child that goes away must never kill us through a write to its pipe.
  ::signal(SIGPIPE, SIG_IGN);
  // After a restart in place, the children of the old image are ours to reap.
  vantora::colher_herdados();
  // Both live until the process ends: background threads hold the application. The process
  // ends with _Exit so that no destructor runs under a thread that still uses them.
  static auto plataforma =
      vantora::plataforma::criar_plataforma_gtk(argc, argv, {vantora::pasta_home()});
  static vantora::App app(*plataforma);
  // Settings read at every status line are kept while the desktop reports their changes.
  (void)vantora::vigiar_ajustes(*plataforma);
  int codigo = vantora::executar(app);
  std::fflush(nullptr);
  std::_Exit(codigo);
}
