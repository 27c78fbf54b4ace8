#include "plataforma/gtk/cofre_secret.hpp"

#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

void ApagaParte::operator()(CofreSecret* p) const {
  std::default_delete<CofreSecret>()(p);
}

Falha CofreSecret::abrir(const std::string&, const std::string&) {
  return std::nullopt;
}
Falha CofreSecret::gravar(const std::string&, const std::string&, const std::string&) {
  return std::string("ainda não");
}
Resultado<std::string> CofreSecret::ler(const std::string&, const std::string&) {
  return Resultado<std::string>::erro("ainda não");
}
Falha CofreSecret::apagar(const std::string&, const std::string&) {
  return std::string("ainda não");
}

Falha PlataformaGtk::cofre_abrir(const std::string& s, const std::string& c) {
  return CofreSecret().abrir(s, c);
}
Falha PlataformaGtk::cofre_gravar(const std::string& s, const std::string& c,
                                  const std::string& v) {
  return CofreSecret().gravar(s, c, v);
}
Resultado<std::string> PlataformaGtk::cofre_ler(const std::string& s, const std::string& c) {
  return CofreSecret().ler(s, c);
}
Falha PlataformaGtk::cofre_apagar(const std::string& s, const std::string& c) {
  return CofreSecret().apagar(s, c);
}

}  // namespace vantora::plataforma
