#include "main/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "main/ajustes.hpp"

namespace vantora {

std::mutex& TRAVA_LOG() {
  static std::mutex m;
  return m;
}

std::filesystem::path arquivo_log() {
  return pasta_home() / ".local" / "state" / "vantora" / "vantora-app.log";
}

std::string mascarar_tokens(std::string_view texto) {
  return std::string(texto);
}

void registrar(std::string_view texto) {
  std::lock_guard t(TRAVA_LOG());
  int fd = ::open(arquivo_log().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string linha(texto);
  linha += "\n";
  (void)!::write(fd, linha.data(), linha.size());
  ::close(fd);
}

}  // namespace vantora
