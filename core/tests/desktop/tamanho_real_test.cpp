// Both pages in their real windows at their real size (480 px wide, not resizable), with the
// long texts real users have: a long central host, a folder name with no break point, a long
// prédio name. Nothing may stick out sideways, every "Tirar" must be reachable, and an error
// must be in view after each failed action. Screenshots of what the user sees are kept.
//
// Run once in the desktop's light appearance and once with GTK_THEME=Adwaita:dark (see the
// build file); the screenshots are named by the appearance the page reports.
#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/telas.hpp"
#include "pagina_real.hpp"

namespace vantora {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 58 characters, no break point but the dots.
const std::string HOST = "vantora.engenharias-de-sistemas.minhaempresa-grande.com.br";
const std::string CENTRAL = "https://" + HOST;
// 45 characters with no space or hyphen.
const std::string PASTA_LONGA = "/home/ana/projetos/IntegracaoDosSistemasLegadosDaMatrizEFiliais1";
const std::string PREDIO_LONGO =
    "Secretaria Municipal de Planejamento, Orçamento e Gestão — Unidade Centro Histórico";
const std::string MAQUINA = "estacao-de-trabalho-da-engenharia-numero-0042";

bool ate(const std::string& janela, const std::string& expressao) {
  return teste::esperar(
      [&] { return teste::js(janela, "return Boolean(" + expressao + ")") == "true"; },
      teste::PRAZO_PAGINA);
}

// What sticks out of the window: the page's and main's horizontal overflow, and every shown
// element whose box passes the window's right edge (a clipped element would not widen the
// page, but the user still could not see or reach it).
const char* const MEDIR = R"(
  const fora = [];
  const raiz = document.documentElement;
  const main = document.querySelector('main');
  if (raiz.scrollWidth !== raiz.clientWidth) fora.push('página ' + raiz.scrollWidth);
  if (main.scrollWidth !== main.clientWidth) fora.push('main ' + main.scrollWidth);
  for (const e of document.querySelectorAll('main *')) {
    if (!e.checkVisibility()) continue;
    const r = e.getBoundingClientRect();
    if (r.width > 0 && Math.round(r.right) > raiz.clientWidth) {
      fora.push(e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
                (e.className ? '.' + String(e.className).replace(/ /g, '.') : '') + ' até ' +
                Math.round(r.right) + ': ' + e.textContent.trim().slice(0, 40));
    }
  }
  return fora;)";

// The whole error paragraph lies inside the viewport (scrolling is in whole pixels, the layout
// is not).
const char* const ERRO_NA_JANELA = R"(
  const p = document.getElementById('erro');
  const r = p.getBoundingClientRect();
  return p.checkVisibility() && Math.round(r.top) >= 0 && Math.round(r.bottom) <= innerHeight;)";

// A screenshot of the window as the display shows it, taken from the X server so that it does
// not depend on where the window's process lives.
void fotografar(const std::string& janela, const std::string& nome) {
  json g = teste::js_json(janela, R"(
    return {x: screenX, y: screenY, w: innerWidth, h: innerHeight,
            escuro: matchMedia('(prefers-color-scheme: dark)').matches};)");
  ASSERT_TRUE(g.is_object()) << g;
  fs::create_directories(teste::pasta_artefatos());
  auto arquivo =
      teste::pasta_artefatos() /
      ("tamanho-real-" + nome + (g["escuro"].get<bool>() ? "-escuro" : "-claro") + ".png");
  // Painted frames reach the display a moment after the script ran.
  teste::esperar([] { return false; }, 300ms);
  std::string comando = "import -window root -crop " + std::to_string(g["w"].get<int>()) + "x" +
                        std::to_string(g["h"].get<int>()) + "+" +
                        std::to_string(g["x"].get<int>()) + "+" +
                        std::to_string(g["y"].get<int>()) + " +repage '" + arquivo.string() + "'";
  EXPECT_EQ(std::system(comando.c_str()), 0) << comando;
}

class TamanhoReal : public teste::ComPaginaReal {
 protected:
  // The status a connected computer of two prédios reports, with the long texts.
  void estado_longo(bool dois_predios) {
    {
      std::lock_guard t(app.shared.situacao_trava);
      auto& e = app.shared.situacao.estado;
      e.conectado = true;
      e.central = CENTRAL;
      e.maquina = MAQUINA;
      e.maquinaId = "m_0123456789abcdef0123456789abcdef";
      e.predio = PREDIO_LONGO;
      e.hookPort = 47821;
      e.modo = "on";
      e.pastas = {PASTA_LONGA, "/home/ana/pessoal"};
      e.predios.clear();
      if (dois_predios) {
        e.predios.push_back(
            {"0a1b2c3d", CENTRAL, true, MAQUINA, PREDIO_LONGO, {PASTA_LONGA}, std::nullopt, "on"});
        e.predios.push_back({"4e5f6a7b",
                             CENTRAL,
                             false,
                             MAQUINA,
                             "Cliente " + PREDIO_LONGO,
                             {PASTA_LONGA + "Cliente", "/home/ana/b"},
                             "Não consegui falar com " + HOST + " agora",
                             "on"});
      }
    }
    atualizar_bandeja(app);
  }

  void sem_rolagem_lateral(const std::string& janela, const std::string& onde) {
    json fora = teste::js_json(janela, MEDIR);
    EXPECT_EQ(fora, json::array()) << onde;
  }
};

