// The stand-in collector, run as a real child, records exactly what it was given.
#include <sys/wait.h>

#include <chrono>

#include "ajuda.hpp"
#include "atualizacao_ajuda.hpp"
#include "comum/processo.hpp"

namespace vantora {
namespace {

TEST(ColetorSubstituto, RegistraArgumentosAmbienteEEntrada) {
  // The scenario gives the "supervisionado" section one output line and exit code 3, so the
  // child's code and output must come back unchanged. The record must then show the exact
  // arguments, environment, working folder and input. A variable mapped to std::nullopt must be
  // absent from the child's environment, even though the test process may have it set.
  teste::HomeTemporaria home;
  teste::escrever_arquivo(
      home / "coletor-cenario.json",
      R"({"supervisionado":{"linhas":["{\"type\":\"status\"}\n"],"codigo":3}})");
  // The child starts in this folder, so it has to exist first; the record's "cwd" is checked
  // against it.
  std::filesystem::create_directories(home / ".vantora");
  ComandoFilho c{VANTORA_COLETOR_EXE,
                 {"--central", "https://c.exemplo", "--hook-port", "4747", "--status-stdout"},
                 home / ".vantora",
                 {{"HOME", home.pasta().string()},
                  {"PATH", "/x:/usr/bin:/bin"},
                  {"PAINEL_TOKEN_STDIN", "1"},
                  {"PAINEL_TOKEN", std::nullopt}}};
  // The input is a token line followed by a line of 64 'a' characters, and the record must hold it
  // byte for byte.
  auto r = rodar_ate_o_fim(c, "vt_0123abcd_abcdefghijklmnopqrst\n" + std::string(64, 'a') + "\n");
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r->codigo, 3);
  EXPECT_EQ(r->saida, "{\"type\":\"status\"}\n");
  // The record is parsed as a single JSON document, so this relies on the run having written
  // exactly one line.
  auto reg = nlohmann::json::parse(teste::ler_arquivo(home / "coletor-registro.jsonl"));
  EXPECT_EQ(reg["args"], nlohmann::json({"--central", "https://c.exemplo", "--hook-port", "4747",
                                         "--status-stdout"}));
  EXPECT_EQ(reg["env"]["HOME"], home.pasta().string());
  EXPECT_EQ(reg["env"]["PATH"], "/x:/usr/bin:/bin");
  EXPECT_EQ(reg["env"]["PAINEL_TOKEN_STDIN"], "1");
  EXPECT_FALSE(reg["env"].contains("PAINEL_TOKEN"));
  EXPECT_EQ(reg["cwd"], (home / ".vantora").string());
  EXPECT_EQ(reg["stdin"], "vt_0123abcd_abcdefghijklmnopqrst\n" + std::string(64, 'a') + "\n");
}

