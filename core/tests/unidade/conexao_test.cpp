// The sign-in and connection commands, called as the pages call them.
#include "nucleo/conexao.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>

#include "ajuda.hpp"
#include "comum/processo.hpp"
#include "nucleo/adocao.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/log.hpp"
#include "nucleo/pareamento.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plataforma::Resposta;
using teste::escrever_arquivo;
using teste::ler_arquivo;

// A token in the accepted shape; the cases below change its length or add a second line to reach
// the format error.
const std::string TOKEN = "vt_0123abcd_AAAAAAAAAAAAAAAAAAAAAAAA";
// Every malformed central address gets this same message, whatever is wrong with it.
constexpr const char* CENTRAL_INVALIDA = "Endereço da central inválido: use https://…";

class Conexao : public teste::ComAppELog {
 protected:
  // Puts a stub `id` that prints 501 on a PATH holding only home/bin, so commands that retire the
  // command-line agent find it.
  void SetUp() override {
    // `id` for retiring an agent; this system has no launchctl, which is fine.
    escrever_arquivo(home / "bin" / "id", "#!/bin/sh\necho 501\n");
    // Without the execute bit, the stub could not be run through PATH.
    fs::permissions(home / "bin" / "id", fs::perms::owner_all);
    // PATH is saved only when set, and TearDown restores it only in that case.
    if (const char* p = std::getenv("PATH")) path_antigo = p;
    ::setenv("PATH", (home / "bin").c_str(), 1);
  }
  void TearDown() override {
    // Ends any pairing child a test left in the process-wide slot, so it cannot carry over into
    // the next test.
    parar_pareamento();
    if (path_antigo) ::setenv("PATH", path_antigo->c_str(), 1);
  }

  // The reply of one call (those that wait on the keychain answer from a worker).
  Resposta chamar(App& a, const std::string& nome, const json& args = json::object()) {
    // When the name is not a command, the test fails and a failed reply is returned, so callers
    // can still compare its text.
    auto r = teste::chamar_comando(a, *plataforma, nome, args);
    EXPECT_TRUE(r) << nome << " is not a command";
    return r ? *r : Resposta::falha("sem resposta");
  }
  Resposta chamar(const std::string& nome, const json& args = json::object()) {
    return chamar(*app, nome, args);
  }
  // Success becomes "null", so one string comparison covers both outcomes.
  static std::string texto(const Resposta& r) { return r.ok ? "null" : r.erro; }

