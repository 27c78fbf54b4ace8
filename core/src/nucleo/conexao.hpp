#pragma once
// The sign-in and connection commands: a pasted token, adopting the command-line collector, the
// account sign-in and its cancel, the end of the first setup, and the sign-in window.
#include <cstdint>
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
// Starts the account sign-in; `adicionar` links one more prédio with these folders. It may wait
// (on the keychain for the dry run of `adicionar`, on the run before it). `cancelamentos`: the
// cancels counted when the sign-in was asked for (`cancelamentos_de_entrada`; none: now); once a
// cancel came after that, it starts nothing and answers without error.
Falha entrar_com_conta(App& app, const std::string& central,
                       const std::optional<Adicionar>& adicionar,
                       std::optional<std::uint64_t> cancelamentos = std::nullopt);
// Cancels the account sign-in: the run going now, and every sign-in asked for before this call
// that has not started its child yet. Never waits (on the main thread): the child is killed and
// reaped on a worker. A token whose store had begun is still stored.
void cancelar_entrar(App& app);
// Marks the first setup as done in app.json.
Falha concluir();
// Shows the sign-in window, creating it when needed.
void abrir_entrar(App& app);

}  // namespace vantora
