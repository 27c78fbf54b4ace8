// The configure page in a real window, answered by the real command handler of the core and the
// stand-in collector beside the executable: what the browser tests stand in for (the shell's
// page interface, the replies, the events) is the real thing here.
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "ajuda.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/telas.hpp"
#include "pagina_real.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"
#include "plataforma/gtk/sonda_gtk.hpp"

namespace vantora {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using teste::js;

// Pages of the real application take a little longer to answer than a bare window.
bool esperar(const std::function<bool()>& cond,
             std::chrono::milliseconds limite = teste::PRAZO_PAGINA) {
  return teste::esperar(cond, limite);
}

json js_json(const std::string& corpo) {
  return teste::js_json("configurar", corpo);
}

// Waits until the expression, evaluated in the configure page, is true.
bool ate(const std::string& expressao) {
  return esperar([&] { return js("configurar", "return Boolean(" + expressao + ")") == "true"; });
}

class PaginaConfigurarReal : public teste::ComPaginaReal {
 protected:
  bool abrir(const std::string& aba) {
    mostrar_configurar(app, aba);
    return ate("location.hash === '#" + aba +
               "' && document.readyState === 'complete' && "
               "document.getElementById('conexao-texto').textContent !== 'Ligando…'");
  }
};

TEST_F(PaginaConfigurarReal, DesenhaOQueONucleoResponde) {
  ASSERT_TRUE(abrir("detalhes"));
  json pagina = js_json(R"(
    return {
      conexao: document.getElementById('conexao-texto').textContent,
      aba: [...document.querySelectorAll('section.aba')].filter((s) => !s.hidden).map((s) => s.id),
      linhas: [...document.querySelectorAll('#lista-detalhes > li .nome')].map((e) => e.textContent),
      versoes: document.querySelector('#lista-detalhes > li:last-child .valor').textContent,
      passos: [...document.querySelectorAll('#lista-passos .nome > span')].map((e) => e.textContent),
    };)");
  EXPECT_EQ(pagina["conexao"], "Conectando à central…");
  EXPECT_EQ(pagina["aba"], json({"aba-detalhes"}));
  EXPECT_EQ(pagina["linhas"], json({"Central", "Esta máquina", "Claude Code", "Codex",
                                    "Hooks do Claude Code", "Status line", "Medidor do plano",
                                    "Onde aprovar", "O que o prédio vê", "Versões"}));
  EXPECT_EQ(pagina["versoes"], "app 0.1.29 · coletor ?");
  // On Linux there is no protected-folder step.
  EXPECT_EQ(pagina["passos"], json({"Aprovar pelo celular", "% do plano no painel",
                                    "Aprovar pelo celular no Codex"}));

  // The agents block comes from the collector's diagnosis.
  ASSERT_TRUE(ate("!document.getElementById('agentes').hidden"));
  json agentes = js_json(R"(
    return [...document.querySelectorAll('#lista-agentes > li')].map((li) => ({
      nome: li.querySelector('.nome').textContent,
      instalar: li.querySelector('button.acao') !== null,
    }));)");
  ASSERT_FALSE(agentes.empty());
  // An item the collector installs by itself: its row turns done with the new diagnosis.
  for (std::size_t i = 0; i < agentes.size(); ++i) {
    if (!agentes[i]["instalar"].get<bool>()) continue;
    std::string linha = "#lista-agentes > li:nth-child(" + std::to_string(i + 1) + ")";
    ASSERT_EQ(js("configurar",
                 "document.querySelector('" + linha + " button.acao').click(); return true"),
              "true");
    EXPECT_TRUE(ate("document.querySelector('" + linha + "').classList.contains('st-feito')"))
        << agentes[i]["nome"];
    break;
  }

  // A snapshot from the core redraws the steps and the details.
  {
    std::lock_guard t(app.shared.situacao_trava);
    app.shared.situacao.estado.hooks = json{{"claudePermission", true}, {"claudePreTool", true}};
  }
  atualizar_bandeja(app);
  ASSERT_TRUE(
      ate("document.getElementById('prontos-resumo').textContent === "
          "'✓ 1 pronto: Aprovar pelo celular'"));

  // The core's refusal reaches the alert paragraph unchanged.
  ASSERT_EQ(js("configurar", "document.getElementById('tudo').click(); return true"), "true");
  ASSERT_TRUE(ate("!document.getElementById('erro').hidden"));
  EXPECT_EQ(js("configurar", "return document.getElementById('erro').textContent"),
            "\"Conecte a máquina antes.\"");
}

TEST_F(PaginaConfigurarReal, ConviteDoPainelAbreOFormularioUmaVez) {
  ASSERT_TRUE(abrir("passos"));
  {
    std::lock_guard t(app.shared.situacao_trava);
    app.shared.situacao.convite_painel = json{
        {"what", "adicionar-predio"}, {"folder", "/Users/ana/times/globex"}, {"org", "Globex"}};
  }
  ASSERT_FALSE(app.plataforma.avaliar_script("configurar", "pedidoPredio()"));
  ASSERT_TRUE(ate("!document.getElementById('outro-dica').hidden"));
  json pagina = js_json(R"(
    return {
      aba: !document.getElementById('aba-pastas').hidden,
      form: !document.getElementById('outro-form').hidden,
      novo: [...document.querySelectorAll('#outro-novo-lista small')].map((e) => e.textContent),
      dica: document.getElementById('outro-dica').textContent,
    };)");
  EXPECT_EQ(pagina["aba"], true);
  EXPECT_EQ(pagina["form"], true);
  EXPECT_EQ(pagina["novo"], json({"~/times/globex"}));
  EXPECT_EQ(pagina["dica"],
            "Pedido pelo painel, para um time de “Globex”: a pasta do time já está no novo "
            "prédio. Escolha também as pastas que o seu prédio de agora continua vendo, toque em "
            "Entrar e escolha “Globex” no navegador.");
  // The core handed the invitation out: nothing is left for a second call.
  std::lock_guard t(app.shared.situacao_trava);
  EXPECT_FALSE(app.shared.situacao.convite_painel.has_value());
}

}  // namespace
}  // namespace vantora
