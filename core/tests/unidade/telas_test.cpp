/*
 * Tests the window layer. `abrir_janela` and `mostrar_configurar` ask the fake platform to build,
 * show, focus or script windows, and the fixture reads what the platform recorded under its lock.
 * A window that is already open is brought to the front rather than built again. An open
 * configurar window changes tab through an `abrirAba` script, while a closed one is built at
 * `configurar.html#` plus the tab. The tests also check that platform errors are dropped, that
 * concurrent or flooded requests yield one window, and that notifications stop while the "avisos
 * desligados" file exists.
 */
#include "nucleo/telas.hpp"

#include <thread>

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/mensagens.hpp"

namespace vantora {
namespace {

using teste::escrever_arquivo;

// Each helper takes `plataforma->trava` because windows are built on other threads, which write
// `janelas` and `chamadas` concurrently.
class Janelas : public teste::ComApp {
 protected:
  bool existe(const std::string& rotulo) {
    std::lock_guard t(plataforma->trava);
    return plataforma->janelas.count(rotulo) > 0;
  }
  // Builds are asynchronous, so this polls through `esperar_ate`; false means the window never
  // appeared within the platform's wait.
  bool esperar_janela(const std::string& rotulo) {
    return plataforma->esperar_ate([&] { return existe(rotulo); });
  }
  // Returns a copy so the caller can inspect the calls after the lock is released.
  std::vector<std::string> chamadas() {
    std::lock_guard t(plataforma->trava);
    return plataforma->chamadas;
  }
};

// The caller passes only the height: width 480 and title "Vantora" come from the window layer, and
// building records no script.
TEST_F(Janelas, AsDuasJanelasComSeusTamanhos) {
  abrir_janela(*app, "entrar", "index.html", 560);
  mostrar_configurar(*app, "passos");
  ASSERT_TRUE(esperar_janela("entrar"));
  ASSERT_TRUE(esperar_janela("configurar"));
  std::lock_guard t(plataforma->trava);
  const auto& entrar = plataforma->janelas["entrar"];
  EXPECT_EQ(entrar.endereco, "index.html");
  EXPECT_EQ(entrar.largura, 480);
  EXPECT_EQ(entrar.altura, 560);
  EXPECT_EQ(entrar.titulo, "Vantora");
  const auto& configurar = plataforma->janelas["configurar"];
  EXPECT_EQ(configurar.endereco, "configurar.html#passos");
  EXPECT_EQ(configurar.largura, 480);
  EXPECT_EQ(configurar.altura, 600);
  EXPECT_EQ(configurar.titulo, "Vantora");
  EXPECT_TRUE(plataforma->scripts.empty());
}

// A repeat request only appends show and focus. There are at least three calls, the create plus
// those two, and exactly one create.
TEST_F(Janelas, JanelaAbertaVemParaFrenteSemRecarregar) {
  abrir_janela(*app, "entrar", "index.html", 560);
  ASSERT_TRUE(esperar_janela("entrar"));
  // Another address and height: the open window keeps its own.
  abrir_janela(*app, "entrar", "outra.html", 100);
  auto c = chamadas();
  ASSERT_GE(c.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(c.end() - 2, c.end()),
            (std::vector<std::string>{"mostrar_janela entrar", "focar_janela entrar"}));
  EXPECT_EQ(std::count(c.begin(), c.end(), "criar_janela entrar index.html"), 1);
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->janelas["entrar"].endereco, "index.html");
  EXPECT_EQ(plataforma->janelas["entrar"].altura, 560);
}

// Switching the tab never touches the address: it stays `#pastas` from the first build.
TEST_F(Janelas, ConfigurarAbertaTrocaDeAbaPeloScript) {
  mostrar_configurar(*app, "pastas");
  ASSERT_TRUE(esperar_janela("configurar"));
  mostrar_configurar(*app, "detalhes");
  auto c = chamadas();
  ASSERT_GE(c.size(), 3u);
  // The script first, then the window comes to the front; nothing is built again.
  EXPECT_EQ(std::vector<std::string>(c.end() - 3, c.end()),
            (std::vector<std::string>{"avaliar_script configurar abrirAba(\"detalhes\")",
                                      "mostrar_janela configurar", "focar_janela configurar"}));
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->janelas["configurar"].endereco, "configurar.html#pastas");
}

// A closed window takes the tab raw in the address fragment, but an open one receives it
// JSON-encoded. For example, a"b becomes abrirAba("a\"b"), and a newline becomes \n, so the tab
// stays one string literal.
TEST_F(Janelas, AbaComAspasEBarraChegaComoTextoJson) {
  struct Caso {
    std::string aba, script;
  };
  for (const Caso& caso : std::vector<Caso>{
           {"a\"b", R"(abrirAba("a\"b"))"},
           {"a\\b", R"(abrirAba("a\\b"))"},
           {"\");alert(1);(\"", R"(abrirAba("\");alert(1);(\""))"},
           {"</script>\n", R"(abrirAba("</script>\n"))"},
       }) {
    {
      // Clearing per case makes the first request of each case find the window closed.
      std::lock_guard t(plataforma->trava);
      plataforma->janelas.clear();
      plataforma->scripts.clear();
    }
    // Closed: built at the address with the tab as it is, and no script.
    mostrar_configurar(*app, caso.aba);
    ASSERT_TRUE(esperar_janela("configurar"));
    {
      std::lock_guard t(plataforma->trava);
      EXPECT_EQ(plataforma->janelas["configurar"].endereco, "configurar.html#" + caso.aba);
      EXPECT_TRUE(plataforma->scripts.empty());
    }
    // Open: the tab reaches abrirAba as a JSON string.
    mostrar_configurar(*app, caso.aba);
    std::lock_guard t(plataforma->trava);
    ASSERT_EQ(plataforma->scripts.size(), 1u);
    EXPECT_EQ(plataforma->scripts[0].second, caso.script);
  }
}

