/*
 * Tests startup and exit against the test platform. A full run builds the platform from the
 * compiled-in configuration, creates the tray and refreshes its menu before returning. An exit
 * request without a code returns true; one with code 0 returns false, and neither sets saindo. The
 * final exit sets saindo and kills the collector child. A second opening picks its window from the
 * connected flag. Each check reads the platform's recorded state under its lock.
 */
#include "nucleo/partida.hpp"
#include "ajuda.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/configuracao.hpp"
#include "nucleo/imagens.hpp"

namespace vantora {
namespace {

using plataforma::EventoExecucao;

class Partida : public teste::ComApp {};

TEST_F(Partida, ConstruidaDaConfiguracaoEPrimeiroMenuSubstituidoAntesDeVoltar) {
  ASSERT_EQ(executar(*app), 0);
  std::lock_guard t(plataforma->trava);
  // Built from the compiled-in configuration: one instance, the name and the window icon.
  const auto& config = plataforma->config;
  EXPECT_TRUE(config.instancia_unica);
  EXPECT_EQ(config.nome, "Vantora");
  EXPECT_EQ(config.descricao, DESCRICAO_PACOTE);
  EXPECT_EQ(config.icone_janela.data(), icone_janela().data());
  EXPECT_EQ(config.icone_janela.size(), 4096u);
  EXPECT_TRUE(plataforma->bandeja_existe);
  EXPECT_EQ(plataforma->bandeja_id, "vantora");
  EXPECT_TRUE(plataforma->modelo);
  // The first menu ("Ligando…") was replaced by the first refresh before the setup returned.
  EXPECT_GE(plataforma->menus_definidos, 2u);
  ASSERT_FALSE(plataforma->menu.empty());
  EXPECT_NE(plataforma->menu.front().texto, "Ligando…");
  EXPECT_EQ(plataforma->dica, "Vantora: sem conexão");
  auto& c = plataforma->chamadas;
  // The index of the first matching call, or c.size() when the call is absent, so a missing call
  // counts as later than every recorded one.
  auto pos = [&](const std::string& s) { return std::find(c.begin(), c.end(), s) - c.begin(); };
  EXPECT_LT(pos("construir"), pos("rodar"));
  EXPECT_LT(pos("criar_bandeja vantora"), pos("bandeja_menu"));
  // Three background threads; the supervisor's, last, only after the first refresh.
  ASSERT_EQ(plataforma->inicios_de_thread.size(), 3u);
  EXPECT_GT(plataforma->inicios_de_thread[0], pos("criar_bandeja vantora"));
  EXPECT_LT(plataforma->inicios_de_thread[1], pos("bandeja_menu") + 1);
  EXPECT_GT(plataforma->inicios_de_thread[2], pos("bandeja_menu"));
}

TEST_F(Partida, PedidoDeSaidaSemCodigoEImpedidoComCodigoPassa) {
  EXPECT_TRUE(ao_evento_app(*app, {EventoExecucao::Tipo::pode_sair, std::nullopt}));
  EXPECT_FALSE(ao_evento_app(*app, {EventoExecucao::Tipo::pode_sair, 0}));
  std::lock_guard t(app->shared.situacao_trava);
  EXPECT_FALSE(app->shared.situacao.saindo);
}

TEST_F(Partida, SaidaFinalMarcaSaindoEMataOColetor) {
  // A child that sleeps 30 seconds is still running when the exit event arrives, so its fate shows
  // what the exit did.
  auto f = iniciar_filho({"/bin/sleep", {"30"}, std::nullopt, {}});
  ASSERT_TRUE(f.ok()) << f.erro();
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.filho_coletor.emplace(std::move(f->filho));
  }
  EXPECT_FALSE(ao_evento_app(*app, {EventoExecucao::Tipo::encerrando, 0}));
  std::optional<Filho> filho;
  {
    std::lock_guard t(app->shared.situacao_trava);
    EXPECT_TRUE(app->shared.situacao.saindo);
    filho = std::move(app->shared.situacao.filho_coletor);
    // Moving out of an optional leaves it holding a moved-from Filho, so the slot is reset to
    // leave it empty.
    app->shared.situacao.filho_coletor.reset();
  }
  // Killed by SIGKILL: no exit code.
  EXPECT_EQ(filho->esperar(), std::nullopt);
}

TEST_F(Partida, SaidaPeloMenuTerminaComCodigoZero) {
  ASSERT_EQ(executar(*app), 0);
  plataforma->clicar("sair");
  // The exit code is set outside this thread, so it is polled under the platform lock until it
  // appears.
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return plataforma->codigo_saida.has_value();
  }));
  std::lock_guard t(app->shared.situacao_trava);
  EXPECT_TRUE(app->shared.situacao.saindo);
  EXPECT_EQ(plataforma->codigo_saida, 0);
}

TEST_F(Partida, SegundaAberturaAbreAJanelaCerta) {
  // With the fresh state (not connected), a second opening shows the sign-in window.
  ao_abrir_de_novo(*app, {}, "");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->janela_existe("entrar"); }));
  {
    std::lock_guard t(plataforma->trava);
    EXPECT_EQ(plataforma->janelas["entrar"].endereco, "index.html");
    EXPECT_EQ(plataforma->janelas["entrar"].altura, 560);
  }
  {
    std::lock_guard t(app->shared.situacao_trava);
    // Once connected, the same opening shows the setup page at its steps anchor instead.
    app->shared.situacao.estado.conectado = true;
  }
  ao_abrir_de_novo(*app, {}, "");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->janela_existe("configurar"); }));
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->janelas["configurar"].endereco, "configurar.html#passos");
  EXPECT_EQ(plataforma->janelas["configurar"].altura, 600);
}

}  // namespace
}  // namespace vantora
