/*
 * Opens pages in windows keyed by label. An existing window is shown and focused; otherwise a new
 * 480-wide window is created on a platform thread. Notifications go out only while avisos_ligados
 * holds.
 */
#include "main/janelas.hpp"

#include "main/ajustes.hpp"
#include "main/app.hpp"

namespace vantora {

void abrir_janela(App& app, const std::string& rotulo, const std::string& endereco, double altura) {
  if (app.plataforma.janela_existe(rotulo)) {
    (void)app.plataforma.mostrar_janela(rotulo);
    (void)app.plataforma.focar_janela(rotulo);
    return;
  }
  // app is captured by reference, so it must outlive the thread; the strings are copied.
  app.plataforma.iniciar_thread(
      [&app, rotulo, endereco, altura] { criar_janela(app, rotulo, endereco, altura); });
}

void criar_janela(App& app, const std::string& rotulo, const std::string& endereco, double altura) {
  (void)app.plataforma.criar_janela({rotulo, endereco, 480, altura});
}

void mostrar_configurar(App& app, const std::string& aba) {
  // The tab becomes the fragment, e.g. "configurar.html#detalhes", in a window 600 high.
  abrir_janela(app, "configurar", "configurar.html#" + aba, 600);
}

void notificar(App& app, const std::string& titulo, const std::string& corpo) {
  if (!avisos_ligados()) return;
  (void)app.plataforma.notificar(titulo, corpo);
}

}  // namespace vantora
