#pragma once
// The sign-in and connection commands: a pasted token, adopting the command-line collector, the
// account sign-in and its cancel, the end of the first setup, and the sign-in window.
#include <optional>
#include <string>

#include "comum/resultado.hpp"
#include "nucleo/ligacoes.hpp"

namespace vantora {

struct App;

// Saves a pasted machine token for a central (both checked and trimmed first).
Falha conectar(App& app, const std::string& central, const std::string& token);
// Takes over the connection of the collector the command-line installer set up, then retires it.
Falha usar_comando(App& app);
// Starts the account sign-in; `adicionar` links one more prédio with these folders.
Falha entrar_com_conta(App& app, const std::string& central,
                       const std::optional<Adicionar>& adicionar);
// Stops a running account sign-in (waits for its child to end).
void cancelar_entrar();
// Marks the first setup as done in app.json.
Falha concluir();
// Shows the sign-in window, creating it when needed.
void abrir_entrar(App& app);

}  // namespace vantora
