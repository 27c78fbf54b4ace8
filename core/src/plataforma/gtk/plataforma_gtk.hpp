#pragma once
// The Linux desktop backend. This header includes no toolkit header.
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "plataforma/plataforma.hpp"

namespace vantora::plataforma {

// What the backend takes from the application, which wires the two: the backend includes
// nothing of the core.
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

std::unique_ptr<Plataforma> criar_plataforma_gtk(int argc, char** argv, OpcoesGtk opcoes = {});

}  // namespace vantora::plataforma
