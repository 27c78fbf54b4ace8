// The agent tools commands, with the stand-in collector as the real child.
#include "nucleo/ferramentas.hpp"
#include "ajuda.hpp"
#include "comum/processo.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/log.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plataforma::Resposta;
using teste::escrever_arquivo;
using teste::ler_arquivo;

// The fixture writes app.json and a scenario file into the temporary home. The collector appends
// each run's arguments as one JSON line to coletor-registro.jsonl, which execucoes reads back, so
// an empty result means nothing was run.
class Ferramentas : public teste::ComAppELog {
 protected:
  void app_json(const std::string& texto) { escrever_arquivo(arquivo_app(), texto); }
  void cenario(const std::string& texto) { escrever_arquivo(home / "coletor-cenario.json", texto); }
  // Sets hookPort in shared state under the lock, as if the collector had reported that port.
  void porta_reportada(std::optional<std::uint64_t> p) {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.estado.hookPort = p;
  }
  std::vector<json> execucoes() { return teste::linhas_json(home / "coletor-registro.jsonl"); }
  std::string log() { return ler_arquivo(arquivo_log()); }
  // A command through the dispatcher, waiting for its task's answer.
  Resposta chamar(const std::string& nome, const json& args) {
    // Goes through the command dispatcher. A missing answer fails the expectation and is turned
    // into a failed Resposta, so the test can go on.
    auto r = teste::chamar_comando(*app, *plataforma, nome, args);
    EXPECT_TRUE(r) << nome;
    return r.value_or(Resposta::falha("sem resposta"));
  }
};

TEST_F(Ferramentas, HooksRecusadosNaoRodamNada) {
  app_json(R"({"central":"https://c.exemplo"})");
  // Refused choices: an empty list, an unknown name, wrong case, an empty name and a dashed name.
  // Each gives the same message.
  const std::vector<std::string> casos[] = {
      {}, {"claude", "git"}, {"Claude"}, {"claude", ""}, {"status-line"}};
  for (const auto& quais : casos) {
    auto r = instalar_hooks(*app, quais);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), "Escolha o que instalar.");
  }
  fs::remove(arquivo_app());
  EXPECT_EQ(instalar_hooks(*app, {"claude"}).erro(), "Conecte a máquina antes.");
  EXPECT_TRUE(execucoes().empty());
  EXPECT_EQ(log(), "");
  // The diagnosis does not need a connection.
  EXPECT_TRUE(diagnostico(*app).ok());
}

TEST_F(Ferramentas, HooksComAPortaDoAppJsonQuandoOColetorNaoReportouNenhuma) {
  const std::string config = R"({"central":"https://c.exemplo","hookPort":"4800","outra":1})";
  app_json(config);
  // Duplicates are kept. There is one result line per requested name, in order, but only one
  // collector run, with the names joined by commas.
  auto r = instalar_hooks(*app, {"claude", "codex", "claude"});
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r.valor(),
            "\u2713 hook claude gravado na porta 4800\n\u2713 hook codex gravado na porta "
            "4800\n\u2713 hook claude gravado na porta 4800");
  auto ex = execucoes();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["args"],
            json({"hooks", "--sim", "--so", "claude,codex,claude", "--hook-port", "4800"}));
  // With no port reported, the port comes from app.json's hookPort, and the file stays byte for
  // byte the same, unknown key included.
  EXPECT_EQ(ler_arquivo(arquivo_app()), config);
  EXPECT_EQ(log(), "app: hooks gravados (claude, codex, claude)\n");

  // The same port reported: app.json is still not written.
  porta_reportada(4800);
  ASSERT_TRUE(instalar_hooks(*app, {"vscode"}).ok());
  EXPECT_EQ(ler_arquivo(arquivo_app()), config);
}

