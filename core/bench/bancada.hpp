// What the benchmark programs beside it share: a HOME of their own with the application set up,
// and this process's memory as the kernel counts it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace vantora::bancada {

// A new temporary HOME, set in the environment, with the application's settings (set up, a
// central, hook port 4747) and its state folder; empty when the folder could not be made.
inline std::filesystem::path home_configurada() {
  namespace fs = std::filesystem;
  std::string modelo = (fs::temp_directory_path() / "vantora-bench-XXXXXX").string();
  if (!::mkdtemp(modelo.data())) return {};
  fs::path home = modelo;
  ::setenv("HOME", home.c_str(), 1);
  fs::create_directories(home / ".vantora");
  fs::create_directories(home / ".local/state/vantora");
  std::ofstream(home / ".vantora/app.json")
      << R"({"central":"https://central.exemplo","configurado":true,"hookPort":"4747"})";
  return home;
}

// A field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"), or -1 when it is not there.
inline long memoria_kib(const char* campo) {
  std::ifstream f("/proc/self/status");
  for (std::string l; std::getline(f, l);) {
    if (l.rfind(campo, 0) == 0) return std::stol(l.substr(std::string(campo).size()));
  }
  return -1;
}

}  // namespace vantora::bancada
