// What the menu's items do: pause and resume, toggles, dashboard, leave confirmation, modes.
#include <signal.h>
#include <sys/wait.h>

#include "ajuda.hpp"
#include "nucleo/acoes.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/log.hpp"
#include "nucleo/menu.hpp"
#include "nucleo/telas.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using teste::escrever_arquivo;
using teste::ler_arquivo;

// Midnight UTC of a day in 2027, in milliseconds.
constexpr std::int64_t MEIA_NOITE_UTC = 1'799'971'200'000;

// Drives the menu's handlers (tratar_item_menu, pausar_coletor, endereco_painel, ao_clicar_menu,
// mostrar_aviso) against the fixture's app and platform, then checks the shared situation, the
// platform's records and the log file. SetUp gives every test the same tray. The helpers set the
// wall clock, app.json's central, the machine id and the status's prédios, each under the lock
// that guards that piece of state, so they line up with the threads the handlers start. Results
// are read back through the same locks: copia snapshots the situation, while menus and abertos
// read what the platform counted and opened.
class Acoes : public teste::ComAppELog {
 protected:
  // Resets the tray to the bare name with empty texts and zero, so a test's first
  // atualizar_bandeja compares against a known tray whatever an earlier test left.
  void SetUp() override {
    std::lock_guard t(app->shared.bandeja_trava);
    app->shared.bandeja = Bandeja{"vantora", "", "", 0};
  }
  // Sets the wall clock so that the local time of day is h:m:s (plus ms) at the given offset.
  void hora(std::int32_t fuso, int h, int m, int s, int ms = 0) {
    std::lock_guard t(plataforma->trava);
    plataforma->fuso = fuso;
    // Local time is UTC plus the offset, so UTC is local minus offset. Example: fuso -10800 and
    // 5:59:59.999 give (21599 + 10800) s = 32399 s plus 999 ms past midnight UTC, that is
    // 8:59:59.999 UTC.
    plataforma->parede_ms =
        MEIA_NOITE_UTC + (static_cast<std::int64_t>(h * 3600 + m * 60 + s) - fuso) * 1000 + ms;
  }
  // Copies only the three fields the pause tests check, so assertions run after the lock is
  // released.
  Situacao copia() {
    std::lock_guard t(app->shared.situacao_trava);
    auto& s = app->shared.situacao;
    Situacao c;
    c.estado = s.estado;
    c.pausa_ate = s.pausa_ate;
    c.reiniciar_ja = s.reiniciar_ja;
    return c;
  }
  std::size_t menus() {
    std::lock_guard t(plataforma->trava);
    return plataforma->menus_definidos;
  }
  std::vector<std::string> abertos() {
    std::lock_guard t(plataforma->trava);
    return plataforma->abertos;
  }
  // The central is pasted raw into the JSON text, so it must hold no quote or backslash.
  void central(const std::string& c) {
    escrever_arquivo(home / ".vantora" / "app.json", R"({"central":")" + c + R"("})");
  }
  // nullopt leaves the status with no machine id.
  void maquina(std::optional<std::string> id) {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.estado.maquinaId = std::move(id);
  }
  // What the menu reads of a prédio of the status; the rest stays empty.
  struct Predio {
    std::string id{};
    std::optional<std::string> predio{}, maquina{};
    std::string modo{};
  };
  // The status's prédios, as the collector reported them.
  void predios(const std::vector<Predio>& lista) {
    std::lock_guard t(app->shared.situacao_trava);
    auto& p = app->shared.situacao.estado.predios;
    p.clear();
    for (const auto& d : lista) {
      auto& e = p.emplace_back();
      e.id = d.id;
      e.predio = d.predio;
      e.maquina = d.maquina;
      e.modo = d.modo;
    }
  }
};

