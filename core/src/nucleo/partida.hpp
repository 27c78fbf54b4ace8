#pragma once
// Start-up, setup and run events.
#include <string>
#include <vector>

#include "comum/resultado.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora {

struct App;

// The program's frame: handlers, the configuration (built on a thread with an 8 MiB stack), the
// build from it, and the event loop. Returns the exit code.
int executar(App& app);
Falha preparar_app(App& app);
// Returns true to prevent a requested exit.
bool ao_evento_app(App& app, const plataforma::EventoExecucao& evento);
void ao_abrir_de_novo(App& app, const std::vector<std::string>& argumentos,
                      const std::string& pasta);

}  // namespace vantora
