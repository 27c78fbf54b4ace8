// The account sign-in: the pairing child's lines, the token's two destinations, and the slot of
// the running child.
#include "nucleo/pareamento.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <sstream>

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/conexao.hpp"
#include "nucleo/log.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using teste::escrever_arquivo;
using teste::ler_arquivo;

constexpr const char* CENTRAL = "https://central.vantora.com.br";
const std::string TOKEN_A = "vt_0123abcd_AAAAAAAAAAAAAAAAAAAAAAAA";
const std::string TOKEN_B = "vt_89abcdef_BBBBBBBBBBBBBBBBBBBBBBBB";

class Pareamento : public teste::ComAppELog {
 protected:
  // No pairing child may outlive the test: its sign-in thread would keep the platform waiting.
  void TearDown() override { parar_pareamento(); }

  // Runs a sign-in thread's body on this thread over a pipe that carries `bytes`.
  void ler(const std::string& bytes, std::optional<Adicionar> adicionar = std::nullopt) {
    int f[2];
    ASSERT_EQ(::pipe2(f, O_CLOEXEC), 0);
    Descritor leitura(f[0]), escrita(f[1]);
    ASSERT_FALSE(escrever_tudo(escrita.fd(), bytes));
    escrita.fechar();
    // Run number 0 is never in the slot: the slot is left alone.
    acompanhar_pareamento({app.get(), CENTRAL, std::move(adicionar), std::move(leitura),
                           Descritor(), 0, cancelamentos_de_entrada()});
  }
  std::vector<std::string> eventos() {
    std::lock_guard t(plataforma->trava);
    std::vector<std::string> r;
    for (const auto& [nome, texto] : plataforma->eventos)
      if (nome == "pareamento") r.push_back(texto);
    return r;
  }
  std::vector<std::string> abertos() {
    std::lock_guard t(plataforma->trava);
    return plataforma->abertos;
  }
  std::optional<std::string> cofre(const std::string& conta) {
    std::lock_guard t(plataforma->trava);
    auto it = plataforma->cofre.find({SERVICO_COFRE, conta});
    if (it == plataforma->cofre.end()) return std::nullopt;
    return it->second;
  }
  bool reiniciar_ja() {
    std::lock_guard t(app->shared.situacao_trava);
    return app->shared.situacao.reiniciar_ja;
  }
  std::string log() { return ler_arquivo(arquivo_log()); }
  // A first prédio already linked: app.json, its token in the default entry, its folders.
  void primeiro_predio() {
    escrever_arquivo(home / ".vantora" / "app.json", R"({"central":"https://primeiro.example"})");
    std::lock_guard t(plataforma->trava);
    plataforma->cofre[{SERVICO_COFRE, conta_cofre()}] = TOKEN_A;
  }
  static std::string token_json(const std::string& token, const std::string& resto = "") {
    return R"({"token":")" + token + "\"" + resto + "}\n";
  }
};

// The copies of a settings file kept beside it.
std::vector<fs::path> copias_guardadas(const fs::path& arquivo) {
  std::vector<fs::path> r;
  for (const auto& e : fs::directory_iterator(arquivo.parent_path()))
    if (e.path().filename().string().starts_with(arquivo.filename().string() + ".ilegivel-"))
      r.push_back(e.path());
  return r;
}

std::string codigo(const std::string& c, const std::string& url) {
  return json({{"codigo", c}, {"url", url}}).dump();
}
std::string erro(const std::string& e) {
  return json({{"erro", e}}).dump();
}

