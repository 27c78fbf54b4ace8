#include "main/comandos.hpp"
#include "ajuda.hpp"
#include "main/configuracao.hpp"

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
  auto pedido = nlohmann::json::parse(R"({"type":"ask","what":"adicionar-predio","org":"X"})");
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.pedido_painel = pedido;
  }
  auto r1 = chamar("ler_pedido", {});
  auto r2 = chamar("ler_pedido", {});
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(r1->valor, nlohmann::ordered_json(pedido));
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

TEST_F(Comandos, ReiniciarRegistraEParaOColetorAntes) {
  auto f = iniciar_filho({"/bin/sleep", {"30"}, std::nullopt, {}});
  ASSERT_TRUE(f.ok());
  pid_t pid = f->filho.pid();
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.filho_coletor.emplace(std::move(f->filho));
  }
  chamar("reiniciar_app", {});
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->reinicios, 1);
  std::optional<Filho> filho;
  {
    std::lock_guard s(app->shared.situacao_trava);
    filho = std::move(app->shared.situacao.filho_coletor);
    app->shared.situacao.filho_coletor.reset();
  }
  EXPECT_EQ(filho->pid(), pid);
  EXPECT_EQ(filho->esperar(), std::nullopt);  // killed
}

}  // namespace
}  // namespace vantora