// Erasing from `janelas` stands for the user closing the window, so the next request builds anew
// at its own tab instead of scripting.
TEST_F(Janelas, FechadaEReabertaNaAbaDoNovoPedido) {
  mostrar_configurar(*app, "pastas");
  ASSERT_TRUE(esperar_janela("configurar"));
  {
    std::lock_guard t(plataforma->trava);
    plataforma->janelas.erase("configurar");  // the user closed it
  }
  mostrar_configurar(*app, "detalhes");
  ASSERT_TRUE(esperar_janela("configurar"));
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->janelas["configurar"].endereco, "configurar.html#detalhes");
  EXPECT_TRUE(plataforma->scripts.empty());
}

// The create refusal is seen only as a recorded call with no window, and no error reaches the
// caller.
TEST_F(Janelas, ErrosDaPlataformaSaoDescartados) {
  plataforma->falhar("criar_janela", "recusada");
  abrir_janela(*app, "entrar", "index.html", 560);
  plataforma->esperar_ate([&] {
    auto c = chamadas();
    return std::count(c.begin(), c.end(), "criar_janela entrar index.html") == 1;
  });
  EXPECT_FALSE(existe("entrar"));
  plataforma->nao_falhar("criar_janela");

  abrir_janela(*app, "entrar", "index.html", 560);
  ASSERT_TRUE(esperar_janela("entrar"));
  // With show, focus, script and notify all failing, the calls still return and the configurar
  // build still succeeds.
  for (const char* op : {"mostrar_janela", "focar_janela", "avaliar_script", "notificar"}) {
    plataforma->falhar(op, "falhou");
  }
  abrir_janela(*app, "entrar", "index.html", 560);
  mostrar_configurar(*app, "passos");
  notificar(*app, "Vantora", "corpo");
  EXPECT_TRUE(esperar_janela("configurar"));
}

// Four requests for the same window yield one. `encerrar` joins the builder threads first, so no
// late build is missed in the count.
TEST_F(Janelas, DoisPedidosJuntosDaoUmaJanela) {
  for (int i = 0; i < 4; ++i) abrir_janela(*app, "entrar", "index.html", 560);
  ASSERT_TRUE(esperar_janela("entrar"));
  plataforma->encerrar();  // joins the builder threads
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->janelas.size(), 1u);
}

// A flood of the dashboard's invitations read from the collector while the main loop turns nothing:
// no thread is started for any of them, and once the loop turns the window is built once, at the
// newest invitation's tab.
TEST_F(Janelas, EnxurradaDeConvitesComAPrincipalParadaUmaJanelaENenhumaThread) {
  // Counts thread starts recorded by the platform, so the flood can be checked for starting none.
  auto threads = [&] {
    std::lock_guard t(plataforma->trava);
    return plataforma->inicios_de_thread.size();
  };
  const auto antes = threads();
  constexpr int CONVITES = 5000;
  std::thread leitor([&] {
    bool recusa = false;
    for (int i = 0; i < CONVITES; ++i) {
      tratar_mensagem_do_coletor(
          *app, R"({"type":"ask","what":"adicionar-predio","n":)" + std::to_string(i) + "}",
          recusa);
    }
  });
  leitor.join();
  EXPECT_EQ(threads(), antes);
  EXPECT_FALSE(existe("configurar"));
  // `drenar` runs the work queued for the main loop and returns how many items ran. A result of 1
  // means the 5000 invitations collapsed into one build.
  EXPECT_EQ(plataforma->drenar(), 1u);  // the one build, waiting for the loop
  ASSERT_TRUE(existe("configurar"));
  auto c = chamadas();
  EXPECT_EQ(std::count_if(c.begin(), c.end(),
                          [](const std::string& l) { return l.starts_with("criar_janela"); }),
            1);
  EXPECT_EQ(threads(), antes);
  std::lock_guard t(app->shared.situacao_trava);
  ASSERT_TRUE(app->shared.situacao.convite_painel);
  // Only the newest invitation is kept: n is 4999, the last of 0..4999.
  EXPECT_EQ((*app->shared.situacao.convite_painel)["n"], CONVITES - 1);
}

// While the file exists, "dois" is dropped, and the HTML body reaches the platform unchanged.
TEST_F(Janelas, NotificarSoComAvisosLigados) {
  notificar(*app, "Vantora", "um");
  escrever_arquivo(arquivo_avisos_desligados(), "");
  notificar(*app, "Vantora", "dois");
  std::filesystem::remove(arquivo_avisos_desligados());
  notificar(*app, "Vantora", "<b>três</b>");
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->notificacoes, (std::vector<std::pair<std::string, std::string>>{
                                          {"Vantora", "um"}, {"Vantora", "<b>três</b>"}}));
}

}  // namespace
}  // namespace vantora
