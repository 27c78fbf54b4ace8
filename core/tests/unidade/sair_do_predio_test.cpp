// Leaving a prédio, with the stand-in collector as the real child that revokes the token.
#include <future>
#include <thread>

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/conexao.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/log.hpp"
#include "nucleo/sair_do_predio.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using teste::escrever_arquivo;
using teste::ler_arquivo;
using namespace std::chrono_literals;

std::string token(const std::string& id) {
  return "vt_" + id + "_abcdefghijklmnopqrstuvwx";
}

class Saida : public teste::ComAppELog {
 protected:
  void guardar(const std::string& conta, const std::string& segredo) {
    std::lock_guard t(plataforma->trava);
    plataforma->cofre[{SERVICO_COFRE, conta}] = segredo;
  }
  std::map<std::string, std::string> cofre() {
    std::lock_guard t(plataforma->trava);
    std::map<std::string, std::string> r;
    for (const auto& [chave, segredo] : plataforma->cofre) r[chave.second] = segredo;
    return r;
  }
  std::vector<std::pair<std::string, std::string>> mensagens() {
    std::lock_guard t(plataforma->trava);
    return plataforma->mensagens;
  }
  void app_json(const std::string& texto) { escrever_arquivo(home / ".vantora/app.json", texto); }
  void ligacoes(const std::vector<Ligacao>& l) { ASSERT_EQ(gravar_ligacoes(l), std::nullopt); }
  // Every run the stand-in collector recorded, in order.
  std::vector<json> execucoes() { return teste::linhas_json(home / "coletor-registro.jsonl"); }
  std::string log() { return ler_arquivo(arquivo_log()); }
  // A recorded collector child, to see the leave kill it.
  pid_t filho() {
    auto f = iniciar_filho({"/bin/sleep", {"30"}, std::nullopt, {}});
    EXPECT_TRUE(f.ok());
    pid_t pid = f->filho.pid();
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.filho_coletor.emplace(std::move(f->filho));
    return pid;
  }
  bool filho_morto() {
    std::optional<Filho> f;
    {
      std::lock_guard t(app->shared.situacao_trava);
      f = std::move(app->shared.situacao.filho_coletor);
      app->shared.situacao.filho_coletor.reset();
    }
    return f && f->esperar() == std::nullopt;  // ended by a signal
  }

  const Ligacao a{"aaaa0000", "https://a.exemplo", {"/p/a"}};
  const Ligacao b{"bbbb1111", "https://b.exemplo", {"/p/b1", "/p/b2"}};
  const Ligacao c{"cccc2222", "https://c.exemplo", {"/p/c"}};
};

TEST_F(Saida, UmPredioSaiApagaOTokenEAsLigacoesEDesconecta) {
  const std::string config =
      R"({"central":"https://c.exemplo","configurado":true,"hookPort":"5000"})";
  app_json(config);
  escrever_arquivo(home / ".vantora/pastas.json", R"({"pastas":["/x"]})");
  guardar(conta_cofre(), token("aaaa0000"));
  // A list of one link is the single-prédio mode: the given id is not used.
  ligacoes({a});
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.estado.conectado = true;
    app->shared.situacao.entrar_aberta = true;
  }
  filho();
  ASSERT_TRUE(tem_token(*app));

  sair_do_predio(*app, std::string("zzzz9999"));

  auto ex = execucoes();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["args"], json({"sair", "--central", "https://c.exemplo", "--token-stdin"}));
  EXPECT_EQ(ex[0]["stdin"], token("aaaa0000"));
  EXPECT_TRUE(cofre().empty());
  EXPECT_FALSE(tem_token(*app));
  EXPECT_FALSE(fs::exists(arquivo_ligacoes()));
  EXPECT_EQ(ler_arquivo(arquivo_app()), config);
  EXPECT_EQ(ler_arquivo(home / ".vantora/pastas.json"), R"({"pastas":["/x"]})");
  {
    std::lock_guard t(app->shared.situacao_trava);
    EXPECT_FALSE(app->shared.situacao.estado.conectado);
    EXPECT_FALSE(app->shared.situacao.entrar_aberta);
  }
  EXPECT_TRUE(filho_morto());
  EXPECT_EQ(log(), "app: esta máquina saiu do prédio\n");
  EXPECT_TRUE(mensagens().empty());
}

