#include "nucleo/agente_comando.hpp"

#include "nucleo/ajustes.hpp"

namespace vantora {

std::filesystem::path arquivo_agente_do_comando() {
  return pasta_home() / "Library" / "LaunchAgents" / NOME_AGENTE_COMANDO;
}

// The installer writes each value as <key>K</key><string>V</string>; a plain text search is
// enough and keeps the value exactly as written (no trimming, no entity decoding).
std::optional<std::string> valor_no_plist(const std::string& texto, const std::string& chave) {
  const std::string padrao = "<key>" + chave + "</key><string>";
  auto inicio = texto.find(padrao);
  if (inicio == std::string::npos) return std::nullopt;
  inicio += padrao.size();
  auto fim = texto.find("</string>", inicio);
  if (fim == std::string::npos) return std::nullopt;
  return texto.substr(inicio, fim - inicio);
}

std::optional<AgenteDoComando> ler_agente_do_comando() {
  auto texto = ler_texto_utf8(arquivo_agente_do_comando());
  if (!texto) return std::nullopt;
  return AgenteDoComando{
      valor_no_plist(*texto, "Label").value_or(""), valor_no_plist(*texto, "PAINEL_CENTRAL"),
      valor_no_plist(*texto, "PAINEL_TOKEN_FILE"), valor_no_plist(*texto, "PAINEL_HOOK_PORT")};
}

}  // namespace vantora