  // Reads the fake keychain entry under the platform's lock; nullopt means nothing was stored.
  std::optional<std::string> cofre_padrao() {
    std::lock_guard t(plataforma->trava);
    auto it = plataforma->cofre.find({SERVICO_COFRE, conta_cofre()});
    if (it == plataforma->cofre.end()) return std::nullopt;
    return it->second;
  }
  // The flag that asks the application to restart, read under the lock that guards the shared
  // situation.
  bool reiniciar_ja() {
    std::lock_guard t(app->shared.situacao_trava);
    return app->shared.situacao.reiniciar_ja;
  }
  fs::path agente() { return home / "Library" / "LaunchAgents" / NOME_AGENTE_COMANDO; }
  fs::path arquivo_token() { return home / ".painel" / "token"; }
  // The agent file with the given values (none leaves the key out).
  void escrever_agente(std::optional<std::string> central, std::optional<std::string> token,
                       std::optional<std::string> porta = std::nullopt) {
    // A minimal agent dict; each key below is added only when its value is given.
    std::string t = "<dict><key>Label</key><string>br.com.vantora.coletor</string>";
    auto par = [&](const char* k, const std::optional<std::string>& v) {
      if (v) t += std::string("<key>") + k + "</key><string>" + *v + "</string>";
    };
    par("PAINEL_CENTRAL", central);
    par("PAINEL_TOKEN_FILE", token);
    par("PAINEL_HOOK_PORT", porta);
    escrever_arquivo(agente(), t + "</dict>\n");
  }
  // Whether a pairing child is held, plus the slot's generation; if the pair is unchanged, nothing
  // was started, stopped or replaced.
  std::pair<bool, std::uint64_t> slot() {
    auto& s = COLETOR_PAREANDO();
    std::lock_guard t(s.trava);
    return {s.filho.has_value(), s.geracao};
  }
  // One line per collector run, with its arguments and pid.
  std::vector<json> registros() { return teste::linhas_json(home / "coletor-registro.jsonl"); }
  // Dispatches a call on the main loop as the shell does, and leaves its answer for later.
  using Pendente = std::shared_ptr<std::optional<Resposta>>;
  // The reply lands in the shared optional under the platform's lock, so `resposta` must take the
  // same lock to read it; it stays empty until the command answers.
  Pendente mandar(const std::string& nome, const json& args = json::object()) {
    auto r = std::make_shared<std::optional<Resposta>>();
    // This scope marks the thread as the main loop, as the shell's dispatch does, so guarded waits
    // are checked.
    LacoPrincipal laco;
    EXPECT_TRUE(tratar_comando(*app, nome, args, "entrar", [this, r](Resposta x) {
      std::lock_guard t(plataforma->trava);
      *r = std::move(x);
    }));
    return r;
  }
  std::optional<Resposta> resposta(const Pendente& r) {
    std::lock_guard t(plataforma->trava);
    return *r;
  }
  bool esperar_resposta(const Pendente& r) {
    // Polls for the reply for up to 30 seconds.
    return plataforma->esperar_ate([&] { return resposta(r).has_value(); },
                                   std::chrono::seconds(30));
  }
  bool eventos_de_pareamento() {
    std::lock_guard t(plataforma->trava);
    return std::ranges::any_of(plataforma->eventos,
                               [](const auto& e) { return e.first == "pareamento"; });
  }
  // The collector's pairing prints one code line and keeps running, so the pairing child stays in
  // the slot.
  void cenario_que_fica() {
    escrever_arquivo(home / "coletor-cenario.json",
                     R"({"parear":{"linhas":["{\"code\":\"K\"}"],"ficar":true}})");
  }
  // A first prédio already linked, with its folders.
  void primeiro_predio() {
    escrever_arquivo(arquivo_app(), R"({"central":"https://primeiro.example"})");
    // Fails the test at once if writing the folders file reports anything.
    ASSERT_FALSE(gravar_arquivo_pastas({"/casa/a"}));
    std::lock_guard t(plataforma->trava);
    plataforma->cofre[{SERVICO_COFRE, conta_cofre()}] = TOKEN;
  }

  std::optional<std::string> path_antigo;
};

TEST_F(Conexao, ConectarComTokenColado) {
  struct Caso {
    std::string central, token, resposta;
  } casos[] = {
      // Both malformed: the central is tested first.
      {"ftp://c.example", "mal", CENTRAL_INVALIDA},
      {"http://c.example", TOKEN, CENTRAL_INVALIDA},
      // An address without a host could never connect.
      {"https://?x", TOKEN, CENTRAL_INVALIDA},
      {"https:// /", TOKEN, CENTRAL_INVALIDA},
      {"https://c.example", "vt_0123abcd_curto",
       "Token em formato inesperado. Copie de novo de Configurações → Máquinas."},
      {"https://c.example", TOKEN + "\nvt_0123abcd_BBBBBBBBBBBBBBBBBBBBBBBB",
       "Token em formato inesperado. Copie de novo de Configurações → Máquinas."},
  };
  // Each case must be refused with its exact message; for the first case, the central's error wins
  // over the token's.
  for (const auto& c : casos) {
    EXPECT_EQ(texto(chamar("conectar", {{"central", c.central}, {"token", c.token}})), c.resposta)
        << c.central << " " << c.token;
  }
  // After the refusals, neither the keychain nor app.json was touched.
  EXPECT_FALSE(cofre_padrao());
  EXPECT_FALSE(fs::exists(arquivo_app()));

  // Trailing "/" dropped, white space around the token trimmed.
  EXPECT_EQ(texto(chamar("conectar",
                         {{"central", " https://c.example/ "}, {"token", "  " + TOKEN + " \n"}})),
            "null");
  // The central is saved without its trailing "/", the port falls back to "4747", and configurado
  // stays false until `concluir`.
  EXPECT_EQ(cofre_padrao(), TOKEN);
  EXPECT_EQ(ler_config_app(), (ConfigApp{"https://c.example", "4747", false}));
  EXPECT_TRUE(reiniciar_ja());
}