TEST_F(TamanhoReal, ConfigurarCabeNaJanelaEmTodasAsAbas) {
  ASSERT_FALSE(gravar_config_app({CENTRAL, "47821", true}));
  ASSERT_FALSE(gravar_arquivo_pastas({PASTA_LONGA, "/home/ana/pessoal"}));
  estado_longo(false);
  mostrar_configurar(app, "passos");
  ASSERT_TRUE(ate("configurar",
                  "document.readyState === 'complete' && "
                  "document.getElementById('conexao-texto').textContent.includes('" +
                      HOST + "')"));
  sem_rolagem_lateral("configurar", "passos");
  fotografar("configurar", "passos");

  // One prédio: its folder list, and the form for a further prédio.
  ASSERT_EQ(teste::js("configurar", "abrirAba('pastas'); return true"), "true");
  ASSERT_TRUE(ate("configurar", "document.querySelectorAll('#lista-pastas > li').length === 2"));
  ASSERT_EQ(teste::js("configurar", "document.getElementById('outro-abrir').click(); return true"),
            "true");
  ASSERT_TRUE(ate("configurar", "!document.getElementById('outro-form').hidden"));
  sem_rolagem_lateral("configurar", "pastas, um prédio");
  const std::string tirar_na_janela = R"(
    const tirar = [...document.querySelectorAll('button.acao')]
        .filter((b) => b.textContent.startsWith('Tirar') && b.checkVisibility());
    return {n: tirar.length,
            fora: tirar.filter((b) => Math.round(b.getBoundingClientRect().right) > innerWidth)
                .length};)";
  json tirar = teste::js_json("configurar", tirar_na_janela);
  EXPECT_EQ(tirar, json({{"n", 2}, {"fora", 0}}));
  fotografar("configurar", "pastas");

  // Two prédios: a block each, with the long names.
  ASSERT_FALSE(gravar_ligacoes({{"0a1b2c3d", CENTRAL, {PASTA_LONGA}},
                                {"4e5f6a7b", CENTRAL, {PASTA_LONGA + "Cliente", "/home/ana/b"}}}));
  estado_longo(true);
  ASSERT_EQ(teste::js("configurar", "abrirAba('pastas'); return true"), "true");
  ASSERT_TRUE(ate("configurar", "document.querySelectorAll('#predios > .predio').length === 2"));
  sem_rolagem_lateral("configurar", "pastas, dois prédios");
  tirar = teste::js_json("configurar", tirar_na_janela);
  EXPECT_EQ(tirar, json({{"n", 3}, {"fora", 0}}));
  fotografar("configurar", "predios");

  ASSERT_EQ(teste::js("configurar", "abrirAba('detalhes'); return true"), "true");
  ASSERT_TRUE(ate("configurar", "!document.getElementById('aba-detalhes').hidden"));
  sem_rolagem_lateral("configurar", "detalhes");
  // The host is cut only where it must be: each value is still one whole block of text.
  json central = teste::js_json("configurar", R"(
    const v = document.querySelector('#lista-detalhes > li .valor');
    return v.textContent;)");
  EXPECT_NE(central.get<std::string>().find(HOST), std::string::npos) << central;
  fotografar("configurar", "detalhes");
}

TEST_F(TamanhoReal, EntrarMostraCadaErroNaJanela) {
  // A collector installed by the command line, whose token file is gone: its card is shown,
  // and adopting it fails.
  teste::escrever_arquivo(home / "Library/LaunchAgents/br.com.vantora.coletor.plist",
                          "<plist><dict><key>Label</key><string>br.com.vantora.coletor</string>"
                          "<key>PAINEL_CENTRAL</key><string>" +
                              CENTRAL + "</string><key>PAINEL_TOKEN_FILE</key><string>" +
                              (home / "sumiu").string() + "</string></dict></plist>");
  abrir_janela(app, "entrar", "index.html", 560);
  ASSERT_TRUE(ate("entrar",
                  "document.readyState === 'complete' && "
                  "!document.getElementById('comando').hidden"));
  sem_rolagem_lateral("entrar", "ao abrir");

  struct Caso {
    const char* nome;
    std::string acao;
  };
  const Caso casos[] = {
      {"linha de comando", "document.getElementById('usar').click();"},
      {"conta",
       "document.getElementById('central').value = 'central sem endereço';"
       "document.getElementById('entrar').click();"},
      {"token",
       "document.getElementById('central').value = 'https://central.exemplo';"
       "document.getElementById('com-token').open = true;"
       "document.getElementById('token').value = 'abc';"
       "document.getElementById('form').requestSubmit();"},
  };
  for (const auto& caso : casos) {
    // Back to the top, as a user who just opened the window.
    ASSERT_EQ(teste::js("entrar", "document.querySelector('main').scrollTop = 0; " + caso.acao +
                                      " return true"),
              "true")
        << caso.nome;
    ASSERT_TRUE(ate("entrar", "!document.getElementById('erro').hidden")) << caso.nome;
    EXPECT_EQ(teste::js("entrar", ERRO_NA_JANELA), "true") << caso.nome;
    sem_rolagem_lateral("entrar", caso.nome);
  }
  fotografar("entrar", "erro-token");
}

}  // namespace
}  // namespace vantora
