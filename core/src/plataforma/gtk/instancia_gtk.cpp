// The single running instance and start at login.
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

struct ParteInstancia {};
void ApagaParte::operator()(ParteInstancia* p) const {
  std::default_delete<ParteInstancia>()(p);
}

Resultado<bool> PlataformaGtk::inicio_ligado() {
  return false;
}
Falha PlataformaGtk::definir_inicio(bool) {
  return std::nullopt;
}

}  // namespace vantora::plataforma
