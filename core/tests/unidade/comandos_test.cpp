#include <sys/wait.h>

#include <cerrno>

#include <atomic>
#include <mutex>
#include <thread>

#include "ajuda.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/configuracao.hpp"
#include "nucleo/pareamento.hpp"

namespace vantora {
namespace {

using plataforma::Resposta;

class Comandos : public teste::ComApp {
 protected:
  // Calls a command and waits for its answer (main-thread ones answer at once).
  std::optional<Resposta> chamar(const std::string& nome, const nlohmann::json& args,
                                 bool* tratado = nullptr) {
    auto r = teste::chamar_comando(*app, *plataforma, nome, args);
    if (tratado) *tratado = r.has_value();
    return r;
  }
};

TEST_F(Comandos, NomesQueNaoSaoComandosNaoSaoTratados) {
  for (const char* nome : {"Info", "info ", "ler_pasta", "inf", "", "entrar_com_conta_x"}) {
    bool tratado = true;
    chamar(nome, nlohmann::json::object(), &tratado);
    EXPECT_FALSE(tratado) << nome;
  }
}

TEST_F(Comandos, ArgumentoFaltandoOuDeOutroTipoERecusadoSemRodarOCorpo) {
  struct Caso {
    const char* nome;
    nlohmann::json args;
    const char* chave;
  };
  const Caso casos[] = {
      {"abrir_configurar", nlohmann::json::object(), "aba"},
      {"abrir_configurar", {{"aba", 5}}, "aba"},
      {"abrir_configurar", nullptr, "aba"},
      {"ignorar_pasta", {{"nome", "Mesa"}, {"ignorar", "true"}}, "ignorar"},
      {"instalar_hooks", {{"quais", {"a", 1}}}, "quais"},
      {"entrar_com_conta", {{"central", "https://c"}, {"adicionar", {{"atual", {}}}}}, "adicionar"},
  };
  for (const auto& c : casos) {
    auto r = chamar(c.nome, c.args);
    ASSERT_TRUE(r) << c.nome;
    EXPECT_FALSE(r->ok) << c.nome;
    EXPECT_NE(r->erro.find(std::string("`") + c.chave + "`"), std::string::npos) << r->erro;
    EXPECT_NE(r->erro.find(std::string("`") + c.nome + "`"), std::string::npos) << r->erro;
  }
  std::lock_guard t(plataforma->trava);
  EXPECT_TRUE(plataforma->janelas.empty());
}

TEST_F(Comandos, AbrirConfigurarAceitaChavesAMaisEAbreAAba) {
  auto r = chamar("abrir_configurar", {{"aba", "detalhes"}, {"outra", 1}});
  ASSERT_TRUE(r && r->ok);
  EXPECT_TRUE(r->valor.is_null());
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->janela_existe("configurar"); }));
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->janelas["configurar"].endereco, "configurar.html#detalhes");
}

TEST_F(Comandos, LerPedidoEntregaUmaVez) {
  auto convite = nlohmann::json::parse(R"({"type":"ask","what":"adicionar-predio","org":"X"})");
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.convite_painel = convite;
  }
  auto r1 = chamar("ler_pedido", {});
  auto r2 = chamar("ler_pedido", {});
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->valor, nlohmann::ordered_json(convite));
  EXPECT_TRUE(r2->valor.is_null());
}

TEST_F(Comandos, InfoSemAppJsonTemAsChavesNaOrdem) {
  auto r = chamar("info", {});
  ASSERT_TRUE(r && r->ok);
  // The reply itself keeps the keys in their declared order.
  const auto& o = r->valor;
  std::vector<std::string> chaves;
  for (auto& [k, v] : o.items()) chaves.push_back(k);
  EXPECT_EQ(chaves, (std::vector<std::string>{"estado", "central", "temToken", "comando",
                                              "configurado", "versao", "plataforma"}));
  EXPECT_EQ(r->valor["central"], "https://central.vantora.com.br");
  EXPECT_EQ(r->valor["configurado"], false);
  EXPECT_EQ(r->valor["comando"], nullptr);
  EXPECT_EQ(r->valor["versao"], "0.1.29");
  EXPECT_EQ(r->valor["plataforma"], "linux");
  // The same snapshot text as the `estado` event.
  EXPECT_EQ(escrever_json(o["estado"]), serializar_estado(ler_estado(*app)));
}

