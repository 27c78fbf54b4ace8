// The collector supervisor with the stand-in collector as a real child, on the virtual clock.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <regex>

#include "ajuda.hpp"
#include "comum/processo.hpp"
#include "nucleo/acoes.hpp"
#include "nucleo/adocao.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/caminho.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/log.hpp"
#include "nucleo/supervisor.hpp"
#include "nucleo/textos.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const std::string TOKEN = "vt_0123abcd_abcdefghijklmnopqrst";
const std::string TOKEN_B = "vt_bbbbbbbb_BBBBBBBBBBBBBBBBBBBBBBBB";

// As the application does: a child that goes away must not take the tests with it.
const bool sem_sigpipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

class Supervisor : public teste::ComApp {
 protected:
  Supervisor() { fs::create_directories(home / ".local/state/vantora"); }
  ~Supervisor() override {
    // What a collector left behind never outlives the test.
    (void)sobras();
    for (const auto& [pid, fd] : sobras_) sinal(pid, SIGKILL);
  }

  void conectar(
      const std::string& app_json = R"({"central":"https://c.exemplo","hookPort":"4848"})",
      const std::string& token = TOKEN) {
    teste::escrever_arquivo(home / ".vantora/app.json", app_json);
    plataforma->cofre[{SERVICO_COFRE, home.pasta().string()}] = token;
  }
  void cenario(const json& supervisionado) {
    teste::escrever_arquivo(home / "coletor-cenario.json",
                            json{{"supervisionado", supervisionado}}.dump());
  }
  // Starts the supervisor thread and lets it reach its first sleep.
  void iniciar() {
    plataforma->iniciar_thread([this] { vigiar_coletor(*app); });
    dormindo();
  }
  void dormindo() {
    ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->dormentes() == 1; }));
  }
  void avancar(plataforma::Duracao d) { plataforma->avancar(d); }

  template <class F>
  auto com_situacao(F f) {
    std::lock_guard t(app->shared.situacao_trava);
    return f(app->shared.situacao);
  }
  std::string chave() {
    return com_situacao([](Situacao& s) { return s.chave_app; });
  }
  std::vector<json> registros() { return teste::linhas_json(home / "coletor-registro.jsonl"); }
  // Waits until the n-th child has started and been recorded (a child given a scenario of many
  // megabytes takes seconds to read it on a loaded machine).
  void ligado(std::size_t n) {
    ASSERT_TRUE(
        plataforma->esperar_ate([&] { return registros().size() == n && !chave().empty(); }, 60s))
        << "registros: " << registros().size();
  }
  // Waits until the running child has ended and the supervisor sleeps again.
  void terminado() {
    ASSERT_TRUE(plataforma->esperar_ate([&] {
      return chave().empty() && plataforma->dormentes() == 1 &&
             com_situacao([](Situacao& s) { return !s.filho_coletor.has_value(); });
    }));
  }
  std::string log() { return teste::ler_arquivo(arquivo_log()); }
  // The platform's calls so far that start so.
  std::size_t chamadas(const std::string& inicio) {
    std::lock_guard t(plataforma->trava);
    return static_cast<std::size_t>(std::ranges::count_if(
        plataforma->chamadas, [&](const std::string& c) { return c.starts_with(inicio); }));
  }
  std::size_t janelas_criadas(const std::string& rotulo) {
    return chamadas("criar_janela " + rotulo + " ");
  }
  // How many lines of the log are this one.
  std::size_t no_log(const std::string& linha) {
    std::size_t n = 0;
    const std::string l = log();
    for (std::size_t i = l.find(linha + "\n"); i != std::string::npos;
         i = l.find(linha + "\n", i + 1)) {
      if (i == 0 || l[i - 1] == '\n') ++n;
    }
    return n;
  }
  void trancar(bool trancado) {
    std::lock_guard t(plataforma->trava);
    plataforma->cofre_trancado = trancado;
  }
  std::optional<std::string> erro() {
    return com_situacao([](Situacao& s) { return s.estado.erro; });
  }
  // The status item's first line, as the tray shows it (once `com_bandeja` made one).
  void com_bandeja() {
    std::lock_guard t(app->shared.bandeja_trava);
    app->shared.bandeja = Bandeja{"vantora", "", "", 0};
  }
  std::string cabeca() {
    std::lock_guard t(plataforma->trava);
    return plataforma->menu.empty() ? "" : plataforma->menu.front().texto;
  }
  bool conectado_na_bandeja() { return cabeca().rfind("Conectado", 0) == 0; }

  // The processes the collectors left behind (the stand-in's "sobra"), in order. Each is held by
  // a process descriptor from when it is first seen: it lives a minute unless killed, so its pid
  // is still its own then, and a signal through the descriptor reaches it and no other.
  std::vector<pid_t> sobras() {
    std::vector<pid_t> r;
    for (const auto& e : teste::linhas_json(home / "coletor-eventos.jsonl")) {
      if (!e.contains("sobra")) continue;
      auto pid = e["sobra"].get<pid_t>();
      r.push_back(pid);
      if (!sobras_.count(pid)) {
        sobras_.emplace(pid, Descritor(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))));
      }
    }
    return r;
  }
  // Waits for the n-th process left behind; its pid.
  pid_t sobra(std::size_t n) {
    EXPECT_TRUE(plataforma->esperar_ate([&] { return sobras().size() >= n; }));
    auto s = sobras();
    return s.size() >= n ? s[n - 1] : 0;
  }
  void sinal(pid_t sobra, int sinal) {
    auto it = sobras_.find(sobra);
    if (it == sobras_.end() || !it->second.aberto()) return;
    ::syscall(SYS_pidfd_send_signal, it->second.fd(), sinal, nullptr, 0);
  }
  // What the processes left behind recorded of their writes once woken.
  std::vector<json> escritas_das_sobras() {
    std::vector<json> r;
    for (auto& e : teste::linhas_json(home / "coletor-eventos.jsonl")) {
      if (e.contains("sobra_escreveu")) r.push_back(std::move(e));
    }
    return r;
  }

  // Runs the child once for just under ten seconds and once for ten, stopping it each time: the
  // next start waits thirty seconds after the short run and three after the long one (starts fall
  // on the 400 ms ticks). `ao_ligar(n)` runs once the n-th child is up (a fatal failure there ends
  // the runs), `ao_parar` once it was told to stop. The number of the start that follows, which it
  // waits for too.
  std::size_t curta_e_longa(
      const std::function<void(std::size_t)>& ao_ligar = [](std::size_t) {},
      const std::function<void()>& ao_parar = [] {}) {
    struct Caso {
      std::chrono::milliseconds duracao, espera;
    } casos[] = {{9900ms, 30s}, {10s, 3200ms}};
    std::size_t n = 0;
    avancar(400ms);
    for (const auto& c : casos) {
      SCOPED_TRACE(c.duracao.count());
      ligado(++n);
      ao_ligar(n);
      if (HasFatalFailure()) return n;
      avancar(c.duracao);
      parar_coletor(*app);
      ao_parar();
      terminado();
      avancar(c.espera - 400ms);
      EXPECT_EQ(registros().size(), n);
      avancar(400ms);
    }
    ligado(++n);
    return n;
  }

 private:
  std::map<pid_t, Descritor> sobras_;
};