TEST_F(Conexao, UsarComandoAdotaOColetorDoComando) {
  escrever_arquivo(arquivo_app(),
                   R"({"central":"https://velha.example","configurado":true,"hookPort":"5000"})");
  // The central's trailing "/" and port 4800 come from the agent, not from app.json.
  escrever_agente("https://cli.example/", arquivo_token().string(), "4800");
  escrever_arquivo(arquivo_token(), "\n " + TOKEN + "\n");
  EXPECT_EQ(texto(chamar("usar_comando")), "null");
  EXPECT_EQ(cofre_padrao(), TOKEN);
  // The agent's port and configurado false, whatever app.json held.
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://cli.example","configurado":false,"hookPort":"4800"})");
  // The adopted agent is renamed with ".desativado" rather than deleted, and its token file is
  // removed.
  EXPECT_FALSE(fs::exists(agente()));
  EXPECT_TRUE(fs::exists(agente().string() + ".desativado"));
  EXPECT_FALSE(fs::exists(arquivo_token()));
  EXPECT_TRUE(reiniciar_ja());
  // With the agent renamed, a second adoption finds nothing to adopt.
  EXPECT_EQ(texto(chamar("usar_comando")), "Não achei o coletor do comando neste computador.");
}

TEST_F(Conexao, UsarComandoSemPortaUsaAPadrao) {
  escrever_arquivo(arquivo_app(), R"({"central":"https://velha.example","hookPort":"5000"})");
  escrever_agente("https://cli.example", arquivo_token().string());
  escrever_arquivo(arquivo_token(), TOKEN);
  EXPECT_EQ(texto(chamar("usar_comando")), "null");
  // The agent names no port, so "4747" wins over app.json's "5000".
  EXPECT_EQ(ler_config_app(), (ConfigApp{"https://cli.example", "4747", false}));
}

TEST_F(Conexao, UsarComandoRecusadoNaoMudaNada) {
  const std::string t = arquivo_token().string();
  const std::string ler = "Não consegui ler o token do comando: ";
  struct Caso {
    const char* nome;
    std::optional<std::string> central, token;
    std::function<void()> preparar;
    std::string resposta;
  } casos[] = {
      {"sem agente",
       {},
       {},
       [&] { fs::remove(agente()); },
       "Não achei o coletor do comando neste computador."},
      {"sem central", {}, t, [] {}, "O serviço do comando não tem o endereço da central."},
      {"http de fora", "http://exemplo.com", t, [] {},
       "O serviço do comando não tem o endereço da central."},
      {"sem token",
       "https://cli.example",
       {},
       [] {},
       "O serviço do comando não diz onde está o token."},
      {"token ausente", "https://cli.example", t, [] {},
       ler + "No such file or directory (os error 2)"},
      {"token com til", "https://cli.example", "~/.painel/token",
       [&] { escrever_arquivo(arquivo_token(), TOKEN); },
       ler + "No such file or directory (os error 2)"},
      {"token torto", "https://cli.example", t,
       [&] { escrever_arquivo(arquivo_token(), "vt_0123abcd_curto"); },
       "O token do comando está num formato inesperado."},
      {"token num link", "https://cli.example", t,
       [&] {
         // The target holds a valid token; the link itself is refused.
         escrever_arquivo(home / "alvo", TOKEN);
         fs::create_symlink(home / "alvo", arquivo_token());
       },
       ler + "o caminho é um link, não um arquivo comum"},
      {"token num fifo", "https://cli.example", t, [&] { ::mkfifo(arquivo_token().c_str(), 0600); },
       ler + "o caminho não é um arquivo comum"},
  };
  for (const auto& c : casos) {
    // Recreates the token's folder for every case, because some cases write into it.
    fs::create_directories(arquivo_token().parent_path());
    // Missing values leave their key out of the agent file.
    escrever_agente(c.central, c.token);
    c.preparar();
    EXPECT_EQ(texto(chamar("usar_comando")), c.resposta) << c.nome;
    EXPECT_FALSE(cofre_padrao()) << c.nome;
    // Each refusal leaves app.json, the keychain, the agent file and the restart flag as they
    // were.
    EXPECT_FALSE(fs::exists(arquivo_app())) << c.nome;
    EXPECT_FALSE(fs::exists(agente().string() + ".desativado")) << c.nome;
    EXPECT_FALSE(reiniciar_ja()) << c.nome;
    // Removes the file, link or fifo, so the next case starts without a token file.
    fs::remove_all(arquivo_token());
  }
}

TEST_F(Conexao, EntrarComContaRecusadoAntesDeParar) {
  cenario_que_fica();
  ASSERT_EQ(texto(chamar("entrar_com_conta", {{"central", "https://c.example"}})), "null");
  // The pairing child is running and logged once; every refused call below must leave it in place.
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  auto antes = slot();
  ASSERT_TRUE(antes.first);
  struct Caso {
    json args;
    std::string resposta;
  } casos[] = {
      {{{"central", "c.example"}}, CENTRAL_INVALIDA},
      {{{"central", "https://c.example"},
        {"adicionar", {{"atual", json::array()}, {"novo", json::array()}}}},
       "Escolha as pastas que o novo prédio vê."},
      // The array form: the first list is `atual`, the second `novo`.
      {{{"central", "https://c.example"},
        {"adicionar", json::array({json::array({"/casa/a"}), json::array()})}},
       "Escolha as pastas que o novo prédio vê."},
      // Nothing linked yet: the dry run refuses.
      {{{"central", "https://c.example"},
        {"adicionar", json::array({json::array(), json::array({"/casa/b"})})}},
       "Conecte o primeiro prédio antes de adicionar outro."},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto(chamar("entrar_com_conta", c.args)), c.resposta) << c.args.dump();
    // An unchanged slot means the refusal came before the running child was stopped.
    EXPECT_EQ(slot(), antes) << c.args.dump();
  }
  EXPECT_EQ(registros().size(), 1u);
  // The refusals never reached the point of writing the links file.
  EXPECT_FALSE(fs::exists(arquivo_ligacoes()));
}

TEST_F(Conexao, EntrarComContaParaOutroPredioNaoPassaPastasAoColetor) {
  primeiro_predio();
  cenario_que_fica();
  ASSERT_EQ(
      texto(chamar("entrar_com_conta", {{"central", "https://b.example/"},
                                        {"adicionar", json::array({json::array({"/casa/a"}),
                                                                   json::array({"/casa/b"})})}})),
      "null");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  // The collector gets --adicionar without the folder lists, and the central without its trailing
  // "/".
  EXPECT_EQ(registros()[0]["args"],
            json({"parear", "--central", "https://b.example", "--json", "--adicionar"}));
  // Only the dry run: nothing written until the token arrives.
  EXPECT_FALSE(fs::exists(arquivo_ligacoes()));
  // The first prédio's folders file is left untouched.
  EXPECT_TRUE(fs::exists(arquivo_pastas()));
}

TEST_F(Conexao, EntrarComContaSemColetorParaOQueRodava) {
  cenario_que_fica();
  ASSERT_EQ(texto(chamar("entrar_com_conta", {{"central", "https://c.example"}})), "null");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  // The pid of the child started by the first App, used below to see it gone.
  pid_t pid = registros()[0]["pid"].get<pid_t>();

  // An App whose folder holds no collector.
  App sem_coletor(*plataforma, Opcoes{home / "vazia" / "vantora"});
  EXPECT_EQ(texto(chamar(sem_coletor, "entrar_com_conta", {{"central", "https://c.example"}})),
            "O coletor não veio dentro do app. Instale de novo.");
  EXPECT_FALSE(slot().first);
  // kill with signal 0 fails once the process no longer exists: the refused sign-in still ended
  // the child the other App had started.
  EXPECT_NE(::kill(pid, 0), 0);
}

// A keychain that does not answer holds its own commands only: the account sign-in, which does
// not write it, and its cancel answer while a pasted token waits for it.
TEST_F(Conexao, CofrePresoSoSeguraOsComandosDoCofre) {
  // From here on, keychain reads for this account hang until released.
  plataforma->prender_cofre(conta_cofre());
  auto conectar = mandar("conectar", {{"central", "https://c.example"}, {"token", TOKEN}});
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->esperando_cofre() == 1; }));

  cenario_que_fica();
  // A first-prédio sign-in does not read the keychain, so it answers while the pasted token is
  // still held.
  EXPECT_EQ(texto(chamar("entrar_com_conta", {{"central", "https://c.example"}})), "null");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  const pid_t pid = registros()[0]["pid"].get<pid_t>();
  EXPECT_EQ(texto(chamar("cancelar_entrar")), "null");
  EXPECT_FALSE(slot().first);
  ASSERT_TRUE(plataforma->esperar_ate([&] { return ::kill(pid, 0) != 0; }));
  // The cancel ended the child without releasing the pasted token's wait.
  EXPECT_FALSE(resposta(conectar)) << "the pasted token went past the keychain";
  EXPECT_EQ(plataforma->esperando_cofre(), 1u);

  plataforma->soltar_cofre();
  ASSERT_TRUE(esperar_resposta(conectar));
  EXPECT_EQ(texto(*resposta(conectar)), "null");
  // Once released, the held connection finishes and stores its token.
  EXPECT_EQ(cofre_padrao(), TOKEN);
}

