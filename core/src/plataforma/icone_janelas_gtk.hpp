#pragma once
// The default icon of a process's windows, for the two GTK sides: the application's dialogs and
// the windows process's pages show the same symbol, set the same way. GTK; the core never
// includes it.
#include <gtk/gtk.h>

#include <span>

#include "plataforma/ponteiros_glib.hpp"

namespace vantora::plataforma {

// Makes a 32 x 32 RGBA image (4,096 bytes) the default icon of this process's windows; any other
// size leaves the toolkit's default (main thread, after GTK is initialised).
inline void definir_icone_das_janelas(std::span<const unsigned char> rgba) {
  constexpr int lado = 32;
  if (rgba.size() != std::size_t{lado} * lado * 4) return;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  RefG<GdkPixbuf> imagem(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, lado, lado, lado * 4));
  g_bytes_unref(bytes);
  gtk_window_set_default_icon(imagem.get());
}

}  // namespace vantora::plataforma
