#pragma once
// What the fuzz targets share: a private HOME for the whole run and an App on the in-memory
// backend whose collector cannot start (the executable's folder does not exist), so that no
// input reaches the network or another process.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "nucleo/app.hpp"
#include "plataforma/teste/plataforma_teste.hpp"

namespace vantora::fuzz {

namespace fs = std::filesystem;

inline std::string_view como_texto(const std::uint8_t* dados, std::size_t n) {
  return {reinterpret_cast<const char*>(dados), n};
}

// A temporary HOME with ~/.vantora, removed when the run ends.
class HomeDoAlvo {
 public:
  HomeDoAlvo() {
    // In memory where possible: the settings writers flush every file to disk.
    std::error_code ec;
    const fs::path base =
        fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string modelo = (base / "vantora-fuzz-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) std::abort();
    pasta_ = modelo;
    ::setenv("HOME", pasta_.c_str(), 1);
    fs::create_directories(pasta_ / ".vantora");
  }
  ~HomeDoAlvo() {
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  HomeDoAlvo(const HomeDoAlvo&) = delete;
  HomeDoAlvo& operator=(const HomeDoAlvo&) = delete;

  const fs::path& pasta() const { return pasta_; }
  // Empties ~/.vantora: each input starts from the same files.
  void limpar() const {
    std::error_code ec;
    fs::remove_all(pasta_ / ".vantora", ec);
    fs::create_directories(pasta_ / ".vantora", ec);
  }
  // Replaces ~/.vantora/<nome> with `conteudo`.
  void escrever(const std::string& nome, std::string_view conteudo) const {
    std::ofstream f(pasta_ / ".vantora" / nome, std::ios::binary | std::ios::trunc);
    f.write(conteudo.data(), static_cast<std::streamsize>(conteudo.size()));
  }

 private:
  fs::path pasta_;
};

// An App on a fresh in-memory backend for one input, so that no input depends on the ones
// before it (a crash found in a run then reproduces from its input alone).
struct AppDoAlvo {
  plataforma::PlataformaTeste plataforma;
  App app;

  explicit AppDoAlvo(const HomeDoAlvo& home)
      : app(plataforma, Opcoes{home.pasta() / "sem-pasta-app" / "vantora"}) {}
  AppDoAlvo(const AppDoAlvo&) = delete;
  AppDoAlvo& operator=(const AppDoAlvo&) = delete;
  // Runs what the input queued for the main thread, then ends every thread it started.
  ~AppDoAlvo() {
    plataforma.drenar();
    {
      std::lock_guard t(app.shared.situacao_trava);
      app.shared.situacao.saindo = true;
    }
    plataforma.encerrar();
  }
};

}  // namespace vantora::fuzz