// A sign-in for a further prédio reads the keychain for its dry run. While that read hangs, a
// cancel (after a second click on the sign-in) answers at once, and neither sign-in asked for
// before it starts a child once the keychain answers; one asked for after it does.
TEST_F(Conexao, CancelarNaoEsperaAEntradaPresaNoCofreENenhumaDeAntesComeca) {
  primeiro_predio();
  cenario_que_fica();
  const auto antes = slot();
  plataforma->prender_cofre(conta_cofre());
  // A second prédio makes each sign-in read the keychain for its dry run.
  const json outro = {{"central", "https://b.example"},
                      {"adicionar", {{"atual", {"/casa/a"}}, {"novo", {"/casa/b"}}}}};
  auto primeira = mandar("entrar_com_conta", outro);
  auto segunda = mandar("entrar_com_conta", outro);
  // Only one read waits at the keychain; the second sign-in waits behind it.
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->esperando_cofre() == 1; }));

  EXPECT_EQ(texto(chamar("cancelar_entrar")), "null");
  // Still one waiting read: the cancel answered without waiting for the keychain.
  EXPECT_EQ(plataforma->esperando_cofre(), 1u) << "the cancel waited for the keychain";
  EXPECT_FALSE(resposta(primeira));

  plataforma->soltar_cofre();
  ASSERT_TRUE(esperar_resposta(primeira));
  ASSERT_TRUE(esperar_resposta(segunda));
  EXPECT_EQ(texto(*resposta(primeira)), "null");
  EXPECT_EQ(texto(*resposta(segunda)), "null");
  // Both held sign-ins answer success, but because they were asked for before the cancel, neither
  // starts a child, runs the collector or sends pairing events.
  EXPECT_EQ(slot(), antes) << "a sign-in asked for before the cancel started";
  EXPECT_TRUE(registros().empty());
  EXPECT_FALSE(eventos_de_pareamento());

  // With the keychain released, a sign-in asked for after the cancel starts normally.
  EXPECT_EQ(texto(chamar("entrar_com_conta", outro)), "null");
  EXPECT_TRUE(slot().first);
  EXPECT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
}

