#pragma once
// The collector set up by the command-line installer (its per-user agent file).
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "comum/resultado.hpp"

namespace vantora {

inline constexpr const char* NOME_AGENTE_COMANDO = "br.com.vantora.coletor.plist";

struct AgenteDoComando {
  std::string label;
  std::optional<std::string> central;        // PAINEL_CENTRAL
  std::optional<std::string> arquivo_token;  // PAINEL_TOKEN_FILE
  std::optional<std::string> porta;          // PAINEL_HOOK_PORT
};

std::filesystem::path arquivo_agente_do_comando();
std::optional<std::string> valor_no_plist(const std::string& texto, const std::string& chave);
std::optional<AgenteDoComando> ler_agente_do_comando();

// ---- retiring the command-line collector and saving a new connection ----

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
