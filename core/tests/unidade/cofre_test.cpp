#include "nucleo/cofre.hpp"

#include <algorithm>
#include <mutex>

#include "ajuda.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/log.hpp"

namespace vantora {
namespace {

const std::string TOKEN = "vt_0123abcd_ABCDEFGHIJKLMNOPQRST";

TEST(Cofre, FormatoDoToken) {
  struct Caso {
    std::string texto;
    bool aceito;
  };
  const Caso casos[] = {
      {TOKEN, true},
      {"vt_0123abcd_ABCDEFGHIJKLMNOPQRS", false},  // 19 after the second "_"
      {"vt_0123abcd_" + std::string(200, 'z'), true},
      {"vt_0123abcd_abc_def-ghi_jkl-mnopqrst", true},
      {"vt_0123abcd_ABCDEFGHIJ.LMNOPQRST", false},
      {"vt_0123abcd_ABCDEFGHIJ LMNOPQRST", false},
      {"vt_0123abcd_ABCDEFGHIJéLMNOPQRST", false},
      {"vt_0123ABCD_ABCDEFGHIJKLMNOPQRST", false},
      {"vt_0123abcg_ABCDEFGHIJKLMNOPQRST", false},
      {"vt_0123abc_ABCDEFGHIJKLMNOPQRSTU", false},
      {"vt_0123abcde_ABCDEFGHIJKLMNOPQRST", false},
      {"vt_0123abcdABCDEFGHIJKLMNOPQRSTUV", false},  // one "_" only
      {"xx_0123abcd_ABCDEFGHIJKLMNOPQRST", false},
      {"VT_0123abcd_ABCDEFGHIJKLMNOPQRST", false},
      {"vtt_0123abcd_ABCDEFGHIJKLMNOPQRST", false},
      {" " + TOKEN, false},
      {TOKEN + " ", false},
      {TOKEN + "\n", false},
      {"", false},
  };
  for (const auto& c : casos) EXPECT_EQ(token_no_formato(c.texto), c.aceito) << c.texto;
  EXPECT_EQ(predio_do_token(TOKEN), "0123abcd");
  EXPECT_EQ(predio_do_token("vt_0123abcd_curto"), std::nullopt);
}

class CofreComApp : public teste::ComAppELog {
 protected:
  std::string conta() const { return home.pasta().string(); }
  std::string log() const { return teste::ler_arquivo(arquivo_log()); }
};

TEST_F(CofreComApp, GuardarTokenGravaNaEntradaPadraoEConfere) {
  ASSERT_EQ(guardar_token(*app, TOKEN), std::nullopt);
  EXPECT_EQ((plataforma->cofre[{SERVICO_COFRE, conta()}]), TOKEN);
  EXPECT_EQ(ler_token(*app), TOKEN);
  EXPECT_EQ(conta_cofre_predio("89abcdef"), conta() + "#89abcdef");
}

// The keychain's client library keeps a little of every lookup for good: a flood of `info` calls
// must not read it once per call, and what this process writes is still seen at once.
TEST_F(CofreComApp, TemTokenLeOCofreUmaVezPorSegundoEVeNaHoraOQueOProcessoGrava) {
  for (int i = 0; i < 1000; ++i) ASSERT_FALSE(tem_token(*app));
  EXPECT_EQ(plataforma->leituras_cofre, 1u);
  ASSERT_EQ(guardar_token(*app, TOKEN), std::nullopt);
  EXPECT_TRUE(tem_token(*app));
  plataforma->cofre.clear();  // another program's clear is seen within a second
  EXPECT_TRUE(tem_token(*app));
  plataforma->avancar(std::chrono::seconds(1));
  EXPECT_FALSE(tem_token(*app));
}

// A keychain daemon that does not answer: callers never wait, and they never pile up one read
// (one thread) each. Those who come while the read is in flight get its answer; one who comes
// after a write from this process gets the read after it.
TEST_F(CofreComApp, TemTokenSemEsperarUmaLeituraPorVezEQuemChegaDepoisDeGravarLeDeNovo) {
  std::mutex trava;
  std::vector<std::pair<int, bool>> respostas;
  auto anotar = [&](int quem) {
    return [&, quem](std::optional<bool> tem) {
      EXPECT_TRUE(tem.has_value());
      std::lock_guard t(trava);
      respostas.emplace_back(quem, tem.value_or(false));
    };
  };
  auto respondidas = [&] {
    std::lock_guard t(trava);
    return respostas.size();
  };
  plataforma->prender_cofre(conta());
  for (int i = 0; i < 50; ++i) tem_token_sem_esperar(*app, anotar(0));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->esperando_cofre() == 1; }));
  EXPECT_EQ(respondidas(), 0u);
  // A write from this process while the read waits, as the sign-in does: what the read finds may
  // be from before it, so later callers wait for a read of their own.
  {
    std::lock_guard t(plataforma->trava);
    plataforma->cofre[{SERVICO_COFRE, conta()}] = TOKEN;
  }
  esquecer_tem_token(*app);
  for (int i = 0; i < 10; ++i) tem_token_sem_esperar(*app, anotar(1));
  EXPECT_EQ(plataforma->inicios_de_thread.size(), 1u);
  plataforma->soltar_cofre();
  ASSERT_TRUE(plataforma->esperar_ate([&] { return respondidas() == 60; }));
  EXPECT_EQ(plataforma->inicios_de_thread.size(), 1u);
  {
    std::lock_guard t(plataforma->trava);
    EXPECT_EQ(plataforma->leituras_cofre, 2u);
  }
  std::lock_guard t(trava);
  EXPECT_EQ(std::count(respostas.begin(), respostas.end(), std::pair(1, true)), 10);
  // Within the second, the answer comes at once, on the calling thread, with no read.
  bool agora = false;
  tem_token_sem_esperar(*app, [&](std::optional<bool> tem) { agora = tem.value_or(false); });
  EXPECT_TRUE(agora);
  std::lock_guard p(plataforma->trava);
  EXPECT_EQ(plataforma->leituras_cofre, 2u);
}

