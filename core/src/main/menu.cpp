/*
 * Builds a three-entry tray menu: a disabled header, a separator and "Sair". Also formats times of
 * day as HH:MM in the platform's offset.
 */
#include "main/menu.hpp"

#include <cstdio>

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
std::string hora_local(App& app, std::int64_t t_ms) {
  // For example, t_ms 3600000 with offset -10800 gives -7200, which the next line lifts to 79200,
  // shown as "22:00".
  std::int64_t r = (t_ms / 1000 + app.plataforma.fuso_segundos()) % 86'400;
  if (r < 0) r += 86'400;
  // r stays below 86400, so "HH:MM" plus its terminator fits in 8 bytes.
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(r / 3600),
                static_cast<int>(r % 3600 / 60));
  return buf;
}

}  // namespace vantora
