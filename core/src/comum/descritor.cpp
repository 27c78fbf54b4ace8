/*
 * Implements the owned descriptor's close and move, and loops that write or read whole buffers on
 * raw descriptors, retrying calls a signal interrupted (EINTR); failures become the system's text
 * for the errno value, with its number.
 */
#include "comum/descritor.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantora {

Descritor& Descritor::operator=(Descritor&& o) noexcept {
  // Without the self-move check, `fechar` would close the descriptor about to be taken back.
  if (this != &o) {
    fechar();
    fd_ = o.soltar();
  }
  return *this;
}

void Descritor::fechar() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string texto_erro_sistema(int erro) {
  char buf[256];
  // GNU strerror_r returns the text it chose.
  const char* t = strerror_r(erro, buf, sizeof buf);
  // For example errno 2 gives "No such file or directory (os error 2)".
  return std::string(t) + " (os error " + std::to_string(erro) + ")";
}

Falha escrever_tudo(int fd, std::string_view dados) {
  while (!dados.empty()) {
    ssize_t n = ::write(fd, dados.data(), dados.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return texto_erro_sistema(errno);
    }
    dados.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

std::string ler_ate(int fd, char fim, std::size_t limite) {
  std::string texto;
  char buf[4096];
  while (texto.size() < limite) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    texto.append(buf, static_cast<std::size_t>(n));
    if (texto.find(fim) != std::string::npos) break;
  }
  return texto;
}

Resultado<std::string> ler_tudo(int fd, std::size_t limite) {
  std::string texto;
  char buf[8192];
  // `<=` lets the text pass `limite` so the caller sees the excess by size: with a limit of 10,
  // one 20-byte read returns all 20 bytes.
  while (texto.size() <= limite) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Resultado<std::string>::erro(texto_erro_sistema(errno));
    }
    texto.append(buf, static_cast<std::size_t>(n));
  }
  return texto;
}

}  // namespace vantora
