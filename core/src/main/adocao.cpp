#include "main/adocao.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "main/ajustes.hpp"
#include "main/processo.hpp"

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
  Descritor d(::open(arquivo_agente_do_comando().c_str(), O_RDONLY | O_CLOEXEC));
  if (!d.aberto()) return std::nullopt;
  std::string texto;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(d.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // a folder in its place, for instance
    if (n == 0) break;
    texto.append(buf, static_cast<std::size_t>(n));
  }
  if (!utf8_valido(texto)) return std::nullopt;
  AgenteDoComando a;
  a.label = valor_no_plist(texto, "Label").value_or("");
  a.central = valor_no_plist(texto, "PAINEL_CENTRAL");
  a.arquivo_token = valor_no_plist(texto, "PAINEL_TOKEN_FILE");
  a.porta = valor_no_plist(texto, "PAINEL_HOOK_PORT");
  return a;
}

}  // namespace vantora