TEST_F(Supervisor, ArgumentosAmbientePastaEEntradaDoFilhoSaoExatos) {
  conectar();
  cenario({{"ficar", true}});
  ::setenv("PAINEL_TOKEN", "vt_vazado", 1);
  com_situacao([](Situacao& s) {
    s.estado.versaoNova = "9.9.9";
    s.estado.erro = "antigo";
    s.estado.precisaEntrar = true;
    return 0;
  });
  iniciar();
  avancar(400ms);
  ligado(1);
  ::unsetenv("PAINEL_TOKEN");

  auto r = registros().at(0);
  EXPECT_EQ(r["args"],
            json({"--central", "https://c.exemplo", "--hook-port", "4848", "--status-stdout"}));
  EXPECT_EQ(r["env"]["HOME"], home.pasta().string());
  EXPECT_EQ(r["env"]["PATH"], montar_path(home.pasta()));
  EXPECT_EQ(r["env"]["PAINEL_TOKEN_STDIN"], "1");
  EXPECT_FALSE(r["env"].contains("PAINEL_TOKEN"));
  EXPECT_EQ(r["cwd"], (home / ".vantora").string());
  std::string k1 = chave();
  EXPECT_TRUE(std::regex_match(k1, std::regex("[0-9a-f]{64}"))) << k1;
  EXPECT_EQ(r["stdin"], TOKEN + "\n" + k1 + "\n");

  // A start resets the snapshot: only the central is set.
  Estado e = ler_estado(*app);
  EXPECT_EQ(e.central, "https://c.exemplo");
  EXPECT_FALSE(e.versaoNova);
  EXPECT_FALSE(e.erro);
  EXPECT_FALSE(e.precisaEntrar);
  EXPECT_EQ(e.modo, "");

  // A restart kills the child and starts another one at the next tick, with a new key.
  religar_coletor(*app);
  terminado();
  EXPECT_NE(log().find("o coletor saiu (código None)\n"), std::string::npos) << log();
  avancar(400ms);
  ligado(2);
  std::string k2 = chave();
  EXPECT_NE(k1, k2);
  EXPECT_EQ(registros().at(1)["stdin"], TOKEN + "\n" + k2 + "\n");
}

