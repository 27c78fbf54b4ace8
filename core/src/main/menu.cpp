#include "main/menu.hpp"

#include "main/app.hpp"

namespace vantora {

using plataforma::ItemMenu;

Resultado<plataforma::Menu> montar_menu(App&, const Estado&, const std::string& cabeca) {
  plataforma::Menu m;
  m.push_back(ItemMenu::simples("cabeca", cabeca, false));
  m.push_back(ItemMenu::separador());
  m.push_back(ItemMenu::simples("sair", "Sair"));
  return m;
}

ItemMenu submenu_modo(App&, const std::string& texto, const std::string&) {
  return ItemMenu::submenu("modo", texto, {});
}

std::optional<std::string> texto_uso(App&, const nlohmann::json&) {
  return std::nullopt;
}
std::optional<std::string> texto_janela_uso(App&, const nlohmann::json&, const char*, const char*) {
  return std::nullopt;
}
std::string hora_local(App&, std::int64_t) {
  return "00:00";
}

}  // namespace vantora
