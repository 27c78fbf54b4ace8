#pragma once
// Retiring the collector the command-line installer set up, and saving a new connection.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "comum/resultado.hpp"
#include "nucleo/agente_comando.hpp"
#include "nucleo/ligacoes.hpp"

namespace vantora {

struct App;

// The largest token file we read or delete: a token is a few dozen bytes.
inline constexpr std::size_t TAMANHO_MAXIMO_ARQUIVO_TOKEN = 4096;

// The token file the agent names, read whole, but only when it is a regular file of this user
// (not a link, not a device) of a small size. The error is the reason, without a prefix.
Resultado<std::string> ler_arquivo_token_do_comando(const std::string& caminho);
// Boots the agent out of launchd (`id -u`, then `launchctl bootout`, both found through PATH),
// renames its file with the suffix ".desativado" and deletes its token file (only a regular
// file of ours). An error text when `id` cannot start or the rename fails.
Falha desativar_agente_do_comando(const AgenteDoComando& agente);
// The common end of every sign-in: the token becomes the default keychain entry, app.json
// points at `central` (keeping hookPort and configurado), a command-line agent still set up is
// retired, and the collector restarts. Both values are stored as given. All or nothing: a step
// that fails puts the keychain and app.json back as they were before it started (the collector
// runs on as it was), and its text says what failed. Two sign-ins that end together store one
// after the other.
Falha salvar_conexao(App& app, const std::string& central, const std::string& token);
// Takes over the connection of the command-line collector's `agente`: its token, app.json with
// its central and hook port (configurado false, whatever app.json held), then the agent retired
// and the collector restarted. All or nothing, as `salvar_conexao`.
Falha adotar_conexao_do_comando(App& app, const AgenteDoComando& agente, const std::string& central,
                                const std::string& porta, const std::string& token);
// The end of a sign-in that links one more prédio, `id`, taken from `token`: the token in the
// prédio's own keychain entry, the links with it in ligacoes.json, pastas.json deleted (from the
// second prédio on each link carries its own folders), then the collector restarts. All or
// nothing as `salvar_conexao`, but for pastas.json, whose folders are in the links by then: a
// deletion of it that fails only goes to the log.
Falha ligar_outro_predio(App& app, const std::string& central, const Adicionar& adicionar,
                         const std::string& id, const std::string& token);

}  // namespace vantora
