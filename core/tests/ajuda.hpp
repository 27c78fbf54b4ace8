#pragma once
// Shared test helpers: a temporary HOME per test, file helpers, the test backend with an App.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "main/app.hpp"
#include "plataforma/teste/plataforma_teste.hpp"

namespace vantora::teste {

namespace fs = std::filesystem;

inline std::string ler_arquivo(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void escrever_arquivo(const fs::path& p, const std::string& conteudo) {
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << conteudo;
}

// A fresh HOME for one test, removed afterwards; the old HOME comes back.
class HomeTemporaria {
 public:
  HomeTemporaria() {
    std::string modelo = (fs::temp_directory_path() / "vantora-teste-XXXXXX").string();
    if (!::mkdtemp(modelo.data())) std::abort();
    pasta_ = modelo;
    if (const char* h = std::getenv("HOME")) antiga_ = h;
    ::setenv("HOME", pasta_.c_str(), 1);
  }
  ~HomeTemporaria() {
    if (antiga_) {
      ::setenv("HOME", antiga_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
    std::error_code ec;
    fs::remove_all(pasta_, ec);
  }
  const fs::path& pasta() const { return pasta_; }
  fs::path operator/(const std::string& p) const { return pasta_ / p; }

 private:
  fs::path pasta_;
  std::optional<std::string> antiga_;
};

// A test with its own HOME, an in-memory platform and an App whose executable sits beside the
// built stand-in collector.
class ComApp : public ::testing::Test {
 protected:
  ComApp()
      : plataforma(std::make_unique<plataforma::PlataformaTeste>()),
        app(std::make_unique<App>(*plataforma, Opcoes{VANTORA_APP_EXE})) {}
  ~ComApp() override {
    // Stop the collector child and every thread before the App goes away.
    {
      std::lock_guard t(app->shared.situacao_trava);
      app->shared.situacao.saindo = true;
      if (app->shared.situacao.filho_coletor) (void)app->shared.situacao.filho_coletor->matar();
    }
    plataforma->encerrar();
  }

  HomeTemporaria home;
  std::unique_ptr<plataforma::PlataformaTeste> plataforma;
  std::unique_ptr<App> app;
};

}  // namespace vantora::teste
