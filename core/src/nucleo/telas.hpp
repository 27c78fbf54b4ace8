#pragma once
// The two windows and the system notifications.
#include <optional>
#include <string>

namespace vantora {

struct App;

// Shows the window with that label, building it (on the main thread) when it is not open.
void abrir_janela(App& app, const std::string& rotulo, const std::string& endereco, double altura);
void mostrar_configurar(App& app, const std::string& aba);
void notificar(App& app, const std::string& titulo, const std::string& corpo);
// A message dialog with the text, also logged; nothing without a text.
void mostrar_aviso(App& app, const std::optional<std::string>& texto);

}  // namespace vantora
