#include "nucleo/telas.hpp"

#include <nlohmann/json.hpp>

#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/log.hpp"

namespace vantora {

namespace {

plataforma::ConfigJanela config_janela(const std::string& rotulo, const std::string& endereco,
                                       double altura) {
  plataforma::ConfigJanela config;
  config.rotulo = rotulo;
  config.endereco = endereco;
  config.largura = 480;
  config.altura = altura;
  config.titulo = "Vantora";
  return config;
}

// On the main thread: builds the window asked for under that label, or brings it to the front
// when it came meanwhile.
void construir_pedida(App& app, const std::string& rotulo) {
  std::optional<plataforma::ConfigJanela> config;
  {
    auto& a = app.janelas_a_caminho;
    std::lock_guard t(a.trava);
    auto it = a.pedidas.find(rotulo);
    if (it == a.pedidas.end()) return;
    config = std::move(it->second);
    a.pedidas.erase(it);
  }
  if (app.plataforma.janela_existe(rotulo)) {
    (void)app.plataforma.mostrar_janela(rotulo);
    (void)app.plataforma.focar_janela(rotulo);
    return;
  }
  (void)app.plataforma.criar_janela(*config);
}

}  // namespace

void abrir_janela(App& app, const std::string& rotulo, const std::string& endereco, double altura) {
  if (app.plataforma.janela_existe(rotulo)) {
    // An open window is only brought to the front: it keeps its page and its size.
    (void)app.plataforma.mostrar_janela(rotulo);
    (void)app.plataforma.focar_janela(rotulo);
    return;
  }
  // No caller waits for a window to be made: it is built on the main thread, and a demand for a
  // window already on its way joins it.
  {
    auto& a = app.janelas_a_caminho;
    std::lock_guard t(a.trava);
    auto [it, nova] = a.pedidas.insert_or_assign(rotulo, config_janela(rotulo, endereco, altura));
    if (!nova) return;
  }
  app.plataforma.no_principal([&app, rotulo] { construir_pedida(app, rotulo); });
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