// The main thread starts the pairing child: a collector that cannot run, or a sign-in thread that
// cannot start, is answered as an error, and what was started is ended and reaped off the main
// loop (under the tests' guard, a wait there ends the program).
TEST_F(Conexao, EntradaQueNaoComecaRespondeOErroSemEsperarNoLaco) {
  fs::create_directories(home / "outra");
  escrever_arquivo(home / "outra" / "vantora-collector", "#!/bin/sh\n");
  // Readable but not executable, so starting the collector fails with a permission error.
  fs::permissions(home / "outra" / "vantora-collector", fs::perms::owner_read);
  App sem_permissao(*plataforma, Opcoes{home / "outra" / "vantora"});
  auto r = chamar(sem_permissao, "entrar_com_conta", {{"central", "https://c.example"}});
  EXPECT_FALSE(r.ok);
  // Matching from "ermission" accepts either capitalisation of the first letter.
  EXPECT_NE(r.erro.find("ermission denied"), std::string::npos) << r.erro;
  EXPECT_FALSE(slot().first);

  cenario_que_fica();
  auto entrada = mandar("entrar_com_conta", {{"central", "https://c.example"}});
  // The worker waits for the main thread to start the child; the sign-in thread then cannot
  // start.
  plataforma->recusar_threads = true;
  ASSERT_TRUE(esperar_resposta(entrada));
  // Thread creation is allowed again so that later tests can start threads.
  plataforma->recusar_threads = false;
  EXPECT_EQ(texto(*resposta(entrada)),
            "Não consegui acompanhar a entrada com a conta: não consegui iniciar uma thread "
            "(leitura da entrada com a conta): Resource temporarily unavailable");
  EXPECT_FALSE(slot().first);
  // Reaped before the answer.
  for (const auto& f : filhos_do_processo()) EXPECT_NE(f.nome, "vantora-collect") << f.pid;
}

