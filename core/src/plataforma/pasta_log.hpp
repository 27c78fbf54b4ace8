#pragma once
// Where the application's log lives: the core writes it, and the desktop platform makes its
// folder for this user alone as it starts. Both read it here.
#include <filesystem>

namespace vantora::plataforma {

// The log's folder under the home: HOME/.local/state/vantora (XDG's default place for state).
inline std::filesystem::path pasta_log(const std::filesystem::path& home) {
  return home / ".local" / "state" / "vantora";
}

}  // namespace vantora::plataforma
