#pragma once
// A test of the real pages: the real platform in the test process (its windows in the windows
// process it starts), its command bridge answered by the core's real command handler, with a
// HOME of the test's own.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "ajuda.hpp"
#include "gtk_teste.hpp"
#include "nucleo/app.hpp"
#include "nucleo/comandos.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"
#include "plataforma/gtk/sonda_gtk.hpp"

namespace vantora::teste {

class ComPaginaReal : public ::testing::Test {
 protected:
  void SetUp() override {
    usar_plataforma(plataforma);
    if (auto erro = plataforma.construir({})) FAIL() << *erro;
    plataforma::SondaGtk::manipuladores(plataforma).comando =
        [this](const std::string& nome, const nlohmann::json& args, const std::string& janela,
               plataforma::Responder r) {
          return tratar_comando(app, nome, args, janela, std::move(r));
        };
  }
  void TearDown() override {
    // The commands that run on the worker pool finish before the App goes away.
    esperar([] { return false; }, std::chrono::milliseconds(300));
  }

  HomeTemporaria home;
  // Its sleeps end once the test says so (SondaGtk::encerrar_sonos), so that a supervisor thread
  // the test runs returns before the App goes away.
  std::unique_ptr<plataforma::Plataforma> dona = plataforma::criar_plataforma_gtk(0, nullptr);
  plataforma::Plataforma& plataforma = *dona;
  App app{plataforma, Opcoes{VANTORA_APP_EXE}};
};

}  // namespace vantora::teste