TEST_F(CofreComApp, GuardarTokenComCofreQueFalha) {
  struct Caso {
    const char* operacao;
    std::optional<std::string> devolve;
    std::string esperado;
  };
  const Caso casos[] = {
      {"cofre_abrir", std::nullopt, "o cofre está trancado"},
      {"cofre_gravar", std::nullopt,
       "Não consegui guardar o token no cofre de senhas do sistema: o cofre está trancado"},
      {"cofre_ler", std::nullopt,
       "O cofre de senhas do sistema não devolveu o token que acabou de guardar."},
      {nullptr, TOKEN + "x",
       "O cofre de senhas do sistema não devolveu o token que acabou de guardar."},
      {nullptr, "", "O cofre de senhas do sistema não devolveu o token que acabou de guardar."},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.operacao ? c.operacao : "devolve outro");
    if (c.operacao) plataforma->falhar(c.operacao, "o cofre está trancado");
    plataforma->cofre_devolve = c.devolve;
    EXPECT_EQ(guardar_token(*app, TOKEN), c.esperado);
    if (c.operacao) plataforma->nao_falhar(c.operacao);
    plataforma->cofre_devolve.reset();
  }
}

TEST_F(CofreComApp, LerTokenDaNenhumEmQualquerFalha) {
  EXPECT_EQ(ler_token(*app), std::nullopt);  // no item
  plataforma->cofre[{SERVICO_COFRE, conta()}] = TOKEN;
  plataforma->falhar("cofre_abrir", "recusado");
  EXPECT_EQ(ler_token(*app), std::nullopt);
  plataforma->nao_falhar("cofre_abrir");
  plataforma->falhar("cofre_ler", "recusado");
  EXPECT_EQ(ler_token(*app), std::nullopt);
  plataforma->nao_falhar("cofre_ler");
  plataforma->cofre[{SERVICO_COFRE, conta()}] = "vt_\xff";
  EXPECT_EQ(ler_token(*app), std::nullopt);  // not UTF-8
}