TEST_F(Pareamento, CodigoAbreNoNavegadorSoAsPaginasDaPropriaCentral) {
  const std::string c = CENTRAL;
  struct Caso {
    std::string url_json;  // the "url" member as it appears in the line, or "" for none
    std::string url;       // what the event carries
    bool aberta;
  } casos[] = {
      {"\"" + c + "/parear?codigo=K\"", c + "/parear?codigo=K", true},
      {"\"" + c + "/\"", c + "/", true},
      {"\"" + c + "\"", c, false},
      {"\"" + c + ".mal.example/parear\"", c + ".mal.example/parear", false},
      {"\"http://central.vantora.com.br/parear\"", "http://central.vantora.com.br/parear", false},
      {"\"javascript:alert(1)\"", "javascript:alert(1)", false},
      {"5", "", false},
      {"", "", false},
  };
  std::string linhas;
  std::vector<std::string> esperados, abrir;
  for (std::size_t i = 0; i < std::size(casos); ++i) {
    const auto& k = casos[i];
    std::string cod = "K";
    cod += std::to_string(i);
    linhas +=
        R"({"code":")" + cod + "\"" + (k.url_json.empty() ? "" : ",\"url\":" + k.url_json) + "}\n";
    esperados.push_back(codigo(cod, k.url));
    if (k.aberta) abrir.push_back(k.url);
  }
  ler(linhas);
  EXPECT_EQ(eventos(), esperados);
  EXPECT_EQ(abertos(), abrir);
}

TEST_F(Pareamento, LinhasSemUsoSaoPuladasEALeituraSegue) {
  plataforma->falhar("abrir", "sem navegador");  // a failing opener changes nothing either
  ler("texto solto\n"
      "[1,2]\n"
      "{\"outra\":1}\n"
      "\n"
      "{\"code\":7}\n"
      "{\"error\":\"A central recusou.\"}\r\n"
      "{\"code\":7,\"token\":\"vt_mal\"}\n"
      // Both keys: a code line only, the token is not stored.
      "{\"code\":\"Z\",\"url\":\"https://central.vantora.com.br/p\",\"token\":\"" +
      TOKEN_A +
      "\"}\n"
      "{\"error\":5}\n"
      "{\"error\":\"sem fim de linha\"}");
  EXPECT_EQ(eventos(), (std::vector<std::string>{erro("A central recusou."), erro(TOKEN_INESPERADO),
                                                 codigo("Z", "https://central.vantora.com.br/p"),
                                                 erro("sem fim de linha")}));
  EXPECT_FALSE(cofre(conta_cofre()));
  EXPECT_FALSE(fs::exists(arquivo_app()));
  EXPECT_EQ(log(),
            "app: entrar com a conta: A central recusou.\n"
            "app: entrar com a conta: sem fim de linha\n");
}

TEST_F(Pareamento, TextoQueNaoEUtf8EncerraALeitura) {
  ler("{\"code\":\"A\"}\n{\"code\":\"\xff\"}\n{\"code\":\"B\"}\n");
  EXPECT_EQ(eventos(), std::vector<std::string>{codigo("A", "")});
}

