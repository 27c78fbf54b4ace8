// The sign-in and connection commands, called as the pages call them.
#include "nucleo/conexao.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "ajuda.hpp"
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

const std::string TOKEN = "vt_0123abcd_AAAAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* CENTRAL_INVALIDA = "Endereço da central inválido: use https://…";

class Conexao : public teste::ComApp {
 protected:
  void SetUp() override {
    fs::create_directories(arquivo_log().parent_path());
    // `id` for retiring an agent; this system has no launchctl, which is fine.
    escrever_arquivo(home / "bin" / "id", "#!/bin/sh\necho 501\n");
    fs::permissions(home / "bin" / "id", fs::perms::owner_all);
    if (const char* p = std::getenv("PATH")) path_antigo = p;
    ::setenv("PATH", (home / "bin").c_str(), 1);
  }
  void TearDown() override {
    parar_pareamento();
    if (path_antigo) ::setenv("PATH", path_antigo->c_str(), 1);
  }

  // The reply of one call (those that wait on the keychain answer from a worker).
  Resposta chamar(App& a, const std::string& nome, const json& args = json::object()) {
    auto r = teste::chamar_comando(a, *plataforma, nome, args);
    EXPECT_TRUE(r) << nome << " is not a command";
    return r ? *r : Resposta::falha("sem resposta");
  }
  Resposta chamar(const std::string& nome, const json& args = json::object()) {
    return chamar(*app, nome, args);
  }
  static std::string texto(const Resposta& r) { return r.ok ? "null" : r.erro; }

  std::optional<std::string> cofre_padrao() {
    std::lock_guard t(plataforma->trava);
    auto it = plataforma->cofre.find({SERVICO_COFRE, conta_cofre()});
    if (it == plataforma->cofre.end()) return std::nullopt;
    return it->second;
  }
  bool reiniciar_ja() {
    std::lock_guard t(app->shared.situacao_trava);
    return app->shared.situacao.reiniciar_ja;
  }
  fs::path agente() { return home / "Library" / "LaunchAgents" / NOME_AGENTE_COMANDO; }
  fs::path arquivo_token() { return home / ".painel" / "token"; }
  // The agent file with the given values (none leaves the key out).
  void escrever_agente(std::optional<std::string> central, std::optional<std::string> token,
                       std::optional<std::string> porta = std::nullopt) {
    std::string t = "<dict><key>Label</key><string>br.com.vantora.coletor</string>";
    auto par = [&](const char* k, const std::optional<std::string>& v) {
      if (v) t += std::string("<key>") + k + "</key><string>" + *v + "</string>";
    };
    par("PAINEL_CENTRAL", central);
    par("PAINEL_TOKEN_FILE", token);
    par("PAINEL_HOOK_PORT", porta);
    escrever_arquivo(agente(), t + "</dict>\n");
  }
  std::pair<bool, std::uint64_t> slot() {
    auto& s = COLETOR_PAREANDO();
    std::lock_guard t(s.trava);
    return {s.filho.has_value(), s.geracao};
  }
  std::vector<json> registros() { return teste::linhas_json(home / "coletor-registro.jsonl"); }
  void cenario_que_fica() {
    escrever_arquivo(home / "coletor-cenario.json",
                     R"({"parear":{"linhas":["{\"code\":\"K\"}"],"ficar":true}})");
  }
  // A first prédio already linked, with its folders.
  void primeiro_predio() {
    escrever_arquivo(arquivo_app(), R"({"central":"https://primeiro.example"})");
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
  for (const auto& c : casos) {
    EXPECT_EQ(texto(chamar("conectar", {{"central", c.central}, {"token", c.token}})), c.resposta)
        << c.central << " " << c.token;
  }
  EXPECT_FALSE(cofre_padrao());
  EXPECT_FALSE(fs::exists(arquivo_app()));

  // Trailing "/" dropped, white space around the token trimmed.
  EXPECT_EQ(texto(chamar("conectar",
                         {{"central", " https://c.example/ "}, {"token", "  " + TOKEN + " \n"}})),
            "null");
  EXPECT_EQ(cofre_padrao(), TOKEN);
  EXPECT_EQ(ler_config_app(), (ConfigApp{"https://c.example", "4747", false}));
  EXPECT_TRUE(reiniciar_ja());
}

TEST_F(Conexao, UsarComandoAdotaOColetorDoComando) {
  escrever_arquivo(arquivo_app(),
                   R"({"central":"https://velha.example","configurado":true,"hookPort":"5000"})");
  escrever_agente("https://cli.example/", arquivo_token().string(), "4800");
  escrever_arquivo(arquivo_token(), "\n " + TOKEN + "\n");
  EXPECT_EQ(texto(chamar("usar_comando")), "null");
  EXPECT_EQ(cofre_padrao(), TOKEN);
  // The agent's port and configurado false, whatever app.json held.
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://cli.example","configurado":false,"hookPort":"4800"})");
  EXPECT_FALSE(fs::exists(agente()));
  EXPECT_TRUE(fs::exists(agente().string() + ".desativado"));
  EXPECT_FALSE(fs::exists(arquivo_token()));
  EXPECT_TRUE(reiniciar_ja());
  EXPECT_EQ(texto(chamar("usar_comando")), "Não achei o coletor do comando neste computador.");
}

TEST_F(Conexao, UsarComandoSemPortaUsaAPadrao) {
  escrever_arquivo(arquivo_app(), R"({"central":"https://velha.example","hookPort":"5000"})");
  escrever_agente("https://cli.example", arquivo_token().string());
  escrever_arquivo(arquivo_token(), TOKEN);
  EXPECT_EQ(texto(chamar("usar_comando")), "null");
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
         escrever_arquivo(home / "alvo", TOKEN);
         fs::create_symlink(home / "alvo", arquivo_token());
       },
       ler + "o caminho é um link, não um arquivo comum"},
      {"token num fifo", "https://cli.example", t, [&] { ::mkfifo(arquivo_token().c_str(), 0600); },
       ler + "o caminho não é um arquivo comum"},
  };
  for (const auto& c : casos) {
    fs::create_directories(arquivo_token().parent_path());
    escrever_agente(c.central, c.token);
    c.preparar();
    EXPECT_EQ(texto(chamar("usar_comando")), c.resposta) << c.nome;
    EXPECT_FALSE(cofre_padrao()) << c.nome;
    EXPECT_FALSE(fs::exists(arquivo_app())) << c.nome;
    EXPECT_FALSE(fs::exists(agente().string() + ".desativado")) << c.nome;
    EXPECT_FALSE(reiniciar_ja()) << c.nome;
    fs::remove_all(arquivo_token());
  }
}