TEST_F(Supervisor, LinhaDeTokensSegueAsLigacoes) {
  conectar(R"({"central":"https://c.exemplo"})", "vt_cccccccc_cccccccccccccccccccccccc");
  plataforma->cofre[{SERVICO_COFRE, home.pasta().string() + "#bbbbbbbb"}] = TOKEN_B;
  cenario({{"ficar", true}});
  const json duas = {{"ligacoes",
                      {{{"id", "aaaaaaaa"}, {"central", "https://a"}, {"pastas", {"/a"}}},
                       {{"id", "bbbbbbbb"}, {"central", "https://b"}, {"pastas", {"/b"}}}}}};
  struct Caso {
    std::optional<json> ligacoes;
    std::string linha;
  } casos[] = {
      {duas, R"({"tokens":{"bbbbbbbb":")" + TOKEN_B + R"("}})"},
      {json{{"ligacoes", json::array()}}, R"({"tokens":{}})"},
      {std::nullopt, "vt_cccccccc_cccccccccccccccccccccccc"},
      // An unreadable links file counts as absent.
      {json{{"ligacoes", {{{"id", "aaaaaaaa"}}}}}, "vt_cccccccc_cccccccccccccccccccccccc"},
  };
  iniciar();
  std::size_t n = 0;
  for (const auto& c : casos) {
    if (c.ligacoes) {
      teste::escrever_arquivo(home / ".vantora/ligacoes.json", c.ligacoes->dump());
    } else {
      fs::remove(home / ".vantora/ligacoes.json");
    }
    if (n > 0) {
      religar_coletor(*app);
      terminado();
    }
    avancar(400ms);
    ligado(++n);
    EXPECT_EQ(registros().at(n - 1)["stdin"], c.linha + "\n" + chave() + "\n");
  }
}

TEST_F(Supervisor, SemEntrarPedeEntradaEAbreAJanelaUmaVez) {
  cenario({{"ficar", true}});
  iniciar();
  for (int i = 0; i < 3; ++i) avancar(2s);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return janelas_criadas("entrar") == 1; }));
  EXPECT_EQ(erro(), "Entre para conectar esta máquina.");
  EXPECT_TRUE(ler_estado(*app).precisaEntrar);
  EXPECT_TRUE(registros().empty());
  EXPECT_EQ(janelas_criadas("entrar"), 1u);
  EXPECT_EQ(plataforma->janelas.at("entrar").endereco, "index.html");
  EXPECT_EQ(plataforma->janelas.at("entrar").altura, 560);
  // The check repeats with nothing new: no refresh, so no snapshot reaches the sign-in page
  // after a person may have pasted a token there.
  auto instantaneos = [&] {
    std::lock_guard t(app->shared.situacao_trava);
    return app->shared.ultimo_numero;
  };
  const auto antes = instantaneos();
  for (int i = 0; i < 3; ++i) avancar(2s);
  dormindo();
  EXPECT_EQ(instantaneos(), antes);

  // A stored default token that is not token-shaped is never written to the collector.
  conectar(R"({"central":"https://c.exemplo"})", "vt_0123abcd_abcdefghij\nklmnopqrst");
  avancar(2s);
  dormindo();
  EXPECT_TRUE(registros().empty());
  EXPECT_EQ(erro(), "Entre para conectar esta máquina.");

  // The checks repeat every 2 s: with the sign-in in place the collector starts.
  conectar();
  avancar(2s);
  ligado(1);
  EXPECT_EQ(janelas_criadas("entrar"), 1u);
}

// A keychain that fails (its daemon restarted under the app, say) is not "not signed in": the
// check shows the failure, asks for no sign-in and opens no window, tells the log once, and the
// next check, 2 s on, starts the collector once the keychain answers.
TEST_F(Supervisor, CofreQueFalhaNaoPedeEntrarEACuraNaConferenciaSeguinte) {
  const std::string sessao = "The session wrapping the secret does not exist";
  conectar();
  cenario({{"ficar", true}});
  plataforma->falhar("cofre_ler", sessao);
  iniciar();
  for (int i = 0; i < 5; ++i) {
    avancar(2s);
    dormindo();
  }
  EXPECT_EQ(erro(), "Não consegui ler o cofre de senhas: " + sessao);
  EXPECT_FALSE(ler_estado(*app).precisaEntrar);
  EXPECT_EQ(janelas_criadas("entrar"), 0u);
  EXPECT_TRUE(registros().empty());
  EXPECT_EQ(log(), "cofre de senhas: " + sessao + "\n");

  plataforma->nao_falhar("cofre_ler");
  avancar(2s);
  ligado(1);
  EXPECT_EQ(registros().at(0)["stdin"], TOKEN + "\n" + chave() + "\n");
  EXPECT_EQ(janelas_criadas("entrar"), 0u);
  EXPECT_EQ(log(), "cofre de senhas: " + sessao + "\ncofre de senhas: respondeu de novo\n");
}