// The stand-in ships in the application folder: run without a test's request it leaves nothing
// under HOME, and even on request it keeps the token out of its record unless asked for it.
TEST(ColetorSubstituto, SemPedidoDoTesteNaoGravaNadaNaHomeEOTokenSoAPedido) {
  teste::HomeTemporaria home;
  // std::filesystem::remove returns false without throwing when the file is absent, so the request
  // is gone whether or not the temporary home supplied it.
  std::filesystem::remove(home / "coletor-teste.json");
  teste::escrever_arquivo(home / "coletor-cenario.json",
                          R"({"supervisionado":{"linhas":["{\"type\":\"status\"}\n"]}})");
  const std::string token = "vt_0123abcd_abcdefghijklmnopqrst";
  // Each call makes two runs, both given the token on standard input. The supervised run gets it
  // followed by a line feed; the "sair" run gets it without one. Neither scenario section sets a
  // code, so both must exit 0.
  auto rodar = [&] {
    ComandoFilho supervisionado{
        VANTORA_COLETOR_EXE, {"--status-stdout"}, home.pasta(), {{"HOME", home.pasta().string()}}};
    auto a = rodar_ate_o_fim(supervisionado, token + "\n" + std::string(64, 'a') + "\n");
    ASSERT_TRUE(a.ok()) << a.erro();
    EXPECT_EQ(a->codigo, 0);
    ComandoFilho sair{VANTORA_COLETOR_EXE,
                      {"sair", "--central", "https://c.exemplo", "--token-stdin"},
                      home.pasta(),
                      {{"HOME", home.pasta().string()}}};
    auto b = rodar_ate_o_fim(sair, token);
    ASSERT_TRUE(b.ok()) << b.erro();
    EXPECT_EQ(b->codigo, 0);
  };
  rodar();
  // The scenario file is the only entry left, so neither run wrote a record or anything else under
  // HOME.
  EXPECT_EQ(teste::nomes_em(home.pasta()), std::set<std::string>{"coletor-cenario.json"});

  // The request names the record relative to HOME; it is read back from home / "r.jsonl".
  teste::escrever_arquivo(home / "coletor-teste.json", R"({"registro":"r.jsonl"})");
  rodar();
  auto conteudo = teste::ler_arquivo(home / "r.jsonl");
  // One record line for each of the two runs, while the token itself appears nowhere in the file.
  EXPECT_EQ(teste::linhas_json(home / "r.jsonl").size(), 2u);
  EXPECT_EQ(conteudo.find(token), std::string::npos);
  // The comparison is exact: 0600, with no group or other bits.
  EXPECT_EQ(std::filesystem::status(home / "r.jsonl").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// The slow scenarios that tests and benchmarks of a busy application rely on: a sub-command that
// answers late, and a sign-in run whose output ends while it still lives (its reader sees the
// end long before the child can be reaped).
TEST(ColetorSubstituto, SubcomandoQueDemoraEPareamentoQueFechaASaidaEContinua) {
  teste::HomeTemporaria home;
  // "pastas" sleeps 300 ms before writing "feito". "parear" writes one line, closes its output,
  // then sleeps for a minute.
  teste::escrever_arquivo(home / "coletor-cenario.json", R"({
    "pastas": {"dormir_ms": 300, "saida": "feito"},
    "parear": {"linhas": ["{\"code\":\"K\"}", {"fechar_saida": true}, {"dormir_ms": 60000}]}
  })");
  const std::map<std::string, std::optional<std::string>> ambiente{{"HOME", home.pasta().string()}};

  // steady_clock is monotonic, so a change to the wall clock cannot shorten or stretch the
  // measured wait.
  auto antes = std::chrono::steady_clock::now();
  auto r = rodar_ate_o_fim({VANTORA_COLETOR_EXE, {"pastas", "limpar"}, home.pasta(), ambiente});
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_GE(std::chrono::steady_clock::now() - antes, std::chrono::milliseconds(300));
  EXPECT_EQ(r->saida, "feito");
  EXPECT_EQ(r->codigo, 0);

  ComandoFilho parear{VANTORA_COLETOR_EXE,
                      {"parear", "--central", "https://c.exemplo", "--json"},
                      home.pasta(),
                      ambiente};
  parear.entrada_nula = true;
  parear.erro_nulo = true;
  auto f = iniciar_filho(parear);
  ASSERT_TRUE(f.ok()) << f.erro();
  std::vector<std::string> linhas;
  {
    // A 64-byte buffer is used, and the loop ends only at end of file, which here comes from the
    // scenario's "fechar_saida" rather than from the child exiting.
    LeitorLinhas l(f->saida.fd(), 64);
    while (auto s = l.proxima()) linhas.push_back(*s);
  }
  // The scenario line has no line feed, yet it is still delivered as a complete line at end of
  // file.
  EXPECT_EQ(linhas, std::vector<std::string>{R"({"code":"K"})"});
  siginfo_t info{};
  // WNOHANG returns at once and WNOWAIT leaves the child unreaped. info is zeroed, so si_pid stays
  // 0 when no child has exited yet.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(f->filho.pid()), &info, WEXITED | WNOHANG | WNOWAIT),
            0);
  EXPECT_EQ(info.si_pid, 0) << "the run ended with its output";
  // The kill keeps the minute-long sleep from outlasting the test; afterwards, reaping is expected
  // to give no value.
  ASSERT_FALSE(f->filho.matar());
  EXPECT_FALSE(f->filho.esperar().has_value());
}

// The 4-byte buffer is shorter than most lines, so lines are split across reads. Only one "\r"
// goes before "\n": "tr\rês\r\r\n" becomes "tr\rês\r".
TEST(Processo, LeitorDeLinhasTiraCrLfEGuardaAUltimaSemQuebra) {
  int f[2];
  ASSERT_EQ(::pipe(f), 0);
  Descritor leitura(f[0]);
  {
    // The writer lives in its own scope, so closing it gives the reader end of file; otherwise
    // proxima would block for good.
    Descritor escrita(f[1]);
    ASSERT_FALSE(escrever_tudo(escrita.fd(), "um\r\ndois\n\ntr\rês\r\r\nfim\r"));
  }
  LeitorLinhas l(leitura.fd(), 4);
  std::vector<std::string> linhas;
  while (auto s = l.proxima()) linhas.push_back(*s);
  // A "\r" is taken off only before "\n": the last line, without one, keeps it.
  EXPECT_EQ(linhas, (std::vector<std::string>{"um", "dois", "", "tr\rês\r", "fim\r"}));
}

// The child writes 1 MiB to standard output, then 1 MiB to standard error, and only then reads 1
// MiB of input. All of these are far beyond a pipe's buffer. If the parent fed the input first or
// drained the channels one after another, both sides would block.
TEST(Processo, SaidasGrandesNosDoisCanaisNaoTravam) {
  ComandoFilho c{"/bin/sh",
                 {"-c", "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2; cat >/dev/null"},
                 std::nullopt,
                 {}};
  auto r = rodar_ate_o_fim(c, std::string(1 << 20, 'x'));
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r->codigo, 0);
  EXPECT_EQ(r->saida.size(), 1u << 20);
  EXPECT_EQ(r->erro.size(), 1u << 20);
}

TEST(Processo, ProgramaInexistenteDaOTextoDoSistema) {
  auto r = iniciar_filho({"/nao/existe", {}, std::nullopt, {}});
  ASSERT_FALSE(r.ok());
  // The text is the system's message for errno 2 (ENOENT), with the number appended.
  EXPECT_EQ(r.erro(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantora
