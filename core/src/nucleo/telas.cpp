#include "nucleo/telas.hpp"
#include "nucleo/log.hpp"

#include <nlohmann/json.hpp>

#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"

namespace vantora {

void abrir_janela(App& app, const std::string& rotulo, const std::string& endereco, double altura) {
  if (app.plataforma.janela_existe(rotulo)) {
    // An open window is only brought to the front: it keeps its page and its size.
    (void)app.plataforma.mostrar_janela(rotulo);
    (void)app.plataforma.focar_janela(rotulo);
    return;
  }
  // No caller waits for a window to be made. Two demands close together may both get here;
  // the shell refuses the second window with the same label, and that refusal is dropped.
  app.plataforma.iniciar_thread(
      [&app, rotulo, endereco, altura] { criar_janela(app, rotulo, endereco, altura); });
}

void criar_janela(App& app, const std::string& rotulo, const std::string& endereco, double altura) {
  plataforma::ConfigJanela config;
  config.rotulo = rotulo;
  config.endereco = endereco;
  config.largura = 480;
  config.altura = altura;
  config.titulo = "Vantora";
  (void)app.plataforma.criar_janela(config);
}

void mostrar_configurar(App& app, const std::string& aba) {
  if (app.plataforma.janela_existe("configurar")) {
    // The tab reaches the page as a JSON string, never as script text of its own.
    std::string script =
        "abrirAba(" +
        nlohmann::json(aba).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    (void)app.plataforma.avaliar_script("configurar", script);
  }
  abrir_janela(app, "configurar", "configurar.html#" + aba, 600);
}

void notificar(App& app, const std::string& titulo, const std::string& corpo) {
  if (!avisos_ligados()) return;
  (void)app.plataforma.notificar(titulo, corpo);
}

void mostrar_aviso(App& app, const std::optional<std::string>& texto) {
  if (!texto) return;
  registrar("app: " + *texto);
  app.plataforma.mensagem("Vantora", *texto);
}

}  // namespace vantora
