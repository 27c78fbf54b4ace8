// The stand-in collector, run as a real child, records exactly what it was given.
#include "ajuda.hpp"
#include "main/processo.hpp"

namespace vantora {
namespace {

TEST(ColetorSubstituto, RegistraArgumentosAmbienteEEntrada) {
  teste::HomeTemporaria home;
  teste::escrever_arquivo(
      home / "coletor-cenario.json",
      R"({"supervisionado":{"linhas":["{\"type\":\"status\"}\n"],"codigo":3}})");
  std::filesystem::create_directories(home / ".vantora");
  ComandoFilho c{VANTORA_COLETOR_EXE,
                 {"--central", "https://c.exemplo", "--hook-port", "4747", "--status-stdout"},
                 home / ".vantora",
                 {{"HOME", home.pasta().string()},
                  {"PATH", "/x:/usr/bin:/bin"},
                  {"PAINEL_TOKEN_STDIN", "1"},
                  {"PAINEL_TOKEN", std::nullopt}}};
  auto r = rodar_ate_o_fim(c, "vt_0123abcd_abcdefghijklmnopqrst\n" + std::string(64, 'a') + "\n");
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r->codigo, 3);
  EXPECT_EQ(r->saida, "{\"type\":\"status\"}\n");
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

TEST(Processo, LeitorDeLinhasTiraCrLfEGuardaAUltimaSemQuebra) {
  int f[2];
  ASSERT_EQ(::pipe(f), 0);
  Descritor leitura(f[0]);
  {
    Descritor escrita(f[1]);
    ASSERT_FALSE(escrever_tudo(escrita.fd(), "um\r\ndois\n\ntr\rês\r\r\nfim\r"));
  }
  LeitorLinhas l(leitura.fd(), 4);
  std::vector<std::string> linhas;
  while (auto s = l.proxima()) linhas.push_back(*s);
  // A "\r" is taken off only before "\n": the last line, without one, keeps it.
  EXPECT_EQ(linhas, (std::vector<std::string>{"um", "dois", "", "tr\rês\r", "fim\r"}));
}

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
  EXPECT_EQ(r.erro(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vantora