// A missing item is an answer; a keychain that fails is not "not signed in". Each distinct
// failure reaches the log once while it lasts (the sign-in check reads every 2 s), and the first
// answer after them is told too; a later failure is told again.
TEST_F(CofreComApp, FalhaDoCofreNaoEAusenciaEVaiAoLogUmaVezPorTexto) {
  const std::string sessao = "The session wrapping the secret does not exist";
  auto consultado = consultar_token(*app);
  ASSERT_TRUE(consultado);
  EXPECT_EQ(consultado.valor(), std::nullopt);  // no item
  EXPECT_EQ(log(), "");

  plataforma->cofre[{SERVICO_COFRE, conta()}] = TOKEN;
  plataforma->falhar("cofre_ler", sessao);
  for (int i = 0; i < 5; ++i) {
    consultado = consultar_token(*app);
    ASSERT_FALSE(consultado);
    EXPECT_EQ(consultado.erro(), sessao);
    EXPECT_EQ(ler_token(*app), std::nullopt);
  }
  EXPECT_EQ(log(), "cofre de senhas: " + sessao + "\n");
  // Another failure is news; the first one again is not, nor are the other calls' failures.
  plataforma->falhar("cofre_ler", "The name :1.7 was not provided by any .service files");
  EXPECT_FALSE(consultar_token(*app));
  plataforma->falhar("cofre_ler", sessao);
  EXPECT_EQ(token_do_predio(*app, "0123abcd"), std::nullopt);
  plataforma->falhar("cofre_gravar", sessao);
  EXPECT_EQ(guardar_token(*app, TOKEN),
            "Não consegui guardar o token no cofre de senhas do sistema: " + sessao);
  const std::string durante = "cofre de senhas: " + sessao +
                              "\ncofre de senhas: The name :1.7 was not provided by any .service "
                              "files\n";
  EXPECT_EQ(log(), durante);

  plataforma->nao_falhar("cofre_ler");
  plataforma->nao_falhar("cofre_gravar");
  EXPECT_EQ(consultar_token(*app).valor(), TOKEN);
  EXPECT_EQ(ler_token(*app), TOKEN);
  EXPECT_EQ(log(), durante + "cofre de senhas: respondeu de novo\n");
  plataforma->falhar("cofre_abrir", sessao);
  EXPECT_FALSE(consultar_token(*app));
  EXPECT_EQ(log(),
            durante + "cofre de senhas: respondeu de novo\ncofre de senhas: " + sessao + "\n");
  // Never the secret.
  EXPECT_EQ(log().find(TOKEN), std::string::npos);
}

TEST_F(CofreComApp, SemHomeAContaPadraoERecusada) {
  ::unsetenv("HOME");
  EXPECT_EQ(conta_cofre(), "");
  EXPECT_TRUE(entrada_cofre(*app));
  EXPECT_EQ(guardar_token(*app, TOKEN), "a conta do cofre está vazia");
  EXPECT_EQ(ler_token(*app), std::nullopt);
  EXPECT_EQ(entrada_cofre_predio(*app, "0123abcd"), std::nullopt);  // "#0123abcd" works
}

TEST_F(CofreComApp, TokenDoPredio) {
  const std::string outro = "vt_89abcdef_ZYXWVUTSRQPONMLKJIHGFE";
  // No entry at all.
  EXPECT_EQ(token_do_predio(*app, "0123abcd"), std::nullopt);
  // The first prédio of several keeps its token in the default entry: only its own id finds it.
  plataforma->cofre[{SERVICO_COFRE, conta()}] = TOKEN;
  EXPECT_EQ(token_do_predio(*app, "0123abcd"), TOKEN);
  EXPECT_EQ(token_do_predio(*app, "89abcdef"), std::nullopt);
  EXPECT_EQ(token_do_predio(*app, "0123ABCD"), std::nullopt);
  // A prédio's own entry wins, whatever its text.
  plataforma->cofre[{SERVICO_COFRE, conta() + "#89abcdef"}] = outro;
  EXPECT_EQ(token_do_predio(*app, "89abcdef"), outro);
  plataforma->cofre[{SERVICO_COFRE, conta() + "#0123abcd"}] = "qualquer coisa";
  EXPECT_EQ(token_do_predio(*app, "0123abcd"), "qualquer coisa");
  // An entry that cannot be read falls back to the default one.
  plataforma->falhar("cofre_ler", "recusado");
  EXPECT_EQ(token_do_predio(*app, "0123abcd"), std::nullopt);  // the default fails too
  plataforma->nao_falhar("cofre_ler");
  plataforma->cofre.erase({SERVICO_COFRE, conta() + "#0123abcd"});
  EXPECT_EQ(token_do_predio(*app, "0123abcd"), TOKEN);
}

}  // namespace
}  // namespace vantora