// The page shows what it received last, an event or `info`'s answer. A status that arrives
// while `info` waits on the keychain must not leave the page on the older state: the answer
// leaves in the events' order and carries a snapshot no older than the last event.
TEST_F(Comandos, InfoDuranteUmaLeituraLentaDoCofreNaoDeixaAPaginaNumEstadoVelho) {
  teste::abrir_janela_que_ouve(*plataforma);
  atualizar_bandeja(*app);  // the page holds "not connected"
  plataforma->prender_cofre(conta_cofre());
  std::thread coletor([&] {
    auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (plataforma->esperando_cofre() == 0 && std::chrono::steady_clock::now() < prazo) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    {
      std::lock_guard t(app->shared.situacao_trava);
      app->shared.situacao.estado.conectado = true;
    }
    atualizar_bandeja(*app);
    plataforma->soltar_cofre();
  });
  // What the page receives, events and answers in one list, in the order they leave.
  bool respondeu = false;
  ASSERT_TRUE(tratar_comando(*app, "info", nlohmann::json::object(), "configurar", [&](Resposta r) {
    std::lock_guard t(plataforma->trava);
    plataforma->eventos.emplace_back("info", escrever_json(r.valor));
    respondeu = true;
  }));
  coletor.join();
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return respondeu;
  }));
  std::lock_guard t(plataforma->trava);
  const auto& recebidos = plataforma->eventos;
  ASSERT_FALSE(recebidos.empty());
  auto ultimo = nlohmann::json::parse(recebidos.back().second);
  if (recebidos.back().first == "info") ultimo = ultimo["estado"];
  EXPECT_EQ(ultimo["conectado"], true)
      << "a página ficou em " << recebidos.back().first << " " << recebidos.back().second;
}

// A keychain daemon that does not answer (stopped, or hung) once held the main thread inside
// `info` for the length of a D-Bus timeout. The command returns at once; every call made while
// the keychain is stuck waits on the one read in flight and is answered when it comes back.
TEST_F(Comandos, InfoComOCofreParadoNaoPrendeAPrincipalNemEmpilhaLeituras) {
  {
    std::lock_guard t(plataforma->trava);
    plataforma->cofre[{SERVICO_COFRE, conta_cofre()}] = "vt_0123abcd_ABCDEFGHIJKLMNOPQRST";
  }
  plataforma->prender_cofre(conta_cofre());
  // Before the mend the first call would wait here for good: a watchdog frees the keychain
  // after a while, and says so.
  std::atomic<bool> feito{false}, solto_pelo_vigia{false};
  std::thread vigia([&] {
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!feito && std::chrono::steady_clock::now() < fim) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!feito) {
      solto_pelo_vigia = true;
      plataforma->soltar_cofre();
    }
  });
  constexpr int CHAMADAS = 20;
  std::mutex trava;
  std::vector<Resposta> respostas;
  for (int i = 0; i < CHAMADAS; ++i) {
    ASSERT_TRUE(
        tratar_comando(*app, "info", nlohmann::json::object(), "configurar", [&](Resposta r) {
          std::lock_guard t(trava);
          respostas.push_back(std::move(r));
        }));
  }
  feito = true;
  vigia.join();
  EXPECT_FALSE(solto_pelo_vigia) << "a thread principal esperou o cofre";
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->esperando_cofre() == 1; }));
  EXPECT_EQ(plataforma->inicios_de_thread.size(), 1u);
  {
    std::lock_guard t(trava);
    EXPECT_TRUE(respostas.empty());
  }
  plataforma->soltar_cofre();
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(trava);
    return respostas.size() == CHAMADAS;
  }));
  std::lock_guard t(trava);
  for (const auto& r : respostas) {
    ASSERT_TRUE(r.ok) << r.erro;
    EXPECT_EQ(r.valor["temToken"], true);
    EXPECT_TRUE(r.valor["estado"].is_object());
  }
}

// The old image's children would outlive it as zombies of the new one: the windows close and
// the children the core records are ended and reaped before the platform restarts, after the
// page has its answer.
TEST_F(Comandos, ReiniciarFechaAsJanelasEColheOsFilhosAntes) {
  auto dormindo = [] {
    auto f = iniciar_filho({"/bin/sleep", {"30"}, std::nullopt, {}});
    EXPECT_TRUE(f.ok());
    return std::move(f->filho);
  };
  Filho coletor = dormindo(), pareando = dormindo();
  const pid_t pids[] = {coletor.pid(), pareando.pid()};
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.filho_coletor.emplace(std::move(coletor));
  }
  {
    auto& slot = COLETOR_PAREANDO();
    std::lock_guard t(slot.trava);
    slot.filho.emplace(std::move(pareando));
  }
  ASSERT_FALSE(plataforma->criar_janela({"configurar", "configurar.html#passos"}));

  auto r = chamar("reiniciar_app", {});
  ASSERT_TRUE(r && r->ok);
  // The children are reaped off the main loop, and the restart follows on it.
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return plataforma->reinicios == 1;
  }));

  std::lock_guard t(plataforma->trava);
  auto& c = plataforma->chamadas;
  auto pos = [&](const std::string& s) { return std::find(c.begin(), c.end(), s) - c.begin(); };
  EXPECT_LT(pos("fechar_janelas"), pos("reiniciar"));
  EXPECT_TRUE(plataforma->janelas.empty());
  for (pid_t pid : pids) {
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1) << pid;  // reaped already
    EXPECT_EQ(errno, ECHILD);
  }
  std::lock_guard s(app->shared.situacao_trava);
  EXPECT_FALSE(app->shared.situacao.filho_coletor);
  EXPECT_TRUE(app->shared.situacao.saindo);  // the supervisor starts no other child
}

}  // namespace
}  // namespace vantora
