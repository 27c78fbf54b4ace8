/*
 * Menu clicks and user-facing warnings: a click is handled on a thread the platform starts, so the
 * caller returns at once, and a warning is both logged and shown as a message.
 */
#include "main/acoes.hpp"

#include "main/app.hpp"
#include "main/log.hpp"

namespace vantora {

void ao_clicar_menu(App& app, const std::string& id) {
  // `id` is captured by value, because the caller's string may be gone by the time the thread
  // runs.
  app.plataforma.iniciar_thread([&app, id] { tratar_item_menu(app, id); });
}

void tratar_item_menu(App& app, const std::string& id) {
  if (id == "sair") app.plataforma.sair(0);
}

void pausar_coletor(App&, const std::string&) {}
std::string endereco_painel(App&, const std::string&) {
  return {};
}

void mostrar_aviso(App& app, const std::optional<std::string>& texto) {
  if (!texto) return;
  registrar("app: " + *texto);
  app.plataforma.mensagem("Vantora", *texto);
}

void ao_responder_sair(bool, App&, const std::optional<std::string>&) {}

}  // namespace vantora
