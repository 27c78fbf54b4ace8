#pragma once
// What the desktop platform takes from the application, which wires the two: the platform
// includes nothing of the core. Apart from plataforma_gtk.hpp so that the platform's own class
// (gtk_interna.hpp) can hold it without including the platform's public face.
#include <filesystem>

namespace vantora::plataforma {

struct OpcoesGtk {
  // HOME (the log folder, the instance's name, the autostart file); empty when unset or not
  // valid UTF-8.
  std::filesystem::path home;
};

}  // namespace vantora::plataforma
