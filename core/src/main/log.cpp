#include "main/log.hpp"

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

void registrar(std::string_view) {}

}  // namespace vantora
