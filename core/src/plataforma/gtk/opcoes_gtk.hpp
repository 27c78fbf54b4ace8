#pragma once
// What the desktop backend takes from the application, which wires the two: the backend
// includes nothing of the core. Apart from plataforma_gtk.hpp so that the backend's own class
// (gtk_interna.hpp) can hold it without including the backend's public face.
#include <filesystem>
#include <span>
#include <string>

namespace vantora::plataforma {

struct OpcoesGtk {
  // HOME (the log folder, the instance's name, the autostart file); empty when unset or not
  // valid UTF-8.
  std::filesystem::path home;
  // The default icon of the application's windows and dialogs, 32 x 32 RGBA (4,096 bytes; any
  // other size leaves the toolkit's default).
  std::span<const unsigned char> icone_janela;
  // The application's name and description, for the desktop's start-at-login entry.
  std::string nome;
  std::string descricao;
};

}  // namespace vantora::plataforma