// A locked keychain (a desktop that logs in without a password) is not "not signed in" either:
// the check says so in the tray and the log, asks for no sign-in, opens no window, and asks the
// desktop once to unlock it. While nobody answers that prompt the checks go on, reading without
// asking, and once anyone unlocks the keychain the collector starts at the next one. The token is
// never written or deleted on the way.
TEST_F(Supervisor, CofreTrancadoPedeParaDestrancarUmaVezSemPedirEntrarELigaQuandoAbre) {
  conectar();
  cenario({{"ficar", true}});
  com_bandeja();
  trancar(true);
  plataforma->prender_destrancar();
  iniciar();
  for (int i = 0; i < 3; ++i) {
    avancar(2s);
    dormindo();
  }
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->esperando_destrancar() == 1; }));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return cabeca() == TEXTO_COFRE_TRANCADO; }));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return no_log("cofre de senhas: está trancado"); }));
  EXPECT_EQ(erro(), TEXTO_COFRE_TRANCADO);
  EXPECT_FALSE(ler_estado(*app).precisaEntrar);
  EXPECT_EQ(no_log("cofre de senhas: está trancado"), 1u) << log();
  EXPECT_EQ(no_log(std::string("app: ") + TEXTO_COFRE_TRANCADO), 1u) << log();

  const auto lidas = [&] {
    std::lock_guard t(plataforma->trava);
    return plataforma->leituras_cofre;
  };
  const auto antes = lidas();
  for (int i = 0; i < 3; ++i) {
    avancar(2s);
    dormindo();
  }
  EXPECT_GE(lidas(), antes + 3);
  EXPECT_EQ(chamadas("cofre_destrancar "), 1u);
  EXPECT_EQ(janelas_criadas("entrar"), 0u);
  EXPECT_TRUE(registros().empty());

  // Unlocked by someone else (another program), the prompt still waiting.
  trancar(false);
  avancar(2s);
  ligado(1);
  EXPECT_EQ(registros().at(0)["stdin"], TOKEN + "\n" + chave() + "\n");
  EXPECT_EQ(no_log("cofre de senhas: respondeu de novo"), 1u) << log();
  plataforma->soltar_destrancar();
  ASSERT_TRUE(plataforma->esperar_ate([&] { return no_log("cofre de senhas: destrancado") == 1; }));

  EXPECT_EQ(chamadas("cofre_destrancar "), 1u);
  EXPECT_EQ(janelas_criadas("entrar"), 0u);
  EXPECT_EQ(chamadas("cofre_gravar "), 0u);
  EXPECT_EQ(chamadas("cofre_apagar "), 0u);
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ((plataforma->cofre[{SERVICO_COFRE, home.pasta().string()}]), TOKEN);
}

// A prompt the person dismisses is not put back by the checks that follow. The menu's item asks
// again, once per click; a click while a prompt waits joins it. The password typed there
// connects at the next check.
TEST_F(Supervisor, PedidoFechadoSoVoltaNoCliqueEOCliqueQueEsperaJuntaSe) {
  const std::string fechado = "cofre de senhas: o pedido para destrancar foi fechado sem a senha";
  conectar();
  cenario({{"ficar", true}});
  com_bandeja();
  trancar(true);
  iniciar();
  avancar(2s);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return no_log(fechado) == 1; }));
  for (int i = 0; i < 5; ++i) {
    avancar(2s);
    dormindo();
  }
  EXPECT_EQ(chamadas("cofre_destrancar "), 1u);
  EXPECT_EQ(no_log(fechado), 1u);
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return plataforma->menu.size() > 1 && plataforma->menu[1].id == "destrancar-cofre";
  }));

  tratar_item_menu(*app, "destrancar-cofre");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return no_log(fechado) == 2; }));
  EXPECT_EQ(chamadas("cofre_destrancar "), 2u);

  plataforma->prender_destrancar();
  {
    std::lock_guard t(plataforma->trava);
    plataforma->destrancar_destranca = true;
  }
  tratar_item_menu(*app, "destrancar-cofre");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->esperando_destrancar() == 1; }));
  tratar_item_menu(*app, "destrancar-cofre");
  tratar_item_menu(*app, "destrancar-cofre");
  EXPECT_EQ(chamadas("cofre_destrancar "), 3u);
  EXPECT_TRUE(registros().empty());

  plataforma->soltar_destrancar();
  ASSERT_TRUE(plataforma->esperar_ate([&] { return no_log("cofre de senhas: destrancado") == 1; }));
  avancar(2s);
  ligado(1);
  EXPECT_EQ(chamadas("cofre_destrancar "), 3u);
  EXPECT_EQ(janelas_criadas("entrar"), 0u);
  EXPECT_EQ(chamadas("cofre_gravar "), 0u);
  EXPECT_EQ(chamadas("cofre_apagar "), 0u);
}

