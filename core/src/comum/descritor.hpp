#pragma once
// Owned file descriptors and the writes and error texts around them: the plumbing the core and
// the desktop platforms share.
#include <cstddef>
#include <string>
#include <string_view>

#include "comum/resultado.hpp"

namespace vantora {

// An owned file descriptor, closed when dropped.
class Descritor {
 public:
  Descritor() = default;
  explicit Descritor(int fd) : fd_(fd) {}
  Descritor(Descritor&& o) noexcept : fd_(o.soltar()) {}
  Descritor& operator=(Descritor&& o) noexcept;
  Descritor(const Descritor&) = delete;
  Descritor& operator=(const Descritor&) = delete;
  ~Descritor() { fechar(); }
  int fd() const { return fd_; }
  bool aberto() const { return fd_ >= 0; }
  int soltar() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void fechar();

 private:
  int fd_ = -1;
};

// Writes all bytes (retrying short and interrupted writes); the error is the system's text.
Falha escrever_tudo(int fd, std::string_view dados);

// Reads until `fim` is seen, the end (of the file, or the peer closed), a failed read (a deadline
// set on a socket passed) or the cap. The text read, `fim` included when it came.
std::string ler_ate(int fd, char fim, std::size_t limite);

// Reads to the end, retrying interrupted reads, or until more than `limite` bytes have come (the
// caller tells by the size); the error is the system's text of a failed read.
Resultado<std::string> ler_tudo(int fd, std::size_t limite = std::string::npos);

// The system's text for an errno value.
std::string texto_erro_sistema(int erro);

}  // namespace vantora
