// The headline road end to end: the real start-up, the stand-in collector as the supervised
// child, its status line with a request, the menu, the click, and the decision it hears.
#include <fstream>

#include "ajuda.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/log.hpp"
#include "nucleo/partida.hpp"

namespace vantora {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class PontaAPonta : public teste::ComAppELog {
 protected:
  PontaAPonta() {
    teste::escrever_arquivo(home / ".vantora/app.json",
                            R"({"central":"https://c.exemplo","configurado":true,"hookPort":"0"})");
    plataforma->cofre[{SERVICO_COFRE, home.pasta().string()}] = "vt_0123abcd_abcdefghijklmnopqrst";
  }
  void cenario(const json& decidir) {
    json status = {{"type", "status"},
                   {"connected", true},
                   {"machine", "mesa"},
                   {"sessions", 2},
                   {"waiting", 2},
                   {"away", "on"},
                   {"approvals",
                    {{{"id", "req-1"},
                      {"sessionId", "s1"},
                      {"tool", "Bash"},
                      {"summary", "ls -la"},
                      {"title", "Sessão um"}},
                     {{"id", "req-2"},
                      {"sessionId", "s2"},
                      {"tool", "Edit"},
                      {"summary", "x.txt"},
                      {"title", ""}}}}};
    std::string linha = status.dump();
    linha.insert(linha.size() - 1, R"(,"hookPort":{porta})");
    teste::escrever_arquivo(
        home / "coletor-cenario.json",
        json{{"supervisionado",
              {{"porta_livre", true}, {"ficar", true}, {"linhas", {linha + "\n"}}}},
             {"decidir", decidir}}
            .dump());
  }
  const plataforma::ItemMenu* item(const std::string& id) {
    for (const auto& i : plataforma->menu)
      if (i.id == id) return &i;
    return nullptr;
  }
  std::vector<json> ouvidos() { return teste::linhas_json(home / "coletor-eventos.jsonl"); }
  std::vector<std::string> pedidos() {
    std::vector<std::string> r;
    for (const auto& p : ler_estado(*app).pedidos) r.push_back(p.id);
    return r;
  }
};

TEST_F(PontaAPonta, PedidoNoMenuCliqueEDecisaoOuvidaPeloColetor) {
  cenario(nullptr);
  ASSERT_EQ(executar(*app), 0);
  // The two background threads sleep (the folder watcher ended at once: nothing is gated
  // here); the supervisor's first tick starts the collector.
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->dormentes() == 2; }));
  plataforma->avancar(500ms);
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return item("p:req-1") != nullptr;
  })) << "o pedido não chegou ao menu";
  std::string chave;
  {
    std::lock_guard t(app->shared.situacao_trava);
    chave = app->shared.situacao.chave_app;
  }
  {
    std::lock_guard t(plataforma->trava);
    const auto* sub = item("p:req-1");
    EXPECT_EQ(sub->texto, "Pede aprovação · Bash: ls -la");
    std::vector<std::string> ids;
    for (const auto& i : sub->itens) ids.push_back(i.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"p-sessao", "aprovar:req-1", "negar:req-1", "s:s1"}));
    EXPECT_EQ(plataforma->titulo, "2");
  }

  // "Aprovar": the collector hears exactly the decision with this start's key.
  plataforma->clicar("aprovar:req-1");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return pedidos().size() == 1; }));
  EXPECT_EQ(pedidos(), std::vector<std::string>{"req-2"});
  auto o = ouvidos();
  ASSERT_EQ(o.size(), 1u);
  EXPECT_EQ(o[0]["corpo"], R"({"decision":"allow","id":"req-1"})");
  EXPECT_EQ(o[0]["chave"], chave);
  EXPECT_TRUE(o[0]["chave_ok"].get<bool>());
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return item("p:req-1") == nullptr && item("p:req-2") != nullptr;
  }));
  {
    // The title counts the larger of "waiting" (still 2 until the next status line) and the
    // requests left.
    std::lock_guard t(plataforma->trava);
    EXPECT_EQ(plataforma->titulo, "2");
  }

  // "Negar" refused by the collector: its own words in the dialog, the request stays.
  cenario({{"status", 403}, {"erro", "x"}});
  plataforma->clicar("negar:req-2");
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return !plataforma->mensagens.empty();
  }));
  {
    std::lock_guard t(plataforma->trava);
    EXPECT_EQ(plataforma->mensagens,
              (std::vector<std::pair<std::string, std::string>>{{"Vantora", "x"}}));
  }
  EXPECT_EQ(pedidos(), std::vector<std::string>{"req-2"});
  EXPECT_EQ(ouvidos().at(1)["corpo"], R"({"decision":"deny","id":"req-2"})");
}

}  // namespace
}  // namespace vantora