// app.json cut short, with an invalid byte, or a folder in its place reads as no settings, as
// before, but the log says which file and what is wrong with it: once per fault, though the
// check reads it every 2 s (nobody watches ~/.vantora here, so nothing is kept between reads).
TEST_F(Supervisor, AppJsonQuebradoVaiAoLogUmaVezPorDefeito) {
  const std::string arquivo = arquivo_app().string();
  teste::escrever_arquivo(arquivo_app(), R"({"central":"https://c.exemplo","hoo)");
  plataforma->cofre[{SERVICO_COFRE, home.pasta().string()}] = TOKEN;
  cenario({{"ficar", true}});
  iniciar();
  auto passar = [&] {
    for (int i = 0; i < 3; ++i) {
      avancar(2s);
      dormindo();
    }
  };
  passar();
  EXPECT_EQ(erro(), "Entre para conectar esta máquina.");
  std::string esperado =
      "ajustes: " + arquivo + " vale como ausente: acaba no meio do JSON (cortado?)\n";
  EXPECT_EQ(log(), esperado);

  teste::escrever_arquivo(arquivo_app(), "{\"central\":\"https://c.exemplo\xff\"}");
  passar();
  esperado += "ajustes: " + arquivo + " vale como ausente: não é texto UTF-8\n";
  EXPECT_EQ(log(), esperado);

  fs::remove(arquivo_app());
  fs::create_directories(arquivo_app());
  passar();
  esperado += "ajustes: " + arquivo + " vale como ausente: é uma pasta\n";
  EXPECT_EQ(log(), esperado);
  EXPECT_TRUE(registros().empty());

  // Mended by hand: the collector starts at the next check, and nothing more is said.
  fs::remove(arquivo_app());
  conectar();
  avancar(2s);
  ligado(1);
  EXPECT_EQ(log(), esperado);
}

TEST_F(Supervisor, AgenteDoComandoImpedeTodaPartida) {
  conectar();
  cenario({{"ficar", true}});
  teste::escrever_arquivo(arquivo_agente_do_comando(), "<plist/>");
  iniciar();
  for (int i = 0; i < 3; ++i) avancar(2s);
  dormindo();
  EXPECT_TRUE(registros().empty());
  EXPECT_EQ(erro(), "O coletor instalado pelo comando está ligado neste computador.");
  EXPECT_TRUE(ler_estado(*app).precisaEntrar);
}

TEST_F(Supervisor, SemOExecutavelTentaDeNovoEm60s) {
  conectar();
  fs::create_directories(home / "app");
  app = std::make_unique<App>(*plataforma, Opcoes{home / "app/vantora"});
  iniciar();
  avancar(400ms);
  dormindo();
  EXPECT_EQ(erro(), "O coletor não veio dentro do app. Instale de novo.");
  EXPECT_FALSE(ler_estado(*app).precisaEntrar);
  com_situacao([](Situacao& s) { return s.estado.erro.reset(), 0; });
  avancar(59600ms);
  EXPECT_FALSE(erro());
  avancar(400ms);
  dormindo();
  EXPECT_EQ(erro(), "O coletor não veio dentro do app. Instale de novo.");
  EXPECT_EQ(janelas_criadas("entrar"), 0u);
}

TEST_F(Supervisor, FonteAleatoriaQueFalhaFalhaAPartidaETentaEm30s) {
  conectar();
  cenario({{"ficar", true}});
  plataforma->aleatorio_falha = true;
  iniciar();
  avancar(400ms);
  dormindo();
  const std::string e = "Resource temporarily unavailable (os error 11)";
  EXPECT_EQ(erro(), "Não consegui ligar o coletor: " + e);
  EXPECT_NE(log().find("não consegui ligar o coletor: " + e + "\n"), std::string::npos);
  EXPECT_TRUE(registros().empty());
  {
    std::lock_guard t(plataforma->trava);
    plataforma->aleatorio_falha = false;
  }
  avancar(29600ms);
  EXPECT_TRUE(registros().empty());
  avancar(400ms);
  ligado(1);
}

TEST_F(Supervisor, CodigoDoisRecusaOTokenAteReligar) {
  conectar();
  cenario({{"execucoes", {{{"codigo", 2}}, {{"ficar", true}}}}});
  iniciar();
  avancar(400ms);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  terminado();
  EXPECT_NE(log().find("o coletor saiu (código Some(2))\n"), std::string::npos);
  EXPECT_EQ(erro(), "A central recusou o token desta máquina.");
  EXPECT_TRUE(ler_estado(*app).precisaEntrar);
  EXPECT_TRUE(com_situacao([](Situacao& s) { return s.token_recusado; }));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return janelas_criadas("entrar") == 1; }));

  avancar(120s);
  EXPECT_EQ(registros().size(), 1u);

  religar_coletor(*app);
  EXPECT_FALSE(erro());
  avancar(400ms);
  ligado(2);
}

TEST_F(Supervisor, LinhaDeErroDeTokenRecusaEGuardaOTextoLongo) {
  conectar();
  cenario({{"linhas",
            {R"({"type":"error","message":"x","code":"token"})"
             "\n"}},
           {"codigo", 0}});
  iniciar();
  avancar(400ms);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  terminado();
  EXPECT_NE(log().find("o coletor saiu (código Some(0))\n"), std::string::npos);
  EXPECT_EQ(erro(),
            "A central recusou o token desta máquina (revogado?). Conecte de novo com um token "
            "novo.");
  EXPECT_TRUE(com_situacao([](Situacao& s) { return s.token_recusado; }));
  avancar(60s);
  EXPECT_EQ(registros().size(), 1u);
}

TEST_F(Supervisor, UmaExecucaoCurtaEsperaTrintaSegundosEUmaLongaTres) {
  conectar();
  cenario({{"ficar", true}});
  iniciar();
  curta_e_longa();
}

