// The sign-in page in a real window, answered by the real command handler of the core, with the
// token going to the real keyring of the test session: the pasted-token road end to end.
#include <algorithm>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "ajuda.hpp"
#include "fora_do_laco.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/supervisor.hpp"
#include "nucleo/telas.hpp"
#include "pagina_real.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"
#include "plataforma/gtk/sonda_gtk.hpp"

namespace vantora {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using teste::js;

bool ate(const std::string& expressao) {
  return teste::esperar([&] { return js("entrar", "return Boolean(" + expressao + ")") == "true"; },
                        teste::PRAZO_PAGINA);
}

// Fills the central and the token as a person would, and sends the form.
void enviar(const std::string& central, const std::string& token) {
  json args = {central, token};
  ASSERT_EQ(js("entrar", "const [c, t] = " + args.dump() + R"(;
    document.getElementById('central').value = c;
    document.getElementById('token').value = t;
    document.getElementById('form').requestSubmit();
    return true;)"),
            "true");
}

class PaginaEntrarReal : public teste::ComPaginaReal {
 protected:
  void SetUp() override {
    teste::ComPaginaReal::SetUp();
    if (HasFatalFailure()) return;
    abrir_janela(app, "entrar", "index.html", 560);
    ASSERT_TRUE(ate("document.readyState === 'complete' && window.vantora !== undefined"));
  }
};

TEST_F(PaginaEntrarReal, TokenColadoVaiParaOCofreEAppJson) {
  // A token that is not one: the core's own sentence, unchanged, and nothing stored.
  enviar("https://central.exemplo", "abc");
  ASSERT_TRUE(ate("!document.getElementById('erro').hidden"));
  EXPECT_EQ(js("entrar", "return document.getElementById('erro').textContent"),
            json("Token em formato inesperado. Copie de novo de Configurações → Máquinas.").dump());
  EXPECT_FALSE(ler_config_app());

  const std::string token = "vt_0123abcd_abcdefghijklmnopqrst";
  enviar("https://central.exemplo", "  " + token + "\n");
  ASSERT_TRUE(teste::esperar([] { return ler_config_app().has_value(); }, 20s));
  EXPECT_EQ(teste::ler_arquivo(arquivo_app()),
            R"({"central":"https://central.exemplo","configurado":false,"hookPort":"4747"})");
  // Trimmed, in the session's real keyring.
  EXPECT_EQ(teste::fora_do_laco([&] { return ler_token(app); }), token);
  EXPECT_TRUE(
      ate("document.getElementById('erro').hidden && "
          "document.getElementById('token').value === ''"));
  EXPECT_EQ(
      teste::fora_do_laco([&] { return plataforma.cofre_apagar(SERVICO_COFRE, conta_cofre()); }),
      std::nullopt);
}

// The supervisor runs as in the application: with no token it asks to sign in every two
// seconds, from its own thread, while the token is pasted on the page.
class EntrarComSupervisor : public teste::ComPaginaReal {
 protected:
  void SetUp() override {
    teste::ComPaginaReal::SetUp();
    if (HasFatalFailure()) return;
    {
      // The test opens the window itself at each round.
      std::lock_guard t(app.shared.situacao_trava);
      app.shared.situacao.entrar_aberta = true;
    }
    supervisor = std::thread([this] { vigiar_coletor(app); });
  }
  void TearDown() override {
    plataforma::SondaGtk::encerrar_sonos(plataforma);
    {
      std::lock_guard t(app.shared.situacao_trava);
      app.shared.situacao.saindo = true;
    }
    parar_coletor(app);
    if (supervisor.joinable()) supervisor.join();
    (void)teste::fora_do_laco(
        [&] { return plataforma.cofre_apagar(SERVICO_COFRE, conta_cofre()); });
    teste::ComPaginaReal::TearDown();
  }
  bool pedindo_entrada() {
    return ler_estado(app).erro == std::optional<std::string>("Entre para conectar esta máquina.");
  }

  std::thread supervisor;
};

TEST_F(EntrarComSupervisor, TokenColadoMostraConectandoEPassaParaConfigurarTodaVez) {
  for (int rodada = 0; rodada < 8; ++rodada) {
    SCOPED_TRACE("rodada " + std::to_string(rodada));
    ASSERT_TRUE(teste::esperar([&] { return pedindo_entrada(); }, 30s));
    abrir_janela(app, "entrar", "index.html", 560);
    ASSERT_TRUE(ate("document.readyState === 'complete' && window.vantora !== undefined"));
    // Every status line the page shows, in order.
    ASSERT_EQ(js("entrar", R"(
      window.vistos = [];
      const p = document.getElementById('estado');
      new MutationObserver(() => window.vistos.push(p.textContent))
          .observe(p, {childList: true, characterData: true, subtree: true});
      return true;)"),
              "true");
    // A person pastes a token some seconds after the window opens, by when every snapshot taken
    // before has reached the page (the events and the page's own `info`): one of them, still on
    // its way, would carry the request to sign in, and a request that comes after the paste ends
    // the attempt, as the page does with any error. Answers and events reach a page in the order
    // their snapshots were taken, so once an `info` asked now is answered, none older is left.
    ASSERT_EQ(js("entrar", R"(
      window.respondido = false;
      window.vantora.comando('info', {}).then(() => { window.respondido = true; });
      return true;)"),
              "true");
    ASSERT_TRUE(teste::esperar([&] { return js("entrar", "return window.respondido") == "true"; },
                               teste::PRAZO_PAGINA));
    enviar("http://127.0.0.1:9", "vt_0123abcd_abcdefghijklmnopqrst");
    ASSERT_FALSE(HasFatalFailure());

    // Until the page hands over: the configure window opens and this one closes.
    json vistos = json::array();
    bool passou = teste::esperar(
        [&] {
          if (plataforma.janela_existe("entrar")) {
            auto v = json::parse(js("entrar", "return window.vistos"), nullptr, false);
            if (v.is_array()) vistos = v;
            return false;
          }
          return plataforma.janela_existe("configurar");
        },
        60s);
    EXPECT_TRUE(passou) << "a página não passou para configurar; viu " << vistos.dump();
    EXPECT_NE(std::find(vistos.begin(), vistos.end(), "Conectando à central…"), vistos.end())
        << vistos.dump();
    EXPECT_TRUE(ler_estado(app).conectado);
    if (!passou) return;

    // Back to a machine with no sign-in for the next round.
    ASSERT_TRUE(teste::esperar(
        [&] { return js("configurar", "return window.vantora !== undefined") == "true"; },
        teste::PRAZO_PAGINA));
    (void)js("configurar", "window.vantora.fecharJanela(); return true");
    ASSERT_TRUE(teste::esperar([&] { return !plataforma.janela_existe("configurar"); }));
    ASSERT_EQ(
        teste::fora_do_laco([&] { return plataforma.cofre_apagar(SERVICO_COFRE, conta_cofre()); }),
        std::nullopt);
    std::filesystem::remove(arquivo_app());
    {
      std::lock_guard t(app.shared.situacao_trava);
      app.shared.situacao.estado.conectado = false;
    }
    religar_coletor(app);
  }
}

}  // namespace
}  // namespace vantora