TEST_F(Conexao, EntrarComContaRecusadoAntesDeParar) {
  cenario_que_fica();
  ASSERT_EQ(texto(chamar("entrar_com_conta", {{"central", "https://c.example"}})), "null");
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
    EXPECT_EQ(slot(), antes) << c.args.dump();
  }
  EXPECT_EQ(registros().size(), 1u);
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
  EXPECT_EQ(registros()[0]["args"],
            json({"parear", "--central", "https://b.example", "--json", "--adicionar"}));
  // Only the dry run: nothing written until the token arrives.
  EXPECT_FALSE(fs::exists(arquivo_ligacoes()));
  EXPECT_TRUE(fs::exists(arquivo_pastas()));
}

TEST_F(Conexao, EntrarComContaSemColetorParaOQueRodava) {
  cenario_que_fica();
  ASSERT_EQ(texto(chamar("entrar_com_conta", {{"central", "https://c.example"}})), "null");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return registros().size() == 1; }));
  pid_t pid = registros()[0]["pid"].get<pid_t>();

  App sem_coletor(*plataforma, Opcoes{home / "vazia" / "vantora"});
  EXPECT_EQ(texto(chamar(sem_coletor, "entrar_com_conta", {{"central", "https://c.example"}})),
            "O coletor não veio dentro do app. Instale de novo.");
  EXPECT_FALSE(slot().first);
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(Conexao, CancelarSemPareamentoRespondeNaHora) {
  EXPECT_EQ(texto(chamar("cancelar_entrar")), "null");
  EXPECT_FALSE(slot().first);
}

TEST_F(Conexao, ConcluirMarcaAConfiguracao) {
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