// "amanha" ends at the next local 6:00 and labels it "amanhã" only when that is tomorrow: 23:00
// waits 7 h (25200 s), and 12:00 at +5:30 waits 18 h (64800 s). "1h" adds 3600 s and shows local
// HH:MM, so 23:30 becomes "00:30". "sempre" leaves both the label and the end empty.
TEST_F(Acoes, PausaAteAmanhaPorUmaHoraEAteRetomar) {
  struct Caso {
    std::int32_t fuso;
    int h, m, s, ms;
    const char* tipo;
    std::optional<std::string> ate;
    std::int64_t espera;
  } casos[] = {
      {-3 * 3600, 5, 59, 59, 999, "amanha", "6:00", 1},
      {-3 * 3600, 6, 0, 0, 0, "amanha", "amanhã, 6:00", 86'400},
      {-3 * 3600, 23, 0, 0, 0, "amanha", "amanhã, 6:00", 25'200},
      {0, 0, 0, 0, 0, "amanha", "6:00", 21'600},
      {5 * 3600 + 1800, 12, 0, 0, 0, "amanha", "amanhã, 6:00", 64'800},
      {-3 * 3600, 14, 37, 20, 0, "1h", "15:37", 3'600},
      {0, 23, 30, 59, 0, "1h", "00:30", 3'600},
      {9 * 3600, 0, 5, 0, 0, "1h", "01:05", 3'600},
      {-3 * 3600, 5, 0, 0, 0, "sempre", std::nullopt, 0},
  };
  // Each case sets its own time of day; the one-second advance after it keeps cases from sharing
  // the same instant.
  for (const auto& c : casos) {
    hora(c.fuso, c.h, c.m, c.s, c.ms);
    auto agora = plataforma->agora_com_sono();
    pausar_coletor(*app, c.tipo);
    auto s = copia();
    EXPECT_TRUE(s.estado.pausado);
    EXPECT_EQ(s.estado.pausadoAte, c.ate) << c.tipo << " " << c.h << ":" << c.m;
    if (c.ate) {
      EXPECT_EQ(s.pausa_ate, agora + std::chrono::seconds(c.espera)) << c.tipo << " " << c.h;
    } else {
      EXPECT_EQ(s.pausa_ate, std::nullopt);
    }
    plataforma->avancar(std::chrono::seconds(1));
  }
}

// A stand-in for the collector child: killed only by a signal.
Filho filho_dormindo() {
  // A 30-second sleep outlives the test's steps, so if esperar reports no exit code, a signal from
  // the handler ended it.
  auto f = iniciar_filho({"/bin/sleep", {"30"}, std::nullopt, {}});
  if (!f) throw std::runtime_error(f.erro());
  return std::move(f.valor().filho);
}

// The child is moved out of the situation after the pause so the test can wait on it without
// holding the lock.
TEST_F(Acoes, PausaMataOFilhoERetomarPedeOutro) {
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.filho_coletor = filho_dormindo();
  }
  tratar_item_menu(*app, "pausa-sempre");
  Filho morto = [&] {
    std::lock_guard t(app->shared.situacao_trava);
    return std::move(*app->shared.situacao.filho_coletor);
  }();
  EXPECT_EQ(morto.esperar(), std::nullopt);  // ended by the signal

  // A timed pause kills too; "retomar" then asks the supervisor for a start and kills nothing.
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.filho_coletor = filho_dormindo();
    // An error already in the status, which "retromar" must leave as it is.
    app->shared.situacao.estado.erro = "continua";
  }
  tratar_item_menu(*app, "pausa-1h");
  {
    std::lock_guard t(app->shared.situacao_trava);
    EXPECT_EQ(app->shared.situacao.filho_coletor->esperar(), std::nullopt);
    app->shared.situacao.filho_coletor = filho_dormindo();
  }
  // Resuming asks for a restart through reiniciar_ja instead of killing: the child placed just
  // before must still be running.
  tratar_item_menu(*app, "retomar");
  auto s = copia();
  EXPECT_FALSE(s.estado.pausado);
  EXPECT_EQ(s.estado.pausadoAte, std::nullopt);
  EXPECT_EQ(s.pausa_ate, std::nullopt);
  EXPECT_TRUE(s.reiniciar_ja);
  EXPECT_EQ(s.estado.erro, "continua");
  Filho vivo = [&] {
    std::lock_guard t(app->shared.situacao_trava);
    return std::move(*app->shared.situacao.filho_coletor);
  }();
  int status = 0;
  // WNOHANG returns 0 only while the child lives. It is then killed and reaped so no process
  // outlives the test.
  EXPECT_EQ(::waitpid(vivo.pid(), &status, WNOHANG), 0);  // still running
  (void)vivo.matar();
  vivo.esperar();
}

// menus counts menu definitions. A second tray update with nothing changed defines none, and each
// "inicio" toggle defines exactly one.
TEST_F(Acoes, InicioComOComputadorAlternaEReconstroiOMenu) {
  atualizar_bandeja(*app);
  auto antes = menus();
  atualizar_bandeja(*app);
  ASSERT_EQ(menus(), antes);  // nothing changed: no rebuild

  tratar_item_menu(*app, "inicio");
  EXPECT_TRUE(plataforma->inicio);
  EXPECT_EQ(menus(), antes + 1);
  tratar_item_menu(*app, "inicio");
  EXPECT_FALSE(plataforma->inicio);
  // A failed question counts as off: turn it on.
  plataforma->inicio = true;
  plataforma->falhar("inicio_ligado", "sem resposta");
  tratar_item_menu(*app, "inicio");
  EXPECT_TRUE(plataforma->inicio);
  plataforma->nao_falhar("inicio_ligado");
  // An error of the plug-in is dropped and the menu still follows.
  plataforma->falhar("definir_inicio", "não deu");
  auto n = menus();
  tratar_item_menu(*app, "inicio");
  EXPECT_EQ(menus(), n + 1);
}

// An empty marker file means notices are off; each click creates or deletes it.
TEST_F(Acoes, AvisosCriaEApagaOArquivoDeMarca) {
  fs::path marca = home / ".vantora" / "avisos-desligados";
  tratar_item_menu(*app, "avisos");
  ASSERT_TRUE(fs::exists(marca));
  EXPECT_EQ(fs::file_size(marca), 0u);
  EXPECT_FALSE(avisos_ligados());
  tratar_item_menu(*app, "avisos");
  EXPECT_FALSE(fs::exists(marca));
  EXPECT_TRUE(avisos_ligados());

  // The folder cannot be made (a file is in the way): notices stay on, the menu still follows.
  fs::remove_all(home / ".vantora");
  escrever_arquivo(home / ".vantora", "");
  auto n = menus();
  tratar_item_menu(*app, "avisos");
  EXPECT_TRUE(avisos_ligados());
  EXPECT_EQ(menus(), n + 1);
}

// Only an id of exactly eight hex digits, in either case, is added as aqui. Seven digits, a 'g',
// nine digits or a non-ASCII letter leave it out. An extra parameter comes first, joined by &.
TEST_F(Acoes, EnderecoDoPainel) {
  struct Caso {
    std::optional<std::string> maquina;
    std::string parametro, esperado;
  } casos[] = {
      {std::nullopt, "", "https://c.exemplo"},
      {"0123abcd", "", "https://c.exemplo/?aqui=0123abcd"},
      {"0123ABCD", "s=k", "https://c.exemplo/?s=k&aqui=0123ABCD"},
      {"0123abc", "", "https://c.exemplo"},
      {"0123abcg", "s=k", "https://c.exemplo/?s=k"},
      {"0123abcd0", "", "https://c.exemplo"},
      {"0123ábc", "", "https://c.exemplo"},
  };
  central("https://c.exemplo");
  for (const auto& c : casos) {
    maquina(c.maquina);
    EXPECT_EQ(endereco_painel(*app, c.parametro), c.esperado) << c.maquina.value_or("-");
  }
  // Without app.json: the built-in central.
  fs::remove(home / ".vantora" / "app.json");
  maquina(std::nullopt);
  EXPECT_EQ(endereco_painel(*app, ""), CENTRAL_PADRAO);
}

// An "s:" item becomes s=<machine id>:<session>, each percent-encoded. An invalid machine id still
// goes into s but is never added as aqui. With no machine id and an empty session, s stays empty.
TEST_F(Acoes, PainelESessaoAbremSoEnderecosDeCentral) {
  central("https://c.exemplo");
  maquina("0123abcd");
  tratar_item_menu(*app, "painel");
  // The session id and the machine id come from outside: percent-encoded in the address.
  tratar_item_menu(*app, "s:a&b#c d");
  maquina("../x?y");
  tratar_item_menu(*app, "s:sessao-1");
  maquina(std::nullopt);
  tratar_item_menu(*app, "s:");
  EXPECT_EQ(abertos(), (std::vector<std::string>{
                           "https://c.exemplo/?aqui=0123abcd",
                           "https://c.exemplo/?s=0123abcd:a%26b%23c%20d&aqui=0123abcd",
                           "https://c.exemplo/?s=..%2Fx%3Fy:sessao-1",
                           "https://c.exemplo/?s=",
                       }));

  // A central that is not an http(s) address of a central never reaches the opener.
  for (const char* ruim : {"javascript:alert(1)", "file:///etc/passwd", "http://exemplo.com",
                           "https://", "http://localhost.exemplo.com"}) {
    central(ruim);
    tratar_item_menu(*app, "painel");
    tratar_item_menu(*app, "s:x");
  }
  EXPECT_EQ(abertos().size(), 4u) << abertos().back();
  central("http://localhost:8080");
  tratar_item_menu(*app, "painel");
  EXPECT_EQ(abertos().back(), "http://localhost:8080");

  // The log is a local file: opened as it is.
  tratar_item_menu(*app, "log");
  // The log file path is opened as it is, not checked as a central.
  EXPECT_EQ(abertos().back(), arquivo_log().string());
}

// The confirmation names the prédio by its name, then its machine, then "Esse prédio" for one with
// neither, an unknown id or an empty id. "sair-predio" alone gets the generic text.
TEST_F(Acoes, ConfirmacaoDeSairDoPredio) {
  predios({{.id = "aaaa0000", .predio = "Casa", .maquina = "mac"},
           {.id = "bbbb1111", .maquina = "notebook"},
           {.id = "cccc2222"}});
  const std::string resto =
      " deixa de ver as sessões deste computador e o token dele é revogado na central. Os outros "
      "prédios continuam.";
  struct Caso {
    std::string item, texto;
  } casos[] = {
      {"sair-predio",
       "O prédio deixa de ver as sessões deste computador e o token dele é revogado na central. "
       "Para voltar, entre de novo."},
      {"sair:aaaa0000", "Casa" + resto},
      {"sair:bbbb1111", "notebook" + resto},
      {"sair:cccc2222", "Esse prédio" + resto},
      {"sair:zzzz9999", "Esse prédio" + resto},
      {"sair:", "Esse prédio" + resto},
  };
  for (const auto& c : casos) tratar_item_menu(*app, c.item);
  std::lock_guard t(plataforma->trava);
  ASSERT_EQ(plataforma->confirmacoes.size(), std::size(casos));
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    const auto& k = plataforma->confirmacoes[i];
    EXPECT_EQ(k.titulo, "Sair do prédio?");
    EXPECT_EQ(k.texto, casos[i].texto) << casos[i].item;
    EXPECT_EQ(k.sim, "Sair do prédio");
    EXPECT_EQ(k.nao, "Cancelar");
  }
  // Either answer is taken without blocking the dialog's thread.
  plataforma->confirmacoes[0].resposta(false);
  plataforma->confirmacoes[5].resposta(true);
}

// "modo:<mode>" sets the global mode and "modo:<id>:<mode>" sets one prédio's. Splitting at the
// first colon turns "on:x" into an unknown mode, and "Auto" is unknown because case counts. Each
// unknown mode shows and logs "modo desconhecido" and writes nothing to the collector's registry.
TEST_F(Acoes, ModoDeAprovacaoPeloMenu) {
  predios({{.id = "aaaa0000", .modo = "auto"}});
  tratar_item_menu(*app, "modo:on");
  EXPECT_EQ(ler_estado(*app).modo, "on");
  tratar_item_menu(*app, "modo:aaaa0000:off");
  EXPECT_EQ(ler_estado(*app).predios[0].modo, "off");
  // Two colons: the prédio is before the first, the mode is all the rest.
  tratar_item_menu(*app, "modo:aaaa0000:on:x");
  tratar_item_menu(*app, "modo:Auto");
  EXPECT_EQ(ler_arquivo(home / "coletor-registro.jsonl").find("on:x"), std::string::npos);
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->mensagens,
            (std::vector<std::pair<std::string, std::string>>{{"Vantora", "modo desconhecido"},
                                                              {"Vantora", "modo desconhecido"}}));
  EXPECT_EQ(ler_arquivo(arquivo_log()),
            "app: aprovação Sempre pelo Vantora\napp: conectando\napp: aprovação Só no computador\n"
            "app: modo desconhecido\napp: modo desconhecido\n");
}

// The window opens on another thread, so the test waits until the platform records it, then clears
// it for the next item.
TEST_F(Acoes, JanelasSairEIdsSemAcao) {
  struct Caso {
    std::string item, endereco;
  } casos[] = {{"configurar", "configurar.html#passos"},
               {"pastas-mac", "configurar.html#passos"},
               {"detalhes", "configurar.html#detalhes"},
               {"adicionar-predio", "configurar.html#pastas"}};
  for (const auto& c : casos) {
    tratar_item_menu(*app, c.item);
    ASSERT_TRUE(plataforma->esperar_ate([&] {
      std::lock_guard t(plataforma->trava);
      return plataforma->janelas.count("configurar") > 0;
    }));
    std::lock_guard t(plataforma->trava);
    EXPECT_EQ(plataforma->janelas["configurar"].endereco, c.endereco);
    plataforma->janelas.clear();
  }

  std::size_t chamadas = [&] {
    std::lock_guard t(plataforma->trava);
    return plataforma->chamadas.size();
  }();
  // None of these ids, empty or near-misses of real ones, adds a platform call or pauses the
  // collector.
  for (const char* nada : {"", "a", "cabeca", "predio:aaaa0000", "p:req-1", "pedem", "versao",
                           "plano", "modo", "pausar", "sair-de", "Sair", "log "}) {
    tratar_item_menu(*app, nada);
  }
  {
    std::lock_guard t(plataforma->trava);
    EXPECT_EQ(plataforma->chamadas.size(), chamadas);
  }
  EXPECT_FALSE(ler_estado(*app).pausado);

  // Leaving is recorded as "sair 0".
  tratar_item_menu(*app, "sair");
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->chamadas.back(), "sair 0");
}

// Each click has a thread of its own; quick clicks on a switch all count, none lost to another
// click's read of the setting.
TEST_F(Acoes, CadaCliqueNumaThreadENenhumaAlternanciaSePerde) {
  // Each click starts a thread; waiting until none is alive makes all 40 toggles count. An even
  // number of toggles leaves the switch where it began.
  for (int i = 0; i < 40; ++i) ao_clicar_menu(*app, "inicio");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->threads_vivas() == 0; }));
  std::lock_guard t(plataforma->trava);
  EXPECT_FALSE(plataforma->inicio);  // switched 40 times
}

// With no text, nothing is logged or shown; with a text, it is logged with the "app: " prefix and
// shown under the name "Vantora".
TEST_F(Acoes, AvisoRegistraEMostra) {
  mostrar_aviso(*app, std::nullopt);
  mostrar_aviso(*app, "algo deu errado");
  EXPECT_EQ(ler_arquivo(arquivo_log()), "app: algo deu errado\n");
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->mensagens,
            (std::vector<std::pair<std::string, std::string>>{{"Vantora", "algo deu errado"}}));
}

}  // namespace
}  // namespace vantora