// A collector that leaves behind a process holding its output and its standard error, for a
// minute: its end still shows at once, and the next start keeps its timing.
TEST_F(Supervisor, SobraComOsCanosNaoEscondeOFimNemMudaOTempoDaProximaPartida) {
  conectar();
  cenario({{"sobra", json::object()},
           {"linhas",
            {R"({"type":"status","connected":true,"machine":"M"})"
             "\n"}},
           {"ficar", true}});
  com_bandeja();
  iniciar();
  const auto n = curta_e_longa(
      [&](std::size_t i) {
        sobra(i);
        ASSERT_TRUE(plataforma->esperar_ate([&] { return conectado_na_bandeja(); })) << cabeca();
      },
      [&] {
        EXPECT_TRUE(plataforma->esperar_ate([&] { return !conectado_na_bandeja(); }, 3s))
            << cabeca();
      });
  sobra(n);
  EXPECT_NE(log().find("o coletor saiu (código None)\n"), std::string::npos);
}

// The collector ends by itself while what it left behind holds both pipes: every line it wrote
// before its end counts (more than a pipe holds, the last without its line feed), and so does
// its standard error; what the leftover writes once the collector's end was seen reaches
// nobody (its writes fail: no reader, no copier thread, is left on either pipe).
TEST_F(Supervisor, SobraNaoTomaOLugarDoColetorNasLinhasNemNoLog) {
  conectar();
  json linhas = json::array();
  const std::string enchimento(1000, 'x');
  for (int i = 0; i < 200; ++i) {
    linhas.push_back(R"({"type":"status","machine":"m)" + std::to_string(i) + R"(","x":")" +
                     enchimento + "\"}\n");
  }
  linhas.push_back(R"({"type":"status","machine":"ultima"})");
  cenario({{"sobra",
            {{"linhas",
              {R"({"type":"status","machine":"sobra"})"
               "\n"}},
             {"erros", {"erro da sobra"}}}},
           {"erros", {"erro do coletor"}},
           {"linhas", linhas},
           {"codigo", 3}});
  iniciar();
  avancar(400ms);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  const pid_t pid = sobra(1);
  terminado();
  EXPECT_EQ(ler_estado(*app).maquina, "ultima");
  EXPECT_NE(log().find("erro do coletor\n"), std::string::npos);
  EXPECT_NE(log().find("o coletor saiu (código Some(3))\n"), std::string::npos);
  // The supervisor's own thread alone: standard error is read beside the output.
  EXPECT_EQ(plataforma->inicios_de_thread.size(), 1u);

  sinal(pid, SIGUSR1);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return escritas_das_sobras().size() == 2; }));
  for (const auto& e : escritas_das_sobras()) EXPECT_EQ(e["resultado"], "EPIPE") << e.dump();
  EXPECT_EQ(ler_estado(*app).maquina, "ultima");
  EXPECT_EQ(log().find("erro da sobra"), std::string::npos);
}

TEST_F(Supervisor, FimDoFilhoLimpaConexaoEPedidosMasGuardaOResto) {
  conectar();
  cenario({{"linhas",
            {R"({"type":"status","connected":true,"machine":"M","sessions":2,)"
             R"("approvals":[{"id":"p1"}]})"
             "\r\n"}},
           {"codigo", 7}});
  iniciar();
  avancar(400ms);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  terminado();
  Estado e = ler_estado(*app);
  EXPECT_FALSE(e.conectado);
  EXPECT_TRUE(e.pedidos.empty());
  EXPECT_EQ(e.maquina, "M");
  EXPECT_EQ(e.sessoes, 2u);
  EXPECT_NE(log().find("o coletor saiu (código Some(7))\n"), std::string::npos);
}

TEST_F(Supervisor, LinhasDaSaidaComCrLfSemQuebraFinalEUtf8Invalido) {
  conectar();
  cenario({{"linhas",
            {R"({"type":"status","connected":true,"machine":"um"})"
             "\r\n",
             R"({"type":"status","connected":true,"machine":"dois"})"}},
           {"codigo", 0}});
  iniciar();
  avancar(400ms);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  terminado();
  // The last line, without its line feed, was still handled.
  EXPECT_EQ(ler_estado(*app).maquina, "dois");

  // A line that is not UTF-8 ends the reading: a later line is never handled (the child may
  // die on the closed pipe when it writes it).
  const json invalida = {{"hex", "7b22ff227d0a"}};
  const json tres = R"({"type":"status","machine":"tres"})"
                    "\n";
  cenario({{"execucoes",
            {json::object(),
             {{"linhas",
               {tres, invalida,
                R"({"type":"status","machine":"quatro"})"
                "\n"}},
              {"ficar", true}},
             {{"linhas", {invalida}}, {"ficar", true}}}}});
  avancar(30s);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 2; }));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return ler_estado(*app).maquina == "tres"; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(ler_estado(*app).maquina, "tres");
  parar_coletor(*app);
  terminado();

  // A child that stays after its invalid line stays recorded, and killable, until it ends.
  avancar(30s);
  ligado(3);
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(chave().empty());
  EXPECT_TRUE(com_situacao([](Situacao& s) { return s.filho_coletor.has_value(); }));
  parar_coletor(*app);
  terminado();
  EXPECT_NE(log().find("o coletor saiu (código None)\n"), std::string::npos);
}