TEST_F(Saida, UmPredioQueNaoSaiNaoMudaNada) {
  struct Caso {
    bool com_app, com_token;
    std::string cenario, texto;
  } casos[] = {
      {false, true, "", "Esta máquina não está conectada."},
      {true, false, "", "Esta máquina não está conectada."},
      {true, true, R"({"sair":{"erro":"\u001b[31m\u2717 token revogado\u001b[0m\n","codigo":1}})",
       "token revogado"},
  };
  for (const auto& k : casos) {
    fs::remove_all(home / ".vantora");
    fs::remove(home / "coletor-registro.jsonl");
    if (k.com_app) app_json(R"({"central":"https://c.exemplo"})");
    {
      std::lock_guard t(plataforma->trava);
      plataforma->cofre.clear();
      plataforma->mensagens.clear();
    }
    if (k.com_token) guardar(conta_cofre(), token("aaaa0000"));
    escrever_arquivo(home / "coletor-cenario.json", k.cenario.empty() ? "{}" : k.cenario);
    {
      std::lock_guard t(app->shared.situacao_trava);
      app->shared.situacao.estado.conectado = true;
    }
    sair_do_predio(*app, std::nullopt);
    EXPECT_EQ(mensagens(),
              (std::vector<std::pair<std::string, std::string>>{{"Vantora", k.texto}}));
    EXPECT_EQ(execucoes().size(), k.cenario.empty() ? 0u : 1u) << k.texto;
    EXPECT_EQ(cofre().size(), k.com_token ? 1u : 0u);
    EXPECT_TRUE(ler_estado(*app).conectado);
  }
  EXPECT_EQ(log(),
            "app: Esta máquina não está conectada.\napp: Esta máquina não está conectada.\napp: "
            "token revogado\n");
}

TEST_F(Saida, VariosPrediosRecusamAntesDeMudarQualquerCoisa) {
  ligacoes({a, b});
  guardar(conta_cofre(), token("aaaa0000"));
  const std::string antes = ler_arquivo(arquivo_ligacoes());
  struct Caso {
    std::optional<std::string> predio;
    std::string texto;
  } casos[] = {
      {std::nullopt, "Escolha de qual prédio sair."},
      {"zzzz9999", "Este computador não está nesse prédio."},
      // Neither its own entry nor a default token of that prédio.
      {"bbbb1111", "O token desse prédio não está no cofre."},
  };
  for (const auto& k : casos) sair_do_predio(*app, k.predio);
  // The collector refusing: its text, and the list stays.
  guardar(conta_cofre_predio("bbbb1111"), token("bbbb1111"));
  escrever_arquivo(home / "coletor-cenario.json", R"({"sair":{"codigo":1}})");
  sair_do_predio(*app, std::string("bbbb1111"));

  auto m = mensagens();
  ASSERT_EQ(m.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(m[i].second, casos[i].texto);
  EXPECT_EQ(m[3].second, "Não consegui falar com a central agora.");
  EXPECT_EQ(execucoes().size(), 1u);
  EXPECT_EQ(ler_arquivo(arquivo_ligacoes()), antes);
  EXPECT_EQ(cofre().size(), 2u);
}

TEST_F(Saida, DoisPrediosSaindoDoSegundoVoltaAoPrimeiroSozinho) {
  app_json(R"({"central":"https://velha.exemplo","configurado":true,"hookPort":"5000"})");
  ligacoes({a, b});
  // The first prédio was migrated when the second came: its token is the default entry.
  guardar(conta_cofre(), token("aaaa0000"));
  guardar(conta_cofre_predio("bbbb1111"), token("bbbb1111"));

  sair_do_predio(*app, std::string("bbbb1111"));

  EXPECT_TRUE(mensagens().empty()) << mensagens()[0].second;
  auto ex = execucoes();
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["args"], json({"sair", "--central", "https://b.exemplo", "--token-stdin"}));
  EXPECT_EQ(ex[0]["stdin"], token("bbbb1111"));
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://a.exemplo","configurado":true,"hookPort":"5000"})");
  EXPECT_EQ(ler_arquivo(home / ".vantora/pastas.json"), "{\n  \"pastas\": [\n    \"/p/a\"\n  ]\n}");
  EXPECT_FALSE(fs::exists(arquivo_ligacoes()));
  EXPECT_EQ(cofre(), (std::map<std::string, std::string>{{conta_cofre(), token("aaaa0000")}}));
  {
    std::lock_guard t(app->shared.situacao_trava);
    EXPECT_TRUE(app->shared.situacao.reiniciar_ja);
  }
  EXPECT_EQ(log(), "app: este computador saiu de um dos prédios\n");
}

// The keychain may wait on an unlock prompt while the one prédio left takes over the default
// entry: "Concluir" on the main thread meanwhile is answered at once, and both changes stay.
TEST_F(Saida, CofreQueEsperaNaoTravaOConcluir) {
  app_json(R"({"central":"https://velha.exemplo","hookPort":"5000"})");
  ligacoes({a, b});
  guardar(conta_cofre(), token("aaaa0000"));
  guardar(conta_cofre_predio("bbbb1111"), token("bbbb1111"));
  plataforma->prender_cofre(conta_cofre());
  std::thread saida([&] { sair_do_predio(*app, std::string("bbbb1111")); });
  bool preso = plataforma->esperar_ate([&] { return plataforma->esperando_cofre() == 1; }, 30s);
  auto concluido = std::async(std::launch::async, [] { return concluir(); });
  bool a_tempo = concluido.wait_for(10s) == std::future_status::ready;
  plataforma->soltar_cofre();
  saida.join();
  ASSERT_TRUE(preso) << "a saída não chegou ao cofre";
  ASSERT_TRUE(a_tempo) << "concluir esperou pelo cofre";
  EXPECT_EQ(concluido.get(), std::nullopt);

  EXPECT_TRUE(mensagens().empty()) << mensagens()[0].second;
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://a.exemplo","configurado":true,"hookPort":"5000"})");
  EXPECT_FALSE(fs::exists(arquivo_ligacoes()));
  EXPECT_EQ(cofre(), (std::map<std::string, std::string>{{conta_cofre(), token("aaaa0000")}}));
}

TEST_F(Saida, DoisPrediosSemAppJsonSaindoDoPrimeiro) {
  ligacoes({a, b});
  guardar(conta_cofre(), token("aaaa0000"));
  guardar(conta_cofre_predio("bbbb1111"), token("bbbb1111"));

  sair_do_predio(*app, std::string("aaaa0000"));

  EXPECT_TRUE(mensagens().empty()) << mensagens()[0].second;
  EXPECT_EQ(execucoes().at(0)["stdin"], token("aaaa0000"));
  // The default port and not configured; the remaining prédio's token moves to the default.
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://b.exemplo","configurado":false,"hookPort":"4747"})");
  EXPECT_EQ(ler_arquivo_pastas(), b.pastas);
  EXPECT_EQ(cofre(), (std::map<std::string, std::string>{{conta_cofre(), token("bbbb1111")}}));
  EXPECT_FALSE(fs::exists(arquivo_ligacoes()));
}

TEST_F(Saida, TresPrediosReescreveALista) {
  ligacoes({a, b, c});
  // Leaving the migrated prédio: its token stays in the default entry, as it was.
  guardar(conta_cofre(), token("aaaa0000"));
  guardar(conta_cofre_predio("bbbb1111"), token("bbbb1111"));
  guardar(conta_cofre_predio("cccc2222"), token("cccc2222"));
  guardar(conta_cofre_predio("aaaa0000"), "sobra");

  sair_do_predio(*app, std::string("aaaa0000"));

  EXPECT_TRUE(mensagens().empty()) << mensagens()[0].second;
  EXPECT_EQ(execucoes().at(0)["stdin"], "sobra");  // its own entry comes first
  EXPECT_EQ(ler_ligacoes(), (std::vector<Ligacao>{b, c}));
  EXPECT_EQ(cofre(), (std::map<std::string, std::string>{
                         {conta_cofre(), token("aaaa0000")},
                         {conta_cofre_predio("bbbb1111"), token("bbbb1111")},
                         {conta_cofre_predio("cccc2222"), token("cccc2222")}}));
  EXPECT_FALSE(fs::exists(arquivo_app()));
  struct stat st;
  ASSERT_EQ(::stat(arquivo_ligacoes().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Saida, LigacoesComOMesmoIdFicamVazias) {
  escrever_arquivo(arquivo_ligacoes(),
                   R"({"ligacoes":[["aaaa0000","https://a.exemplo",["/1"]],)"
                   R"({"id":"aaaa0000","central":"https://b.exemplo","pastas":["/2"]}]})");
  guardar(conta_cofre_predio("aaaa0000"), token("aaaa0000"));
  sair_do_predio(*app, std::string("aaaa0000"));
  EXPECT_TRUE(mensagens().empty()) << mensagens()[0].second;
  EXPECT_EQ(ler_arquivo(arquivo_ligacoes()), "{\n  \"ligacoes\": []\n}");
}

TEST_F(Saida, OPredioQueFicaSemTokenDeixaAListaComoEstava) {
  const std::string config = R"({"central":"https://a.exemplo"})";
  app_json(config);
  ligacoes({a, b});
  guardar(conta_cofre_predio("bbbb1111"), token("bbbb1111"));
  sair_do_predio(*app, std::string("bbbb1111"));
  EXPECT_EQ(mensagens(), (std::vector<std::pair<std::string, std::string>>{
                             {"Vantora", "O token do prédio que fica não está no cofre."}}));
  // Already revoked at its central; locally nothing else moved.
  EXPECT_EQ(execucoes().size(), 1u);
  EXPECT_EQ(ler_ligacoes(), (std::vector<Ligacao>{a, b}));
  EXPECT_EQ(ler_arquivo(arquivo_app()), config);
  EXPECT_EQ(cofre().size(), 1u);
  EXPECT_EQ(log(), "app: O token do prédio que fica não está no cofre.\n");
}

// ligacoes.json cut by a few bytes, as a crash or a full disk leaves it, reads as no list: which
// prédio goes, and with whose central and token, cannot be told. The leave stops with the file's
// name and fault before anything: nothing revoked, no keychain entry nor file deleted or kept.
TEST_F(Saida, LigacoesIlegiveisParamASaidaSemMudarNada) {
  app_json(R"({"central":"https://a.exemplo"})");
  ligacoes({a, b});
  guardar(conta_cofre(), token("aaaa0000"));
  guardar(conta_cofre_predio("bbbb1111"), token("bbbb1111"));
  const std::string inteiro = ler_arquivo(arquivo_ligacoes());
  escrever_arquivo(arquivo_ligacoes(), inteiro.substr(0, inteiro.size() - 4));
  const auto antes = teste::retratar(*plataforma, {home / ".vantora"});
  const std::string texto = "Não consegui ler " + arquivo_ligacoes().string() +
                            ": acaba no meio do JSON (cortado?). Nada foi mudado.";
  for (const auto& predio : {std::optional<std::string>("bbbb1111"), std::optional<std::string>()})
    sair_do_predio(*app, predio);
  EXPECT_EQ(mensagens(), (std::vector<std::pair<std::string, std::string>>(2, {"Vantora", texto})));
  EXPECT_TRUE(execucoes().empty());
  EXPECT_EQ(teste::retratar(*plataforma, {home / ".vantora"}), antes);
}

// Leaving the first of two prédios, the one left cannot become the single prédio (app.json or
// pastas.json will not be written): the prédio left is revoked at its central, but here the
// keychain (the default entry holds the first prédio's token again) and the files are as they
// were, and the text names the file.
TEST_F(Saida, DoisPrediosQueNaoVoltamAUmDeixamTudoComoEstava) {
  struct Caso {
    fs::path pasta_no_lugar;
    std::string arquivo;
  } casos[] = {{arquivo_app(), "app.json"}, {arquivo_pastas(), "pastas.json"}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.arquivo);
    fs::remove_all(home / ".vantora");
    fs::remove(home / "coletor-registro.jsonl");
    {
      std::lock_guard t(plataforma->trava);
      plataforma->cofre.clear();
      plataforma->mensagens.clear();
    }
    app_json(R"({"central":"https://a.exemplo","configurado":true,"hookPort":"5000"})");
    ligacoes({a, b});
    guardar(conta_cofre(), token("aaaa0000"));
    guardar(conta_cofre_predio("bbbb1111"), token("bbbb1111"));
    fs::remove(c.pasta_no_lugar);
    fs::create_directories(c.pasta_no_lugar);
    const auto antes = teste::retratar(*plataforma, {home / ".vantora"});

    sair_do_predio(*app, std::string("aaaa0000"));

    ASSERT_EQ(mensagens().size(), 1u);
    EXPECT_EQ(mensagens()[0].second, "Não consegui gravar " + c.arquivo + ": " +
                                         c.pasta_no_lugar.string() +
                                         " é uma pasta, não um arquivo: não gravo por cima dela.");
    EXPECT_EQ(execucoes().size(), 1u);
    EXPECT_EQ(teste::retratar(*plataforma, {home / ".vantora"}), antes);
    std::lock_guard t(app->shared.situacao_trava);
    EXPECT_FALSE(app->shared.situacao.reiniciar_ja);
  }
}

}  // namespace
}  // namespace vantora
