// Shows the application's status item on the desktop's tray, through the real platform, as the
// core does: created with the idle image as a template, then (with "ativa") switched to the
// active image with the template flag set again. Runs until SIGTERM or SIGINT.
//
//   icone-na-barra ociosa|ativa
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "nucleo/imagens.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"

int main(int argc, char** argv) {
  std::string qual = argc > 1 ? argv[1] : "";
  if (qual != "ociosa" && qual != "ativa") {
    std::fprintf(stderr, "uso: icone-na-barra ociosa|ativa\n");
    return 2;
  }
  auto dona = vantora::plataforma::criar_plataforma_gtk(0, nullptr);
  vantora::plataforma::Plataforma& plataforma = *dona;
  if (auto erro = plataforma.construir({})) {
    std::fprintf(stderr, "%s\n", erro->c_str());
    return 1;
  }
  using vantora::plataforma::ItemMenu;
  if (auto erro = plataforma.criar_bandeja("vantora", vantora::imagem_ociosa(), true,
                                           {ItemMenu::simples("sair", "Sair")})) {
    std::fprintf(stderr, "%s\n", erro->c_str());
    return 1;
  }
  if (qual == "ativa") {
    if (auto erro = plataforma.bandeja_imagem(vantora::imagem_ativa())) {
      std::fprintf(stderr, "%s\n", erro->c_str());
      return 1;
    }
    (void)plataforma.bandeja_modelo(true);
  }
  auto sair = +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, sair, nullptr);
  g_unix_signal_add(SIGINT, sair, nullptr);
  std::printf("pronto\n");
  std::fflush(stdout);
  gtk_main();
  return 0;
}
