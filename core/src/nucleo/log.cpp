/*
 * Appends lines to the app log, one `registrar` call at a time under TRAVA_LOG. Each call finds
 * the path from HOME, creates its folder, renames an oversized file aside, opens the file for
 * append, masks tokens with `mascarar_tokens` and writes one line.
 */
#include "nucleo/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "comum/processo.hpp"
#include "nucleo/home.hpp"
#include "nucleo/token.hpp"
#include "plataforma/pasta_log.hpp"

namespace vantora {

namespace {

// 5 × 1,048,576 bytes. A file strictly larger is rotated before the next line is written.
constexpr off_t LIMITE_LOG = 5'242'880;

bool caractere_de_token(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::mutex& TRAVA_LOG() {
  static std::mutex m;
  return m;
}

std::filesystem::path arquivo_log() {
  return plataforma::pasta_log(pasta_home()) / "vantora-app.log";
}

std::string mascarar_tokens(std::string_view texto) {
  const std::string prefixo = std::string(PREFIXO_TOKEN) + "_";
  std::string saida;
  saida.reserve(texto.size());
  std::size_t i = 0;
  while (i < texto.size()) {
    std::size_t achado = texto.find(prefixo, i);
    if (achado == std::string_view::npos) break;
    saida.append(texto, i, achado - i);
    // The word runs past the prefix over letters, digits, '-' and '_'. Only a run
    // `token_no_formato` accepts is masked, so other words that start with the prefix pass
    // unchanged.
    std::size_t fim = achado + prefixo.size();
    while (fim < texto.size() && caractere_de_token(texto[fim])) ++fim;
    std::string_view palavra = texto.substr(achado, fim - achado);
    if (token_no_formato(palavra)) {
      saida += prefixo;
      saida += "\u2022\u2022\u2022\u2022";
    } else {
      saida += palavra;
    }
    i = fim;
  }
  if (i < texto.size()) saida.append(texto, i);
  return saida;
}

void registrar(std::string_view texto) {
  std::lock_guard trava(TRAVA_LOG());
  // Without a home there is no place of ours for the log: a relative path would write into
  // whatever folder the process was started in.
  if (pasta_home().empty()) return;
  const std::filesystem::path arquivo = arquivo_log();
  std::error_code ec;
  std::filesystem::create_directories(arquivo.parent_path(), ec);

  struct stat st;
  if (::stat(arquivo.c_str(), &st) == 0 && st.st_size > LIMITE_LOG) {
    std::filesystem::path antigo = arquivo;
    // "vantora-app.log" becomes "vantora-app.log.1". The rename replaces any earlier ".1", so only
    // one old file is kept.
    antigo.replace_extension("log.1");
    (void)::rename(arquivo.c_str(), antigo.c_str());
  }

  // O_APPEND puts each write at the end of the file, and O_CLOEXEC keeps the descriptor out of
  // child processes. The 0600 mode applies only when the file is created.
  Descritor fd(::open(arquivo.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.aberto()) return;
  std::string linha = mascarar_tokens(texto);
  linha += '\n';
  (void)escrever_tudo(fd.fd(), linha);
}

}  // namespace vantora
