#pragma once
// A test of the real pages: the real backend in the test process (its windows in the windows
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
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::teste {

// The real backend whose sleeps end once the test says so, so that a supervisor thread the test
// runs returns before the App goes away.
class PlataformaGtkDeTeste : public plataforma::PlataformaGtk {
 public:
  using PlataformaGtk::PlataformaGtk;
  bool dormir(plataforma::Duracao d) override {
    std::this_thread::sleep_for(d);
    return !encerrada;
  }
  std::atomic<bool> encerrada{false};
};

class ComPaginaReal : public ::testing::Test {
 protected:
  void SetUp() override {
    usar_plataforma(plataforma);
    if (auto erro = plataforma.construir({})) FAIL() << *erro;
    plataforma.manipuladores().comando = [this](const std::string& nome, const nlohmann::json& args,
                                                const std::string& janela,
                                                plataforma::Responder r) {
      return tratar_comando(app, nome, args, janela, std::move(r));
    };
  }
  void TearDown() override {
    // The commands that run on the worker pool finish before the App goes away.
    esperar([] { return false; }, std::chrono::milliseconds(300));
  }

  HomeTemporaria home;
  PlataformaGtkDeTeste plataforma{0, nullptr};
  App app{plataforma, Opcoes{VANTORA_APP_EXE}};
};

}  // namespace vantora::teste
