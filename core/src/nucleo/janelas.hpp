#pragma once
// The two windows and the system notifications.
#include <string>

namespace vantora {

struct App;

void abrir_janela(App& app, const std::string& rotulo, const std::string& endereco, double altura);
void criar_janela(App& app, const std::string& rotulo, const std::string& endereco, double altura);
void mostrar_configurar(App& app, const std::string& aba);
void notificar(App& app, const std::string& titulo, const std::string& corpo);

}  // namespace vantora