TEST_F(Ferramentas, APortaQueOColetorReportouVaiParaOAppJsonAntes) {
  app_json(R"({"central":"https://c.exemplo","configurado":true,"hookPort":"4747"})");
  // A reported port that differs from app.json is written there as a string before the collector
  // runs. The other keys keep their order.
  porta_reportada(51234);
  ASSERT_TRUE(instalar_hooks(*app, {"statusline"}).ok());
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://c.exemplo","configurado":true,"hookPort":"51234"})");
  EXPECT_EQ(execucoes().at(0)["args"],
            json({"hooks", "--sim", "--so", "statusline", "--hook-port", "51234"}));
}

// What the page draws the steps from: the stand-in's status lines report the hooks it installed.
TEST_F(Ferramentas, OColetorSaudavelReportaOsHooksGravados) {
  app_json(R"({"central":"https://c.exemplo"})");
  ASSERT_TRUE(instalar_hooks(*app, {"claude", "statusline"}).ok());
  // Starts the collector executable in status mode with HOME set to the temporary home, so it sees
  // the hooks installed just above.
  auto f = iniciar_filho({VANTORA_COLETOR_EXE,
                          {"--central", "https://c.exemplo", "--hook-port", "0", "--status-stdout"},
                          home.pasta(),
                          {{"HOME", home.pasta().string()}}});
  ASSERT_TRUE(f.ok()) << f.erro();
  // Closing stdin and reading only the first stdout line is enough. The child is then killed and
  // waited for whatever happened, and those results are ignored.
  f->entrada.fechar();
  auto linha = LeitorLinhas(f->saida.fd()).proxima();
  (void)f->filho.matar();
  (void)f->filho.esperar();
  ASSERT_TRUE(linha);
  auto h = json::parse(*linha)["hooks"];
  EXPECT_EQ(h["claudePermission"], true);
  EXPECT_EQ(h["claudePreTool"], true);
  EXPECT_EQ(h["statusLine"], "vantora");
  EXPECT_EQ(h["codex"], false);
}

TEST_F(Ferramentas, HooksQueFalhamAindaRegistramALinha) {
  app_json(R"({"central":"https://c.exemplo"})");
  // The hooks run exits with code 1. The returned error is stderr with its colour codes and
  // trailing newline removed, and the log line is written even though the run failed.
  cenario(
      R"({"hooks":{"saida":"meio feito\n","erro":"\u001b[31m\u2717 sem permissão\u001b[0m\n","codigo":1}})");
  EXPECT_EQ(instalar_hooks(*app, {"agy"}).erro(), "\u2717 sem permissão");
  EXPECT_EQ(log(), "app: hooks gravados (agy)\n");
}

TEST_F(Ferramentas, DiagnosticoEntregaOJsonDoColetor) {
  // The collector is run with "diagnostico --json". The item ids must match ITENS_INSTALAVEIS in
  // the same order.
  auto d = diagnostico(*app);
  ASSERT_TRUE(d.ok()) << d.erro();
  EXPECT_EQ(d.valor()["os"], "linux");
  std::vector<std::string> ids;
  for (const auto& i : d.valor()["items"]) ids.push_back(i["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{ITENS_INSTALAVEIS.begin(), ITENS_INSTALAVEIS.end()}));
  EXPECT_EQ(execucoes().at(0)["args"], json({"diagnostico", "--json"}));

  struct Caso {
    std::string secao, erro;
  } casos[] = {
      {R"({"saida":"aviso: sem nada\n {\"os\":1}\n"})", "O coletor não respondeu o diagnóstico."},
      {R"({"erro":"\u001b[31mquebrou\u001b[0m","codigo":2})", "quebrou"},
  };
  for (const auto& c : casos) {
    cenario(R"({"diagnostico":)" + c.secao + "}");
    EXPECT_EQ(diagnostico(*app).erro(), c.erro);
  }
  // Diagnosis never writes to the log, even when it fails.
  EXPECT_EQ(log(), "");
}

TEST_F(Ferramentas, InstalarItemAceitaOsSeteIdsExatos) {
  std::string esperado;
  // Each id runs "diagnostico --instalar --sim --so <id> --json" and logs one line. The result is
  // the fresh diagnosis, where that item must show "ok".
  for (auto id : ITENS_INSTALAVEIS) {
    const std::string s(id);
    auto d = instalar_item(*app, s);
    ASSERT_TRUE(d.ok()) << d.erro();
    // The diagnosis after the installation, which the page draws again.
    for (const auto& i : d.valor()["items"]) {
      if (i["id"] == s) {
        EXPECT_EQ(i["estado"], "ok") << s;
      }
    }
    EXPECT_EQ(execucoes().back()["args"],
              json({"diagnostico", "--instalar", "--sim", "--so", s, "--json"}));
    esperado += "app: instalando " + s + "\n";
  }
  // Ids must match exactly. Wrong case, a hooks name, an empty id and a trailing space are refused
  // before any run, which is why the run count equals the number of valid ids.
  for (const char* ruim : {"Git", "vscode", "", "git "})
    EXPECT_EQ(instalar_item(*app, ruim).erro(), "Escolha o que instalar.") << ruim;
  EXPECT_EQ(execucoes().size(), ITENS_INSTALAVEIS.size());
  EXPECT_EQ(log(), esperado);
}

// The commands return the same values through the dispatcher. With no hookPort in app.json and
// none reported, the message names port 4747.
TEST_F(Ferramentas, PeloDespachoEmTarefas) {
  app_json(R"({"central":"https://c.exemplo"})");
  auto d = chamar("diagnostico", json::object());
  ASSERT_TRUE(d.ok) << d.erro;
  EXPECT_EQ(d.valor["os"], "linux");
  auto h = chamar("instalar_hooks", {{"quais", {"claude"}}});
  ASSERT_TRUE(h.ok) << h.erro;
  EXPECT_EQ(h.valor, "\u2713 hook claude gravado na porta 4747");
  auto i = chamar("instalar_item", {{"id", "gh"}});
  ASSERT_TRUE(i.ok) << i.erro;
  EXPECT_TRUE(i.valor["items"].is_array());
  auto recusa = chamar("instalar_item", {{"id", "GH"}});
  EXPECT_FALSE(recusa.ok);
  EXPECT_EQ(recusa.erro, "Escolha o que instalar.");
  // A non-string id is refused by argument checking, whose message names `id`.
  auto tipo = chamar("instalar_item", {{"id", 1}});
  EXPECT_FALSE(tipo.ok);
  EXPECT_NE(tipo.erro.find("`id`"), std::string::npos) << tipo.erro;
}

}  // namespace
}  // namespace vantora
