#pragma once
// Start at login (an XDG autostart file). No toolkit header: the desktop tests drive it directly.
#include <filesystem>
#include <string>

#include "comum/resultado.hpp"

namespace vantora::plataforma {

// The value of `Exec=` for an executable: quoted and escaped as desktop entries require.
std::string valor_exec(const std::string& executavel);
// The autostart file: HOME/.config/autostart/vantora.desktop.
std::filesystem::path arquivo_autostart(const std::filesystem::path& home);
// Whether the autostart file is there and not turned off by the desktop (Hidden=true or
// X-GNOME-Autostart-enabled=false).
Resultado<bool> autostart_ligado(const std::filesystem::path& home);
// The entry the desktop starts at login: the application's name and description as it shows
// them, and the executable.
struct EntradaAutostart {
  std::string nome;
  std::string comentario;
  std::string executavel;
};
Falha definir_autostart(const std::filesystem::path& home, const EntradaAutostart& entrada,
                        bool ligado);

}  // namespace vantora::plataforma