// A valid line over the limit, with a two-byte character across the limit, is dropped whole:
// it never reads as invalid UTF-8, so the status lines after it still count and the child,
// whose pipe stays open, lives on.
TEST_F(Supervisor, LinhaLongaDemaisNaoAcabaALeituraDoFilho) {
  conectar();
  std::string longa = R"({"type":"status","machine":"longa","x":")";
  longa.append(LIMITE_LINHA - 1 - longa.size(), 'a');
  longa += "\u00e9";
  longa.append((std::size_t{17} << 20) - longa.size() - 2, 'b');
  longa += "\"}";
  ASSERT_EQ(static_cast<unsigned char>(longa[LIMITE_LINHA - 1]), 0xC3);
  cenario({{"linhas",
            {R"({"type":"status","machine":"antes"})"
             "\n",
             longa + "\n",
             R"({"type":"status","machine":"depois"})"
             "\n"}},
           {"ficar", true}});
  iniciar();
  avancar(400ms);
  ligado(1);
  EXPECT_TRUE(plataforma->esperar_ate([&] { return ler_estado(*app).maquina == "depois"; }, 60s))
      << ler_estado(*app).maquina.value_or("(nada)");
  EXPECT_TRUE(com_situacao([](Situacao& s) { return s.filho_coletor.has_value(); }));
  EXPECT_NE(log().find("app: linha com mais de 16777216 bytes descartada\n"), std::string::npos);
  parar_coletor(*app);
  terminado();
  EXPECT_NE(log().find("o coletor saiu (código None)\n"), std::string::npos);
}

TEST_F(Supervisor, ErrosDoColetorVaoAoLogComTokensMascarados) {
  conectar();
  cenario(
      {{"erros", {"aviso: usando " + TOKEN + ".", json{{"hex", "72756d6fff"}}, "depois do lixo"}},
       {"codigo", 1}});
  iniciar();
  avancar(400ms);
  ASSERT_TRUE(
      plataforma->esperar_ate([&] { return log().find("depois do lixo\n") != std::string::npos; }));
  std::string l = log();
  EXPECT_NE(l.find("aviso: usando vt_••••.\n"), std::string::npos) << l;
  EXPECT_EQ(l.find(TOKEN), std::string::npos);
  EXPECT_NE(l.find("rumo\xEF\xBF\xBD\n"), std::string::npos) << l;
}

TEST_F(Supervisor, PausaVencidaAcabaNoTiqueEOColetorLigaNoMesmo) {
  conectar();
  cenario({{"ficar", true}});
  com_situacao([&](Situacao& s) {
    s.estado.pausado = true;
    s.estado.pausadoAte = "6:00";
    s.pausa_ate = plataforma->agora_com_sono() + 2s;
    return 0;
  });
  iniciar();
  avancar(1600ms);
  dormindo();
  EXPECT_TRUE(registros().empty());
  avancar(400ms);
  ligado(1);
  Estado e = ler_estado(*app);
  EXPECT_FALSE(e.pausado);
  EXPECT_FALSE(e.pausadoAte);
  EXPECT_FALSE(com_situacao([](Situacao& s) { return s.pausa_ate.has_value(); }));
}

// "Pausar até amanhã 6:00" at 23:00, then the computer sleeps through the night: the pause ends
// at 6:00 by the clock, not 7 hours of being awake later.
TEST_F(Supervisor, PausaComHoraAcabaNaHoraDoRotuloMesmoComOComputadorDormindo) {
  conectar();
  cenario({{"ficar", true}});
  {
    std::lock_guard t(plataforma->trava);
    plataforma->fuso = 0;
    plataforma->parede_ms = 1'799'971'200'000 + 23 * 3'600'000;  // 23:00 UTC
  }
  pausar_coletor(*app, "amanha");
  ASSERT_EQ(ler_estado(*app).pausadoAte, "amanhã, 6:00");
  iniciar();

  plataforma->suspender(6h + 59min);
  avancar(400ms);
  dormindo();
  EXPECT_TRUE(ler_estado(*app).pausado);
  EXPECT_TRUE(registros().empty());

  plataforma->suspender(1min);
  avancar(400ms);
  ligado(1);
  EXPECT_FALSE(ler_estado(*app).pausado);
}

TEST_F(Supervisor, SaindoParaTudoEVoltaQuandoLimpo) {
  conectar();
  cenario({{"ficar", true}});
  com_situacao([](Situacao& s) { return s.saindo = true; });
  iniciar();
  avancar(10s);
  dormindo();
  EXPECT_TRUE(registros().empty());
  com_situacao([](Situacao& s) { return s.saindo = false; });
  religar_coletor(*app);
  avancar(400ms);
  ligado(1);
}

