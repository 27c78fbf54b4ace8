// One-shot runs of the collector, with the stand-in collector as a real child.
#include <sys/stat.h>

#include "ajuda.hpp"
#include "main/ajustes.hpp"
#include "main/caminho.hpp"
#include "main/coletor.hpp"
#include "main/log.hpp"
#include "main/processo.hpp"

namespace vantora {
namespace {

using nlohmann::json;
using teste::escrever_arquivo;
using teste::ler_arquivo;

// Every run the stand-in collector recorded, in order.
std::vector<json> execucoes(const teste::HomeTemporaria& home) {
  // Each line of the record is parsed as its own JSON value.
  return teste::linhas_json(home / "coletor-registro.jsonl");
}

// Trimming also removes Unicode spaces such as U+00A0, U+3000 and U+2028. A lone ESC at the end is
// dropped, and an invalid byte such as 0xFF becomes U+FFFD.
TEST(LimparCores, TiraSequenciasDeCorEAparaBrancos) {
  struct Caso {
    std::string entrada, esperado;
  } casos[] = {
      {"\x1b[32m\u2713\x1b[0m pronto\n", "\u2713 pronto"},
      {"\x1b[1;31m\u2717 falhou\x1b[0m\n", "\u2717 falhou"},
      // Without an "m" only the ESC goes.
      {"um\x1b"
       "dois",
       "umdois"},
      // The first sequence has no "m" before the next ESC: its characters stay.
      {"\x1b[1\x1b[31mpalavra", "[1palavra"},
      {"texto\x1b", "texto"},
      {"\x1b[0m", ""},
      {" \t\r\n", ""},
      {"\u00a0\u3000 meio \u2028", "meio"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
  };
  for (const auto& c : casos) EXPECT_EQ(limpar_cores(c.entrada), c.esperado) << c.entrada;
}

class Coletor : public teste::ComApp {
 protected:
  void cenario(const std::string& texto) { escrever_arquivo(home / "coletor-cenario.json", texto); }
};

// On exit 0 the result is the cleaned standard output. On any other code, or on a signal, the
// error is the cleaned standard error, which is empty when nothing was written there.
TEST_F(Coletor, SaidaLimpaNoCodigoZeroEErroLimpoNoResto) {
  struct Caso {
    std::string secao;
    bool ok;
    std::string texto;
  } casos[] = {
      // Exit 0: standard output wins even when standard error has something.
      {R"({"saida":"\u001b[32mfeito\u001b[0m\n","erro":"aviso\n","codigo":0})", true, "feito"},
      // Exit 1 with only standard output: an empty error.
      {R"({"saida":"só aqui\n","codigo":1})", false, ""},
      {R"({"saida":"x","erro":"\u001b[31m\u2717 falhou\u001b[0m\n","codigo":3})", false,
       "\u2717 falhou"},
      // Ended by a signal: also a failure with its standard error.
      {R"({"erro":"morto\n","sinal":9})", false, "morto"},
  };
  for (const auto& c : casos) {
    // The case goes under the section named for the sub-command, "aprovacao", which is the first
    // argument passed.
    cenario(R"({"aprovacao":)" + c.secao + "}");
    auto r = rodar_coletor(*app, {"aprovacao", "on"});
    ASSERT_EQ(r.ok(), c.ok) << c.secao;
    EXPECT_EQ(c.ok ? r.valor() : r.erro(), c.texto) << c.secao;
  }
}

// 1 MiB on both channels: success keeps standard output whole, and failure keeps standard error
// whole.
TEST_F(Coletor, UmMegaNasDuasSaidasNaoTrava) {
  cenario(R"({"diagnostico":{"bytes_saida":1048576,"bytes_erro":1048576,"codigo":0}})");
  auto r = rodar_coletor(*app, {"diagnostico", "--json"});
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r->size(), 1048576u);
  cenario(R"({"diagnostico":{"bytes_saida":1048576,"bytes_erro":1048576,"codigo":1}})");
  auto e = rodar_coletor(*app, {"diagnostico", "--json"});
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.erro().size(), 1048576u);
}

// Output beyond the cap is read and dropped: memory stays bounded, and the child, whose pipes
// never close early, runs to its own end and its own exit code.
TEST_F(Coletor, SaidaAlemDoLimiteEDescartadaEOFilhoVaiAteOFim) {
  const std::size_t alem = LIMITE_SAIDA + (std::size_t{4} << 20);
  for (int codigo : {0, 1}) {
    cenario(json{{"diagnostico", {{"bytes_saida", alem}, {"bytes_erro", alem}, {"codigo", codigo}}}}
                .dump());
    auto r = rodar_coletor(*app, {"diagnostico", "--json"});
    ASSERT_EQ(r.ok(), codigo == 0) << codigo;
    // Both outcomes keep exactly LIMITE_SAIDA bytes, the rest being read and thrown away.
    EXPECT_EQ(codigo == 0 ? r->size() : r.erro().size(), LIMITE_SAIDA) << codigo;
  }
}

// The token is set in the test's own environment and unset straight after the run, so it cannot
// leak into later tests. The child's record must still lack it, and its PATH must be the one
// montar_path builds for this HOME.
TEST_F(Coletor, ArgumentosAmbienteEPastaDoFilho) {
  ::setenv("PAINEL_TOKEN", "vt_0123abcd_nao_pode_passar_adiante", 1);
  auto r = rodar_coletor(*app, {"aprovacao", "--predio", "0123abcd", "off"});
  ::unsetenv("PAINEL_TOKEN");
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r.valor(), "\u2713 Aprovação agora é off no prédio 0123abcd");
  auto ex = execucoes(home);
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["args"], json({"aprovacao", "--predio", "0123abcd", "off"}));
  EXPECT_EQ(ex[0]["env"]["HOME"], home.pasta().string());
  EXPECT_EQ(ex[0]["env"]["PATH"], montar_path(home.pasta()));
  EXPECT_FALSE(ex[0]["env"].contains("PAINEL_TOKEN"));
  // Our own working folder, not ~/.vantora as the supervised child; nothing on standard input.
  EXPECT_EQ(ex[0]["cwd"], std::filesystem::current_path().string());
  EXPECT_EQ(ex[0]["stdin"], "");
}

// The collector is looked for as "vantora-collector" beside the path given in Opcoes. The first
// app is destroyed in its own scope before the file is created. With no file, both entry points
// give the fixed message; with a 0644 file, they give the system's EACCES text.
TEST(ColetorAusente, SemColetorOuSemPermissaoDeExecutar) {
  teste::HomeTemporaria home;
  plataforma::PlataformaTeste p;
  {
    App app(p, Opcoes{home / "app" / "vantora"});
    EXPECT_EQ(rodar_coletor(app, {"diagnostico"}).erro(), "O coletor não veio dentro do app.");
    EXPECT_EQ(sair_pelo_coletor(app, "https://c", "t"), "O coletor não veio dentro do app.");
  }
  escrever_arquivo(home / "app" / "vantora-collector", "não executável");
  ::chmod((home / "app" / "vantora-collector").c_str(), 0644);
  App app(p, Opcoes{home / "app" / "vantora"});
  EXPECT_EQ(rodar_coletor(app, {"diagnostico"}).erro(), "Permission denied (os error 13)");
  EXPECT_EQ(sair_pelo_coletor(app, "https://c", "t"), "Permission denied (os error 13)");
}

TEST_F(Coletor, SairMandaOTokenSemQuebraDeLinha) {
  const std::string token = "vt_0123abcd_abcdefghijklmnopqrstuvwx";
  // std::nullopt means success; any other value is the error text.
  EXPECT_EQ(sair_pelo_coletor(*app, "https://c.exemplo", token), std::nullopt);
  auto ex = execucoes(home);
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["args"], json({"sair", "--central", "https://c.exemplo", "--token-stdin"}));
  EXPECT_EQ(ex[0]["stdin"], token);
  EXPECT_FALSE(ex[0]["env"].contains("PAINEL_TOKEN"));

  // Unlike rodar_coletor, this path also strips the leading ✗ marks and spaces, while a trailing ✗
  // stays. When that leaves nothing, even after a signal, the fixed message is used instead.
  struct Caso {
    std::string secao, erro;
  } casos[] = {
      {R"({"erro":"\u001b[31m\u2717 token revogado\u001b[0m\n","codigo":1})", "token revogado"},
      {R"({"erro":"\u2717\u2717  dois \u2717\n","codigo":1})", "dois \u2717"},
      {R"({"codigo":1})", "Não consegui falar com a central agora."},
      {R"({"erro":"\u001b[31m\u2717\u001b[0m\n","sinal":9})",
       "Não consegui falar com a central agora."},
  };
  for (const auto& c : casos) {
    cenario(R"({"sair":)" + c.secao + "}");
    EXPECT_EQ(sair_pelo_coletor(*app, "https://c.exemplo", token), c.erro) << c.secao;
  }
}

// The global mode and both buildings start as "auto", set under the state lock.
TEST_F(Coletor, ModoDeAprovacao) {
  {
    std::lock_guard t(app->shared.situacao_trava);
    auto& e = app->shared.situacao.estado;
    e.modo = "auto";
    e.predios.resize(2);
    e.predios[0].id = "aaaa0000";
    e.predios[1].id = "bbbb1111";
    for (auto& p : e.predios) p.modo = "auto";
  }
  // Unknown modes are refused before anything runs.
  for (const char* m : {"Auto", "sempre", ""}) {
    // Matching is exact and case-sensitive. A refusal starts no child, as the missing record file
    // shows.
    EXPECT_EQ(definir_modo_aprovacao(*app, m, std::nullopt), "modo desconhecido");
  }
  EXPECT_FALSE(std::filesystem::exists(home / "coletor-registro.jsonl"));

  // The log file's folder must exist, or the log lines checked below would not be written.
  std::filesystem::create_directories(arquivo_log().parent_path());
  EXPECT_EQ(definir_modo_aprovacao(*app, "off", std::string("bbbb1111")), std::nullopt);
  // An id matching no building still succeeds. The assertions show it setting the global mode to
  // "on" while leaving both buildings as they were.
  EXPECT_EQ(definir_modo_aprovacao(*app, "on", std::string("zzzz9999")), std::nullopt);
  auto e = ler_estado(*app);
  EXPECT_EQ(e.modo, "on");
  EXPECT_EQ(e.predios[0].modo, "auto");
  EXPECT_EQ(e.predios[1].modo, "off");
  auto ex = execucoes(home);
  ASSERT_EQ(ex.size(), 2u);
  EXPECT_EQ(ex[0]["args"], json({"aprovacao", "--predio", "bbbb1111", "off"}));
  // One log line per successful change, in call order: "off" is logged first, then "on".
  EXPECT_EQ(ler_arquivo(arquivo_log()),
            "app: aprovação Só no computador\napp: aprovação Sempre pelo Vantora\n");

  // A failed run changes nothing and logs nothing.
  cenario(R"({"aprovacao":{"erro":"\u001b[31m\u2717 central fora\u001b[0m\n","codigo":1}})");
  // On this path the ✗ stays in the error; only the colour codes are removed.
  EXPECT_EQ(definir_modo_aprovacao(*app, "auto", std::nullopt), "\u2717 central fora");
  EXPECT_EQ(ler_estado(*app).modo, "on");
  EXPECT_EQ(ler_arquivo(arquivo_log()),
            "app: aprovação Só no computador\napp: aprovação Sempre pelo Vantora\n");
}

// The wanted line must begin exactly with {"os": a leading space or "OS" does not count. "\r\n"
// endings are accepted, and a later line starting the same way is ignored.
TEST(LerDiagnostico, PrimeiraLinhaQueComecaComOs) {
  auto ok = ler_diagnostico("aviso: algo\r\n{\"os\":\"linux\",\"n\":1}\r\n{\"os\":\"outro\"}\n");
  ASSERT_TRUE(ok.ok()) << ok.erro();
  EXPECT_EQ(ok.valor(), json({{"os", "linux"}, {"n", 1}}));
  // The last line counts without its line feed.
  EXPECT_EQ(ler_diagnostico("x\n{\"os\":2}").valor(), json({{"os", 2}}));

  for (const char* sem : {"", " {\"os\":\"linux\"}\n", "{\"o\":1}\n{\"OS\":1}"}) {
    auto r = ler_diagnostico(sem);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), "O coletor não respondeu o diagnóstico.");
  }
  // The first such line decides: a broken one gives the reader's error, later lines are not
  // tried.
  auto ruim = ler_diagnostico("{\"os\": quebrado\n{\"os\":\"linux\"}\n");
  ASSERT_FALSE(ruim.ok());
  // nlohmann's parse_error message contains the words "parse error".
  EXPECT_NE(ruim.erro().find("parse error"), std::string::npos) << ruim.erro();
}

TEST_F(Coletor, DiagnosticoDoColetorDeTeste) {
  auto r = rodar_coletor(*app, {"diagnostico", "--json"});
  ASSERT_TRUE(r.ok()) << r.erro();
  auto d = ler_diagnostico(r.valor());
  ASSERT_TRUE(d.ok()) << d.erro();
  EXPECT_EQ(d.valor()["os"], "linux");
}

}  // namespace
}  // namespace vantora
