// Message and confirmation dialogs, the folder picker, notifications and the system opener.
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

void PlataformaGtk::mensagem(const std::string&, const std::string&) {}
void PlataformaGtk::confirmar(const std::string&, const std::string&, const std::string&,
                              const std::string&, std::function<void(bool)> resposta) {
  std::thread([r = std::move(resposta)] { r(false); }).detach();
}
std::optional<std::string> PlataformaGtk::escolher_pasta() {
  return std::nullopt;
}
Falha PlataformaGtk::notificar(const std::string&, const std::string&) {
  return std::nullopt;
}
Falha PlataformaGtk::abrir(const std::string&) {
  return std::nullopt;
}

}  // namespace vantora::plataforma