TEST_F(Pareamento, PrimeiroLoginGuardaOTokenEApontaAppJsonParaACentral) {
  escrever_arquivo(home / ".vantora" / "app.json",
                   R"({"central":"https://velha.example","configurado":true,"hookPort":"5000"})");
  // A token holding a line break is refused and a later good one is still taken; the names pass as
  // sent.
  ler(token_json(TOKEN_A + R"(\n)") + token_json(TOKEN_A) +
      token_json(TOKEN_A, R"(,"machineName":{"a":1},"orgName":5)"));
  EXPECT_EQ(eventos(), (std::vector<std::string>{
                           erro(TOKEN_INESPERADO),
                           R"({"maquina":null,"ok":true,"predio":null})",
                           R"({"maquina":{"a":1},"ok":true,"predio":5})",
                       }));
  EXPECT_EQ(cofre(conta_cofre()), TOKEN_A);
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://central.vantora.com.br","configurado":true,"hookPort":"5000"})");
  EXPECT_TRUE(reiniciar_ja());
  EXPECT_EQ(log(), "app: conectado pela conta\napp: conectado pela conta\n");
}

TEST_F(Pareamento, PrimeiroLoginQueOCofreRecusaSoAvisa) {
  plataforma->falhar("cofre_gravar", "negado");
  ler(token_json(TOKEN_A));
  EXPECT_EQ(eventos(), std::vector<std::string>{erro(
                           "Não consegui guardar o token no cofre de senhas do sistema: negado")});
  EXPECT_FALSE(fs::exists(arquivo_app()));
  EXPECT_FALSE(reiniciar_ja());
  // The keychain's own failure is in the log (and its answer to the look that finds nothing to
  // put back); no sign-in is.
  EXPECT_EQ(log(), "cofre de senhas: negado\ncofre de senhas: respondeu de novo\n");
}

TEST_F(Pareamento, OutroPredioGanhaEntradaPropriaELigacao) {
  primeiro_predio();
  ASSERT_FALSE(gravar_arquivo_pastas({"/casa/a"}));
  ler(token_json(TOKEN_B, R"(,"orgName":"Prédio B")"), Adicionar{{"/casa/a"}, {"/casa/b"}});
  EXPECT_EQ(eventos(),
            std::vector<std::string>{R"({"maquina":null,"ok":true,"predio":"Prédio B"})"});
  EXPECT_EQ(cofre(conta_cofre_predio("89abcdef")), TOKEN_B);
  EXPECT_EQ(cofre(conta_cofre()), TOKEN_A);
  EXPECT_EQ(ler_ligacoes(), (std::vector<Ligacao>{
                                {"0123abcd", "https://primeiro.example", {"/casa/a"}},
                                {"89abcdef", CENTRAL, {"/casa/b"}},
                            }));
  EXPECT_FALSE(fs::exists(arquivo_pastas()));
  EXPECT_TRUE(reiniciar_ja());
  EXPECT_EQ(log(), "app: mais um prédio neste computador\napp: conectado pela conta\n");
}

TEST_F(Pareamento, OutroPredioJaLigadoNaoGravaNada) {
  primeiro_predio();
  ler(token_json("vt_0123abcd_CCCCCCCCCCCCCCCCCCCCCCCC"), Adicionar{{"/casa/a"}, {"/casa/b"}});
  EXPECT_EQ(eventos(), std::vector<std::string>{erro("Este computador já está nesse prédio.")});
  EXPECT_FALSE(cofre(conta_cofre_predio("0123abcd")));
  EXPECT_FALSE(fs::exists(arquivo_ligacoes()));
  EXPECT_FALSE(reiniciar_ja());
}

TEST_F(Pareamento, OutroPredioQueOCofreRecusa) {
  primeiro_predio();
  plataforma->falhar("cofre_gravar", "negado");
  ler(token_json(TOKEN_B), Adicionar{{"/casa/a"}, {"/casa/b"}});
  EXPECT_EQ(eventos(), std::vector<std::string>{erro(
                           "Não consegui guardar o token no cofre de senhas do sistema: negado")});
  EXPECT_FALSE(fs::exists(arquivo_ligacoes()));
}

// The links cannot be written (a folder where the file goes): the prédio's own keychain entry is
// as it was before the sign-in (none, or what an earlier one left there), pastas.json stays, and
// the collector is not restarted.
TEST_F(Pareamento, OutroPredioQueNaoSeGravaDeixaOCofreEOsArquivosComoEstavam) {
  for (std::optional<std::string> antes :
       {std::optional<std::string>(), std::optional<std::string>("sobra")}) {
    SCOPED_TRACE(antes.value_or("sem entrada"));
    fs::remove_all(home / ".vantora");
    {
      std::lock_guard t(plataforma->trava);
      plataforma->eventos.clear();
      plataforma->cofre.clear();
      if (antes) plataforma->cofre[{SERVICO_COFRE, conta_cofre_predio("89abcdef")}] = *antes;
    }
    primeiro_predio();
    ASSERT_FALSE(gravar_arquivo_pastas({"/casa/a"}));
    const std::string pastas = ler_arquivo(arquivo_pastas());
    fs::create_directories(arquivo_ligacoes());
    ler(token_json(TOKEN_B), Adicionar{{"/casa/a"}, {"/casa/b"}});
    auto ev = eventos();
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(json::parse(ev[0])["erro"],
              "Não consegui gravar ligacoes.json: " + arquivo_ligacoes().string() +
                  " é uma pasta, não um arquivo: não gravo por cima dela.")
        << ev[0];
    EXPECT_EQ(cofre(conta_cofre_predio("89abcdef")), antes);
    EXPECT_EQ(cofre(conta_cofre()), TOKEN_A);
    EXPECT_EQ(ler_arquivo(arquivo_pastas()), pastas);
    EXPECT_TRUE(fs::is_directory(arquivo_ligacoes()));
    EXPECT_FALSE(reiniciar_ja());
  }
}

// A pastas.json that does not read, when a second prédio comes: the first prédio takes the
// folders the page gave, and the file, which a link now stands for, is kept beside itself
// before it goes.
TEST_F(Pareamento, OutroPredioGuardaOPastasJsonIlegivelAntesDeApagar) {
  primeiro_predio();
  const std::string cortado = R"({"pastas":["/casa/a")";
  escrever_arquivo(arquivo_pastas(), cortado);
  ler(token_json(TOKEN_B), Adicionar{{"/casa/x"}, {"/casa/b"}});
  EXPECT_EQ(eventos(), std::vector<std::string>{R"({"maquina":null,"ok":true,"predio":null})"});
  EXPECT_EQ(ler_ligacoes(), (std::vector<Ligacao>{
                                {"0123abcd", "https://primeiro.example", {"/casa/x"}},
                                {"89abcdef", CENTRAL, {"/casa/b"}},
                            }));
  EXPECT_FALSE(fs::exists(arquivo_pastas()));
  auto guardados = copias_guardadas(arquivo_pastas());
  ASSERT_EQ(guardados.size(), 1u);
  EXPECT_EQ(ler_arquivo(guardados[0]), cortado);
  EXPECT_EQ(log(), "ajustes: " + arquivo_pastas().string() +
                       " vale como ausente: acaba no meio do JSON (cortado?)\najustes: " +
                       arquivo_pastas().string() +
                       " não era legível (acaba no meio do JSON (cortado?)); guardado como " +
                       guardados[0].string() +
                       " antes de apagá-lo\napp: mais um prédio neste computador\napp: conectado "
                       "pela conta\n");
}

// Two prédios linked, and ligacoes.json cut to two thirds, as a crash or a full disk leaves it:
// it reads as no list, so adding a third prédio builds the list anew from the first one. Before
// that list is written over the cut file, the cut file is kept beside it, byte for byte and as
// private, and the log names both files and the fault.
TEST_F(Pareamento, TerceiroPredioSobreLigacoesCortadasGuardaOArquivoAntigo) {
  primeiro_predio();
  {
    std::lock_guard t(plataforma->trava);
    plataforma->cofre[{SERVICO_COFRE, conta_cofre_predio("89abcdef")}] = TOKEN_B;
  }
  ASSERT_FALSE(gravar_ligacoes({{"0123abcd", "https://primeiro.example", {"/pasta/a"}},
                                {"89abcdef", CENTRAL, {"/pasta/b"}}}));
  const std::string inteiro = ler_arquivo(arquivo_ligacoes());
  const std::string cortado = inteiro.substr(0, inteiro.size() * 2 / 3);
  ASSERT_EQ(::truncate(arquivo_ligacoes().c_str(), static_cast<off_t>(cortado.size())), 0);
  ASSERT_EQ(ler_arquivo(arquivo_ligacoes()), cortado);
  const std::string lido = "ajustes: " + arquivo_ligacoes().string() +
                           " vale como ausente: acaba no meio do JSON (cortado?)";

  const std::string TOKEN_C = "vt_fedcba98_CCCCCCCCCCCCCCCCCCCCCCCC";
  ler(token_json(TOKEN_C), Adicionar{{"/pasta/a"}, {"/pasta/c"}});
  EXPECT_EQ(eventos(), std::vector<std::string>{R"({"maquina":null,"ok":true,"predio":null})"});
  EXPECT_EQ(ler_ligacoes(), (std::vector<Ligacao>{
                                {"0123abcd", "https://primeiro.example", {"/pasta/a"}},
                                {"fedcba98", CENTRAL, {"/pasta/c"}},
                            }));
  auto guardados = copias_guardadas(arquivo_ligacoes());
  ASSERT_EQ(guardados.size(), 1u);
  EXPECT_EQ(ler_arquivo(guardados[0]), cortado);
  struct stat st {};
  ASSERT_EQ(::stat(guardados[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(log(), lido + "\najustes: " + arquivo_ligacoes().string() +
                       " não era legível (acaba no meio do JSON (cortado?)); guardado como " +
                       guardados[0].string() +
                       " antes de gravar o novo\napp: mais um prédio neste computador\napp: "
                       "conectado pela conta\n");
}

// Whether a thread of this process sleeps in poll: the sign-in reader watching its child's end.
bool thread_esperando_filho() {
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    if (ler_arquivo(t.path() / "wchan").find("poll") != std::string::npos) return true;
  }
  return false;
}

// A child that closes its output and lives on: its reader waits for its end with the child still
// in the slot, so a cancel (or a new sign-in) ends it and frees the reader. Such children never
// hold the sign-in readers for good.
TEST_F(Pareamento, FilhoQueFechaASaidaEFicaEEncerradoPeloCancelar) {
  ComandoFilho c;
  c.programa = "/bin/sh";
  c.argumentos = {"-c", "exec >/dev/null; exec sleep 60"};
  c.entrada_nula = true;
  c.erro_nulo = true;
  auto f = iniciar_filho(c);
  ASSERT_TRUE(f) << f.erro();
  const pid_t pid = f.valor().filho.pid();
  auto fim = f.valor().filho.vigiar_fim();
  ASSERT_TRUE(fim) << fim.erro();
  const std::uint64_t geracao = GERACAO_PAREANDO().fetch_add(1) + 1;
  {
    auto& slot = COLETOR_PAREANDO();
    std::lock_guard t(slot.trava);
    slot.geracao = geracao;
    slot.filho.emplace(std::move(f.valor().filho));
  }
  auto saida = std::make_shared<Descritor>(std::move(f.valor().saida));
  auto vigia = std::make_shared<Descritor>(std::move(fim).valor());
  ASSERT_EQ(app->leitura_entrada.por([this, saida, vigia, geracao] {
    acompanhar_pareamento({app.get(), CENTRAL, std::nullopt, std::move(*saida), std::move(*vigia),
                           geracao, cancelamentos_de_entrada()});
  }),
            std::nullopt);
  // Its output ended: the reader waits for the child, which is still in the slot.
  ASSERT_TRUE(plataforma->esperar_ate(thread_esperando_filho));
  {
    auto& slot = COLETOR_PAREANDO();
    std::lock_guard t(slot.trava);
    EXPECT_TRUE(slot.filho);
  }
  EXPECT_EQ(::kill(pid, 0), 0);
  parar_pareamento();
  EXPECT_NE(::kill(pid, 0), 0);  // killed and reaped
  ASSERT_TRUE(plataforma->esperar_ate([&] { return app->leitura_entrada.threads() == 0; }));
}

// ---- with the stand-in collector ----

class PareamentoComColetor : public Pareamento {
 protected:
  void cenario(const json& parear) {
    escrever_arquivo(home / "coletor-cenario.json", json({{"parear", parear}}).dump());
  }
  std::vector<json> registros() { return teste::linhas_json(home / "coletor-registro.jsonl"); }
  bool esperar(const std::function<bool()>& cond) { return plataforma->esperar_ate(cond); }
  std::pair<bool, std::uint64_t> slot() {
    auto& s = COLETOR_PAREANDO();
    std::lock_guard t(s.trava);
    return {s.filho.has_value(), s.geracao};
  }
  static bool acabou(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }
};

TEST_F(PareamentoComColetor, FimDaSaidaRecolheOFilhoSemEvento) {
  cenario({{"linhas", {R"({"code":"K","url":"{central}/parear?codigo=K"})"}}});
  ASSERT_FALSE(entrar_com_conta(*app, "https://central.vantora.com.br/", std::nullopt));
  // The slot is let go first, and the child reaped after.
  ASSERT_TRUE(esperar([&] {
    return !slot().first && eventos().size() == 1 && registros().size() == 1 &&
           acabou(registros()[0]["pid"].get<pid_t>());
  }));
  EXPECT_EQ(eventos(),
            std::vector<std::string>{codigo("K", std::string(CENTRAL) + "/parear?codigo=K")});
  EXPECT_EQ(abertos(), std::vector<std::string>{std::string(CENTRAL) + "/parear?codigo=K"});
  auto r = registros();
  EXPECT_EQ(r[0]["args"], json({"parear", "--central", CENTRAL, "--json"}));
  EXPECT_EQ(r[0]["env"]["HOME"], home.pasta().string());
  EXPECT_TRUE(r[0]["env"].contains("PATH"));
  EXPECT_EQ(r[0]["cwd"], fs::current_path().string());
  EXPECT_EQ(r[0]["stdin"], "");
  EXPECT_EQ(log(), "app: entrando com a conta (código na central)\n");
}

TEST_F(PareamentoComColetor, SegundoLoginMataOPrimeiroECancelarEsvaziaOSlot) {
  cenario({{"linhas", {R"({"code":"K"})"}}, {"ficar", true}});
  ASSERT_FALSE(entrar_com_conta(*app, CENTRAL, std::nullopt));
  ASSERT_TRUE(esperar([&] { return eventos().size() == 1 && registros().size() == 1; }));
  auto [tem1, g1] = slot();
  EXPECT_TRUE(tem1);
  pid_t pid1 = registros()[0]["pid"].get<pid_t>();

  ASSERT_FALSE(entrar_com_conta(*app, CENTRAL, std::nullopt));
  EXPECT_TRUE(acabou(pid1));  // killed and reaped before the new child started
  ASSERT_TRUE(esperar([&] { return eventos().size() == 2 && registros().size() == 2; }));
  pid_t pid2 = registros()[1]["pid"].get<pid_t>();
  // The first run's thread has seen its end of output by now; it leaves the newer child alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto [tem2, g2] = slot();
  EXPECT_TRUE(tem2);
  EXPECT_EQ(g2, g1 + 1);
  EXPECT_FALSE(acabou(pid2));

  // The cancel never waits: the child is killed at once and reaped on a worker.
  cancelar_entrar(*app);
  EXPECT_EQ(slot(), std::make_pair(false, g2));
  ASSERT_TRUE(esperar([&] { return acabou(pid2); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(eventos().size(), 2u);  // a cancel sends nothing
}

// What the child said before the cancel and the sign-in thread had not handled yet is dropped:
// here its thread is held handing on the code while the token waits behind it.
TEST_F(PareamentoComColetor, CancelarDescartaOQueOFilhoDisseAntesEAindaNaoFoiTratado) {
  cenario({{"linhas", {R"({"code":"K"})", token_json(TOKEN_A)}}, {"ficar", true}});
  plataforma->prender_emitir();
  ASSERT_FALSE(entrar_com_conta(*app, CENTRAL, std::nullopt));
  ASSERT_TRUE(esperar([&] { return plataforma->esperando_emitir() == 1; }));
  const auto [tem, geracao] = slot();
  ASSERT_TRUE(tem);
  cancelar_entrar(*app);
  EXPECT_EQ(slot(), std::make_pair(false, geracao));
  plataforma->soltar_emitir();
  ASSERT_TRUE(esperar([&] {
    pid_t pid = registros().empty() ? 0 : registros()[0]["pid"].get<pid_t>();
    return pid > 0 && acabou(pid);
  }));
  ASSERT_TRUE(esperar([&] { return plataforma->threads_vivas() == 0; }));  // its thread too
  EXPECT_EQ(eventos(), std::vector<std::string>{codigo("K", "")});
  EXPECT_FALSE(cofre(conta_cofre()));
  EXPECT_FALSE(fs::exists(arquivo_app()));
}

// A cancel while the token is being stored (the keychain waits, as on an unlock prompt) answers
// at once; the store it came too late for finishes whole, so the keychain and app.json agree.
TEST_F(PareamentoComColetor, CancelarDuranteAGravacaoDoTokenRespondeNaHoraEAGravacaoTermina) {
  cenario({{"linhas", {token_json(TOKEN_A)}}, {"ficar", true}});
  plataforma->prender_cofre(conta_cofre());
  ASSERT_FALSE(entrar_com_conta(*app, CENTRAL, std::nullopt));
  ASSERT_TRUE(esperar([&] { return plataforma->esperando_cofre() == 1; }));
  auto r = teste::chamar_comando(*app, *plataforma, "cancelar_entrar", json::object());
  ASSERT_TRUE(r && r->ok);
  EXPECT_EQ(plataforma->esperando_cofre(), 1u) << "the cancel waited for the keychain";
  EXPECT_FALSE(slot().first);
  plataforma->soltar_cofre();
  ASSERT_TRUE(esperar([&] { return eventos().size() == 1; }));
  EXPECT_EQ(eventos()[0], R"({"maquina":null,"ok":true,"predio":null})");
  EXPECT_EQ(cofre(conta_cofre()), TOKEN_A);
  EXPECT_EQ(ler_config_app(), (ConfigApp{CENTRAL, "4747", false}));
}

TEST_F(PareamentoComColetor, SaidaAbandonadaEncerraOFilhoQueAindaRoda) {
  cenario({{"linhas", {R"({"code":"K"})", json({{"hex", "ff0a"}}), R"({"code":"L"})"}},
           {"ficar", true}});
  ASSERT_FALSE(entrar_com_conta(*app, CENTRAL, std::nullopt));
  // Until its sign-in thread has ended: the slot is emptied before the child is reaped.
  ASSERT_TRUE(esperar([&] { return plataforma->threads_vivas() == 0 && registros().size() == 1; }));
  EXPECT_FALSE(slot().first);
  EXPECT_TRUE(acabou(registros()[0]["pid"].get<pid_t>()));
  EXPECT_EQ(eventos(), std::vector<std::string>{codigo("K", "")});
}

// A process the child left behind holding its output keeps neither the reading nor the child
// waiting: the sign-in ends with the child, and what the leftover writes later is nobody's.
TEST_F(PareamentoComColetor, SobraQueSeguraASaidaNaoPrendeAEntrada) {
  cenario({{"sobra",
            {{"linhas",
              {R"({"code":"TARDE"})"
               "\n"}}}},
           {"linhas", {R"({"code":"K"})"}}});
  ASSERT_FALSE(entrar_com_conta(*app, CENTRAL, std::nullopt));
  pid_t sobra = 0;
  ASSERT_TRUE(esperar([&] {
    for (const auto& e : teste::linhas_json(home / "coletor-eventos.jsonl"))
      if (e.contains("sobra")) sobra = e["sobra"].get<pid_t>();
    return sobra > 0 && !registros().empty() && acabou(registros()[0]["pid"].get<pid_t>()) &&
           app->leitura_entrada.threads() == 0;
  }));
  EXPECT_FALSE(acabou(sobra));
  EXPECT_FALSE(slot().first);
  EXPECT_EQ(eventos(), std::vector<std::string>{codigo("K", "")});
  // Its late line finds the pipe closed, and never becomes a code.
  ASSERT_EQ(::kill(sobra, SIGUSR1), 0);
  ASSERT_TRUE(esperar([&] {
    for (const auto& e : teste::linhas_json(home / "coletor-eventos.jsonl"))
      if (e.contains("sobra_escreveu")) return e["resultado"] == "EPIPE";
    return false;
  }));
  EXPECT_EQ(eventos(), std::vector<std::string>{codigo("K", "")});
  ::kill(sobra, SIGKILL);
}

// Whether a thread of this process waits for the lock `m`: it sleeps in a futex wait on its
// address (a std::mutex's futex word is its first member).
bool thread_esperando(const std::mutex& m) {
  const auto endereco = reinterpret_cast<std::uintptr_t>(&m);
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::istringstream chamada(ler_arquivo(t.path() / "syscall"));
    long numero = -1;
    std::string primeiro;
    if (chamada >> numero >> primeiro && numero == SYS_futex &&
        std::stoull(primeiro, nullptr, 16) == endereco)
      return true;
  }
  return false;
}

// A sign-in by token that ends while the account's token is being stored waits for that store
// (seen waiting on the connection's lock) and goes on after it: the keychain and app.json end up
// from one sign-in, the one that came last. Had it not waited, it would be seen ending first, and
// the account's store would end over it.
TEST_F(PareamentoComColetor, EntrarPorTokenDuranteAGravacaoDaContaNaoMisturaAsDuas) {
  cenario({{"linhas", {token_json(TOKEN_A)}}, {"ficar", true}});
  plataforma->prender_gravacao(TOKEN_A);
  ASSERT_FALSE(entrar_com_conta(*app, CENTRAL, std::nullopt));
  ASSERT_TRUE(esperar([&] { return plataforma->esperando_cofre() == 1; }));
  std::atomic<bool> acabou{false};
  Falha por_token = "não rodou";
  ASSERT_FALSE(app->em_ordem.por([&] {
    por_token = conectar(*app, "https://outra.example", TOKEN_B);
    acabou = true;
  }));
  ASSERT_TRUE(esperar([&] { return acabou || thread_esperando(app->conexao_trava); }));
  plataforma->soltar_cofre();
  ASSERT_TRUE(esperar([&] { return eventos().size() == 1 && acabou; }));
  ASSERT_EQ(por_token, std::nullopt);
  EXPECT_EQ(cofre(conta_cofre()), TOKEN_B);
  EXPECT_EQ(ler_config_app(), (ConfigApp{"https://outra.example", "4747", false}));
}

TEST_F(PareamentoComColetor, LoginCompletoPeloComando) {
  escrever_arquivo(home / ".vantora" / "app.json", R"({"central":"https://velha.example"})");
  cenario({{"linhas",
            {R"({"code":"K","url":"{central}/parear?codigo=K"})",
             R"({"token":")" + TOKEN_A + R"(","machineName":"mac","orgName":"Prédio"})"}}});
  ASSERT_FALSE(entrar_com_conta(*app, CENTRAL, std::nullopt));
  ASSERT_TRUE(esperar([&] { return !slot().first && eventos().size() == 2; }));
  EXPECT_EQ(eventos()[1], R"({"maquina":"mac","ok":true,"predio":"Prédio"})");
  EXPECT_EQ(cofre(conta_cofre()), TOKEN_A);
  EXPECT_EQ(ler_config_app(), (ConfigApp{CENTRAL, "4747", false}));
  EXPECT_EQ(log(),
            "app: entrando com a conta (código na central)\n"
            "app: conectado pela conta\n");
}

}  // namespace
}  // namespace vantora
