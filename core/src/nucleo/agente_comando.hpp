#pragma once
// The collector set up by the command-line installer: its per-user agent file, read only. The
// supervisor asks whether it is there; adocao retires it.
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace vantora
