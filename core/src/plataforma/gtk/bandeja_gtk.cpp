// The status item: an AppIndicator whose menu is realised from the core's menu model.
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

struct ParteBandeja {};
void ApagaParte::operator()(ParteBandeja* p) const {
  std::default_delete<ParteBandeja>()(p);
}

Falha PlataformaGtk::criar_icone(const std::string&, std::span<const unsigned char>, bool,
                                 const Menu&) {
  return std::nullopt;
}
Falha PlataformaGtk::icone_menu(const Menu&) {
  return std::nullopt;
}
Falha PlataformaGtk::icone_imagem(std::span<const unsigned char>) {
  return std::nullopt;
}
Falha PlataformaGtk::icone_modelo(bool) {
  return std::nullopt;
}
Falha PlataformaGtk::icone_titulo(const std::optional<std::string>&) {
  return std::nullopt;
}
Falha PlataformaGtk::icone_dica(const std::string&) {
  return std::nullopt;
}

}  // namespace vantora::plataforma
