// Windows with the embedded pages (WebKitGTK), the command bridge and the events.
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

struct ParteJanelas {};
void ApagaParte::operator()(ParteJanelas* p) const {
  std::default_delete<ParteJanelas>()(p);
}

bool PlataformaGtk::janela_existe(const std::string&) {
  return false;
}
Falha PlataformaGtk::mostrar_janela(const std::string&) {
  return std::string("sem janelas");
}
Falha PlataformaGtk::focar_janela(const std::string&) {
  return std::string("sem janelas");
}
Falha PlataformaGtk::criar_janela(const ConfigJanela&) {
  return std::string("sem janelas");
}
Falha PlataformaGtk::avaliar_script(const std::string&, const std::string&) {
  return std::string("sem janelas");
}
Falha PlataformaGtk::emitir(const std::string&, const std::string&) {
  return std::nullopt;
}

}  // namespace vantora::plataforma