TEST_F(Conexao, CancelarSemPareamentoRespondeNaHora) {
  // With no pairing running, the cancel has nothing to wait for.
  EXPECT_EQ(texto(chamar("cancelar_entrar")), "null");
  EXPECT_FALSE(slot().first);
}

TEST_F(Conexao, ConcluirMarcaAConfiguracao) {
  // Without app.json there is no connection to confirm, and nothing is written.
  EXPECT_EQ(texto(chamar("concluir")), "Conecte a máquina antes.");
  EXPECT_FALSE(fs::exists(arquivo_app()));
  escrever_arquivo(arquivo_app(), R"({"central":"https://c.example","hookPort":"5000"})");
  EXPECT_EQ(texto(chamar("concluir")), "null");
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://c.example","configurado":true,"hookPort":"5000"})");
  EXPECT_FALSE(reiniciar_ja());
}

TEST_F(Conexao, AbrirEntrarCriaAJanela) {
  EXPECT_EQ(texto(chamar("abrir_entrar")), "null");
  // The window appears through the main thread, so the test polls until it exists.
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return plataforma->janelas.count("entrar") == 1;
  }));
  std::lock_guard t(plataforma->trava);
  const auto& j = plataforma->janelas["entrar"];
  EXPECT_EQ(j.endereco, "index.html");
  EXPECT_EQ(j.largura, 480);
  EXPECT_EQ(j.altura, 560);
}

}  // namespace
}  // namespace vantora
