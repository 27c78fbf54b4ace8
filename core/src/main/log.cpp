/*
 * Appends masked lines to a log file under the home folder's .local/state, one writer at a time
 * through TRAVA_LOG. Once the file passes 5 MiB, it is rotated to .log.1.
 */
#include "main/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "main/ajustes.hpp"
#include "main/cofre.hpp"
#include "main/processo.hpp"

namespace vantora {

// A function-local static, built on first use and shared by every caller.
std::mutex& TRAVA_LOG() {
  static std::mutex m;
  return m;
}

std::filesystem::path arquivo_log() {
  return pasta_home() / ".local" / "state" / "vantora" / "vantora-app.log";
}

std::string mascarar_tokens(std::string_view texto) {
  const std::string prefixo = std::string(PREFIXO_TOKEN) + "_";
  auto da_palavra = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  };
  std::string r;
  r.reserve(texto.size());
  std::size_t i = 0;
  for (;;) {
    // For example, "x vt_0a1b2c3d_ plus twenty word characters y" becomes "x vt_•••• y". A word
    // that starts with the prefix but fails token_no_formato is copied as is.
    auto p = texto.find(prefixo, i);
    if (p == std::string_view::npos) {
      r.append(texto.substr(i));
      return r;
    }
    r.append(texto.substr(i, p - i));
    auto fim = p;
    while (fim < texto.size() && da_palavra(texto[fim])) ++fim;
    auto palavra = texto.substr(p, fim - p);
    if (token_no_formato(palavra)) {
      r += prefixo + "••••";
    } else {
      r.append(palavra);
    }
    i = fim;
  }
}

void registrar(std::string_view texto) {
  std::lock_guard t(TRAVA_LOG());
  auto caminho = arquivo_log();
  struct stat st {};
  // 5242880 bytes is 5 MiB. The rename replaces any earlier vantora-app.log.1, so only one old
  // file is kept.
  if (::stat(caminho.c_str(), &st) == 0 && st.st_size > 5242880) {
    auto antigo = caminho;
    antigo.replace_extension("log.1");
    (void)::rename(caminho.c_str(), antigo.c_str());
  }
  // The 0600 mode applies only when the file is created. If open fails, the line is dropped
  // without notice.
  Descritor d(::open(caminho.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!d.aberto()) return;
  (void)escrever_tudo(d.fd(), mascarar_tokens(texto) + "\n");
}

}  // namespace vantora
