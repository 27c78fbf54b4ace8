#pragma once
// Retiring the collector the command-line installer set up, and saving a new connection.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "comum/resultado.hpp"
#include "nucleo/agente_comando.hpp"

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
// retired, and the collector restarts. Both values are stored as given.
Falha salvar_conexao(App& app, const std::string& central, const std::string& token);

}  // namespace vantora