// A restart asked for while a child starts (here while its tokens line waits on the keychain)
// finds no child to stop: that child is ended, and one new child runs with what is stored after
// the restart.
TEST_F(Supervisor, ReligarDuranteAPartidaDeixaUmSoColetorLigadoDepois) {
  const std::string conta_b = home.pasta().string() + "#bbbbbbbb";
  const std::string TOKEN_NOVO = "vt_bbbbbbbb_NNNNNNNNNNNNNNNNNNNNNNNN";
  conectar(R"({"central":"https://c.exemplo"})");
  plataforma->cofre[{SERVICO_COFRE, conta_b}] = TOKEN_B;
  teste::escrever_arquivo(
      home / ".vantora/ligacoes.json",
      json{{"ligacoes", {{{"id", "bbbbbbbb"}, {"central", "https://b"}, {"pastas", {"/b"}}}}}}
          .dump());
  cenario({{"ficar", true}});
  plataforma->prender_cofre(conta_b);
  iniciar();
  avancar(400ms);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->esperando_cofre() == 1; }));
  {
    std::lock_guard t(plataforma->trava);
    plataforma->cofre[{SERVICO_COFRE, conta_b}] = TOKEN_NOVO;
  }
  religar_coletor(*app);
  plataforma->soltar_cofre();
  dormindo();
  avancar(400ms);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return !chave().empty(); }));
  // The new child has read its tokens once it wrote down what it read; the one ended during its
  // start is gone by then or soon after.
  const std::string entrada = R"({"tokens":{"bbbbbbbb":")" + TOKEN_NOVO + "\"}}\n" + chave() + "\n";
  EXPECT_TRUE(plataforma->esperar_ate([&] {
    return !registros().empty() && registros().back()["stdin"] == entrada;
  })) << (registros().empty() ? json() : registros().back());
  std::size_t coletores = 0;
  EXPECT_TRUE(plataforma->esperar_ate([&] {
    coletores = 0;
    for (const auto& f : filhos_do_processo()) {
      if (f.letra != 'Z' && f.nome == "vantora-collect") ++coletores;
    }
    return coletores == 1;
  })) << coletores
      << " coletores";
  parar_coletor(*app);
  terminado();
}

TEST_F(Supervisor, FilhoQueFechaASaidaContinuaMatavel) {
  conectar();
  cenario({{"fechar_saida", true}, {"ficar", true}});
  iniciar();
  avancar(400ms);
  ligado(1);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(com_situacao([](Situacao& s) { return s.filho_coletor.has_value(); }));
  parar_coletor(*app);
  terminado();
  EXPECT_NE(log().find("o coletor saiu (código None)\n"), std::string::npos);
}

TEST_F(Supervisor, FilhoQueChegaDepoisDeUmaPausaSaidaOuReligarEMortoEColhido) {
  for (auto marcar :
       {+[](Situacao& s) { s.estado.pausado = true; }, +[](Situacao& s) { s.saindo = true; },
        +[](Situacao& s) { s.reiniciar_ja = true; }}) {
    auto f = iniciar_filho({"/bin/sleep", {"100"}, std::nullopt, {}});
    ASSERT_TRUE(f.ok()) << f.erro();
    pid_t pid = f->filho.pid();
    com_situacao([&](Situacao& s) { return marcar(s), 0; });
    EXPECT_FALSE(guardar_filho_coletor(*app, f.valor(), "k", "https://c"));
    // Killed and reaped: the pid is no longer ours to wait for.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(com_situacao([](Situacao& s) { return s.filho_coletor.has_value(); }));
    EXPECT_TRUE(chave().empty());
    com_situacao([](Situacao& s) { return s.estado.pausado = s.saindo = s.reiniciar_ja = false; });
  }
  auto f = iniciar_filho({"/bin/sleep", {"100"}, std::nullopt, {}});
  ASSERT_TRUE(f.ok());
  EXPECT_TRUE(guardar_filho_coletor(*app, f.valor(), "k", "https://c"));
  EXPECT_EQ(chave(), "k");
  EXPECT_EQ(ler_estado(*app).central, "https://c");
  parar_coletor(*app);
  std::optional<Filho> filho;
  com_situacao([&](Situacao& s) { return filho.swap(s.filho_coletor), 0; });
  EXPECT_EQ(filho->esperar(), std::nullopt);
}

TEST(BinarioDoColetor, FicaAoLadoDoExecutavelEPortaPadrao) {
  plataforma::PlataformaTeste p;
  App com(p, Opcoes{VANTORA_APP_EXE});
  EXPECT_EQ(binario_do_coletor(com), fs::path(VANTORA_COLETOR_EXE));
  App sem(p, Opcoes{"/nao/existe/vantora"});
  EXPECT_FALSE(binario_do_coletor(sem));
  EXPECT_EQ(porta_ou_padrao(std::nullopt), "4747");
  EXPECT_EQ(porta_ou_padrao("5000"), "5000");
}

}  // namespace
}  // namespace vantora
