// The windows on the real desktop platform, under a virtual display: the pages live in the
// windows process the platform starts, and are driven from here by running script in them and
// reading the results.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ajuda.hpp"
#include "comum/processo.hpp"
#include "gtk_teste.hpp"
#include "nucleo/app.hpp"
#include "nucleo/mensagens.hpp"
#include "nucleo/paginas.hpp"
#include "nucleo/telas.hpp"
#include "plataforma/canal/canal_janelas.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"
#include "plataforma/gtk/sonda_gtk.hpp"

namespace vantora {
namespace {

using nlohmann::json;
using plataforma::Resposta;
using namespace std::chrono_literals;

namespace fs = std::filesystem;
using teste::esperar;
using teste::janela;
using teste::js;
using teste::js_json;

int contar_janelas(const std::string& rotulo) {
  int n = 0;
  json todas = teste::janelas();
  for (auto& j : todas["janelas"]) n += j["rotulo"] == rotulo && j["visivel"] == true;
  return n;
}

bool carregada(const std::string& rotulo, const std::string& uri) {
  return esperar(
      [&] {
        json j = janela(rotulo);
        return j.is_object() && j["carregando"] == false && j["uri"] == uri &&
               js(rotulo, "return document.readyState") == "\"complete\"";
      },
      teste::PRAZO_PAGINA);
}

void fotografar(const std::string& rotulo) {
  EXPECT_TRUE(teste::fotografar(rotulo, "janela-" + rotulo + ".png"));
}

// Every process below `raiz`, as the system lists them.
std::vector<pid_t> descendentes(pid_t raiz) {
  std::vector<pid_t> todos, fila{raiz};
  while (!fila.empty()) {
    pid_t p = fila.back();
    fila.pop_back();
    for (const auto& f : filhos_do_processo(p)) {
      todos.push_back(f.pid);
      fila.push_back(f.pid);
    }
  }
  return todos;
}

// The resident memory of a process in KiB (0 once it is gone), and of it with every process
// below it.
long rss_kib(pid_t pid) {
  std::istringstream status(teste::ler_arquivo("/proc/" + std::to_string(pid) + "/status"));
  for (std::string linha; std::getline(status, linha);) {
    if (linha.rfind("VmRSS:", 0) == 0) return std::stol(linha.substr(6));
  }
  return 0;
}

long rss_arvore_kib(pid_t raiz) {
  long total = rss_kib(raiz);
  for (pid_t p : descendentes(raiz)) total += rss_kib(p);
  return total;
}

// What each descriptor of a process refers to ("socket:[123]", a path, ...), by number.
std::map<int, std::string> descritores(pid_t pid) {
  std::map<int, std::string> r;
  std::error_code ec;
  for (auto& d : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec_link;
    auto alvo = fs::read_symlink(d.path(), ec_link);
    if (!ec_link) r[std::stoi(d.path().filename())] = alvo.string();
  }
  return r;
}

// Processes a test stopped or left behind (also those whose ids a script wrote down, one a
// line, in `arquivo`): killed when the test ends, however it ends.
struct MatarNoFim {
  std::vector<pid_t> pids;
  fs::path arquivo{};
  ~MatarNoFim() {
    std::istringstream lidos(arquivo.empty() ? "" : teste::ler_arquivo(arquivo));
    for (pid_t p; lidos >> p;) pids.push_back(p);
    for (pid_t p : pids) ::kill(p, SIGKILL);
  }
};

// Watches a page's calls of the bridge: `anotar(chave, promessa)` writes down, under the key,
// how the promise settled.
constexpr const char* ANOTAR = R"(
  window.r = {};
  window.anotar = (k, p) => p.then((v) => { window.r[k] = ['resolveu', v]; },
                                   (e) => { window.r[k] = ['rejeitou', e]; });
  return true;)";

// The collector asks to add a building for organisations 1 to `n` in turn, as its reader hands a
// flood of the dashboard's invitations on; `enviados`, when given, counts those handed on.
void pedir_predios(App& app, int n, std::atomic<int>* enviados = nullptr) {
  bool recusa_vista = false;
  for (int k = 1; k <= n; ++k) {
    std::string linha = json{{"type", "ask"},
                             {"what", "adicionar-predio"},
                             {"folder", "/tmp/x"},
                             {"org", "Organização " + std::to_string(k)}}
                            .dump();
    tratar_mensagem_do_coletor(app, linha, recusa_vista);
    if (enviados) *enviados = k;
  }
}

class ProcessoJanelas : public ::testing::Test {
 protected:
  void SetUp() override {
    teste::usar_plataforma(plataforma);
    if (auto erro = plataforma.construir({})) FAIL() << *erro;
    plataforma::SondaGtk::manipuladores(plataforma).comando =
        [this](const std::string& nome, const json& args, const std::string& janela,
               plataforma::Responder r) { return comando(nome, args, janela, std::move(r)); };
  }
  void TearDown() override {
    // Whatever is still posted runs before the platform goes away.
    esperar([] { return false; }, 50ms);
  }

  // The test's command handler: a few commands that answer in the ways the core may.
  bool comando(const std::string& nome, const json& args, const std::string& janela,
               plataforma::Responder r) {
    chamadas.push_back({nome, args, janela});
    if (nome == "info") {
      r(Resposta::sucesso({{"estado", {{"conectado", true}, {"maquina", "mac-teste"}}}}));
    } else if (nome == "eco") {
      r(Resposta::sucesso(args));
    } else if (nome == "falha") {
      r(Resposta::falha(ERRO));
    } else if (nome == "tarde") {
      std::thread([r] {
        std::this_thread::sleep_for(30ms);
        r(Resposta::sucesso("de outra thread"));
      }).detach();
    } else if (nome == "preso") {
      presos.push_back(r);  // answered when the test says so
    } else if (nome == "escolher_pasta" || nome == "adicionar_pasta") {
      escolhas.push_back(r);  // as the folder picker: answered when the test (the user) says so
    } else if (nome == "esquecido") {
      // Answered never: the responder is dropped.
    } else if (nome == "ordem") {
      // As a command that ends on a worker: it emits a snapshot, then answers.
      int n = args.value("n", -1);
      std::thread([this, n, r] {
        (void)plataforma.emitir("estado", json{{"n", n}}.dump());
        r(Resposta::sucesso(n));
      }).detach();
    } else if (nome == "fundo") {
      // Arrays nested as deep as asked.
      nlohmann::ordered_json v = nlohmann::ordered_json::array();
      for (int i = 1; i < args.value("niveis", 1); ++i) v = nlohmann::ordered_json::array({v});
      r(Resposta::sucesso(std::move(v)));
    } else if (nome == "enorme") {
      r(Resposta::sucesso(std::string(plataforma::MAXIMO_LINHA_CANAL, 'x')));
    } else if (nome == "ler_pedido") {
      // As the core does: the dashboard's invitation is handed out once.
      std::optional<json> convite;
      {
        std::lock_guard t(app.shared.situacao_trava);
        convite.swap(app.shared.situacao.convite_painel);
      }
      r(Resposta::sucesso(convite ? nlohmann::ordered_json(*convite) : nullptr));
    } else if (nome == "ler_predios" || nome == "ler_pastas") {
      r(Resposta::sucesso(nlohmann::ordered_json::array()));
    } else {
      return false;
    }
    return true;
  }

  // The windows that called the command, in the order the calls came.
  std::vector<std::string> chamadas_de(const std::string& nome) const {
    std::vector<std::string> r;
    for (const auto& c : chamadas) {
      if (c.nome == nome) r.push_back(c.janela);
    }
    return r;
  }

  bool abrir_entrar() {
    abrir_janela(app, "entrar", "index.html", 560);
    return carregada("entrar", "vantora://app/index.html");
  }
  bool abrir_configurar(const std::string& aba = "pastas") {
    mostrar_configurar(app, aba);
    return carregada("configurar", "vantora://app/configurar.html#" + aba);
  }

  struct Chamada {
    std::string nome;
    json argumentos;
    std::string janela;
  };
  static constexpr const char* ERRO = "Não deu: <b>\"x\"</b> \\ fim";

  teste::HomeTemporaria home;
  std::unique_ptr<plataforma::Plataforma> dona = plataforma::criar_plataforma_gtk(0, nullptr);
  plataforma::Plataforma& plataforma = *dona;
  App app{plataforma};
  std::vector<Chamada> chamadas;
  std::vector<plataforma::Responder> presos;
  std::vector<plataforma::Responder> escolhas;

  // Waits until `total` of the calls the page `rotulo` noted down (`ANOTAR`) have settled.
  bool anotadas(const std::string& rotulo, int total, std::chrono::seconds prazo = 10s) {
    return esperar(
        [&] { return js(rotulo, "return Object.keys(window.r).length") == std::to_string(total); },
        prazo);
  }

  // Of `total` noted calls, flooded past the bound with none answered yet: those that are not
  // as they must be (the first with the application or waiting, unsettled; the rest refused).
  json fora_do_limite(const std::string& rotulo, int total) {
    return js_json(rotulo, "const total = " + std::to_string(total) + R"(;
      const fora = [];
      for (let n = 0; n < total; n++) {
        const e = n < 68 ? undefined : 'rejeitou:comandos demais esperando nesta janela';
        const v = window.r[n] === undefined ? undefined : window.r[n].join(':');
        if (v !== e) fora.push([n, v ?? null]);
      }
      return fora;)");
  }

  // Answers the held commands from `de` to before `ate`, each with its index, as the application
  // would (from a thread of its own), once each has come.
  void responder_presos(std::size_t de, std::size_t ate) {
    for (std::size_t k = de; k < ate; ++k) {
      ASSERT_TRUE(esperar([&] { return presos.size() > k; }, 10s)) << k;
      std::thread([r = presos[k], k] { r(Resposta::sucesso(k)); }).join();
    }
  }

  // Answers the first `quantos` held commands (`responder_presos`), then waits until all `total`
  // calls the page `rotulo` noted down have settled.
  void soltar_presos(std::size_t quantos, const std::string& rotulo, int total) {
    ASSERT_NO_FATAL_FAILURE(responder_presos(0, quantos));
    ASSERT_TRUE(anotadas(rotulo, total));
  }

  // The settings window closed with a folder pick and `pedidos` commands unanswered (four with
  // the application, the rest waiting their turn), and opened again with its calls noted down
  // (`ANOTAR`).
  void reabrir_configurar_com_comandos_esperando(int pedidos) {
    ASSERT_TRUE(abrir_configurar());
    ASSERT_EQ(js("configurar", "const pedidos = " + std::to_string(pedidos) + R"(;
      window.vantora.comando('escolher_pasta');
      for (let n = 0; n < pedidos; n++) window.vantora.comando('preso', { n });
      return true;)"),
              "true");
    ASSERT_TRUE(esperar([&] { return escolhas.size() == 1 && presos.size() == 4; }, 10s));
    (void)js("configurar", "window.vantora.fecharJanela(); return 1");
    ASSERT_TRUE(esperar([&] { return !plataforma.janela_existe("configurar"); }));

    ASSERT_TRUE(abrir_configurar());
    ASSERT_EQ(js("configurar", ANOTAR), "true");
  }

  // A stand-in for the windows program: it writes down its environment, says these lines, and
  // then writes down what it hears ("ouvido").
  void programa_falso(const std::vector<std::string>& linhas, const std::string& antes = "") {
    std::string texto;
    for (auto& l : linhas) texto += l + "\n";
    teste::escrever_arquivo(home / "linhas", texto);
    auto programa = home / "janelas-falsas";
    teste::escrever_arquivo(programa, "#!/bin/sh\nenv > '" + (home / "ambiente").string() + "'\n" +
                                          antes + "cat '" + (home / "linhas").string() +
                                          "' >&3\nexec cat <&3 > '" + (home / "ouvido").string() +
                                          "'\n");
    fs::permissions(programa, fs::perms::owner_all);
    plataforma::SondaGtk::definir_programa_janelas(plataforma, programa.string());
  }
  std::string ouvido() { return teste::ler_arquivo(home / "ouvido"); }
};

// Whether WebKit or its JavaScript engine is mapped in this process.
bool webkit_aqui() {
  std::string mapas = teste::ler_arquivo("/proc/self/maps");
  return mapas.find("libwebkit2gtk") != std::string::npos ||
         mapas.find("libjavascriptcoregtk") != std::string::npos;
}

TEST_F(ProcessoJanelas, EntrarCarregaAPaginaDoAppComSeuTamanho) {
  ASSERT_TRUE(abrir_entrar());
  json w = janela("entrar");
  EXPECT_EQ(w["titulo"], "Vantora");
  EXPECT_EQ(w["redimensionavel"], false);
  EXPECT_EQ(w["largura"], 480);
  EXPECT_EQ(w["altura"], 560);
  // Centred on the screen (no window manager here, so no frame around it).
  json tela = teste::janelas()["tela"];
  EXPECT_NEAR(w["x"].get<int>(), tela["x"].get<int>() + (tela["largura"].get<int>() - 480) / 2, 2);
  EXPECT_NEAR(w["y"].get<int>(), tela["y"].get<int>() + (tela["altura"].get<int>() - 560) / 2, 2);

  json pagina = js_json("entrar", R"(
    const img = document.querySelector('header img');
    await new Promise((r) => (img.complete ? r() : img.addEventListener('load', r)));
    return {
      largura: innerWidth, altura: innerHeight, titulo: document.title,
      h1: document.querySelector('h1').textContent,
      margem: getComputedStyle(document.body).marginTop,
      imagem: img.naturalWidth > 0,
      interface: Object.keys(Object.getOwnPropertyDescriptors(window.vantora)).sort(),
      estado: document.getElementById('estado').textContent,
    };)");
  EXPECT_EQ(pagina["largura"], 480);
  EXPECT_EQ(pagina["altura"], 560);
  EXPECT_EQ(pagina["titulo"], "Vantora");
  EXPECT_EQ(pagina["h1"], "Conectar este computador");
  EXPECT_EQ(pagina["margem"], "0px");  // the stylesheet applies
  EXPECT_EQ(pagina["imagem"], true);
  EXPECT_EQ(pagina["interface"], json({"comando", "fecharJanela", "ouvir"}));
  // main.js ran under the policy and asked `info` through the bridge.
  EXPECT_EQ(pagina["estado"], "Conectado como “mac-teste”. O Vantora fica na barra.");
  ASSERT_FALSE(chamadas.empty());
  EXPECT_EQ(chamadas[0].nome, "info");
  EXPECT_EQ(chamadas[0].janela, "entrar");

  // What the scheme sends: the policy with HTML only, the media types, nothing outside the table.
  json servido = js_json("entrar", R"(
    const ver = async (u) => {
      try {
        const r = await fetch(u);
        return [r.status, r.headers.get('content-security-policy'), r.headers.get('content-type')];
      } catch (e) { return ['falhou']; }
    };
    return {
      html: await ver('index.html'), js: await ver('main.js'), svg: await ver('simbolo.svg'),
      nada: await ver('nada.html'), fora: await ver('http://127.0.0.1:9/x'),
    };)");
  EXPECT_EQ(servido["html"], json({200, politica_paginas(), "text/html; charset=utf-8"}));
  EXPECT_EQ(servido["js"], json({200, nullptr, "text/javascript; charset=utf-8"}));
  EXPECT_EQ(servido["svg"], json({200, nullptr, "image/svg+xml"}));
  EXPECT_EQ(servido["nada"][0], 404);
  EXPECT_EQ(servido["fora"], json({"falhou"}));
  fotografar("entrar");
}

TEST_F(ProcessoJanelas, ComandoPelaPonteResolveOuRejeitaComOTexto) {
  ASSERT_TRUE(abrir_entrar());
  json r = js_json("entrar", R"(
    const v = window.vantora;
    const tentar = async (f) => {
      try { return ['resolveu', await f()]; } catch (e) { return ['rejeitou', typeof e, e]; }
    };
    return {
      eco: await tentar(() => v.comando('eco', { a: [1, 'ç'], b: null, c: '</script>' })),
      semArgumentos: await tentar(() => v.comando('eco')),
      falha: await tentar(() => v.comando('falha', {})),
      tarde: await tentar(() => v.comando('tarde', {})),
      esquecido: await tentar(() => v.comando('esquecido', {})),
      desconhecido: await tentar(() => v.comando('nada', {})),
    };)");
  EXPECT_EQ(r["eco"], json::parse(R"(["resolveu",{"a":[1,"ç"],"b":null,"c":"</script>"}])"));
  EXPECT_EQ(r["semArgumentos"], json::parse(R"(["resolveu",{}])"));
  EXPECT_EQ(r["falha"], json({"rejeitou", "string", ERRO}));
  EXPECT_EQ(r["tarde"], json({"resolveu", "de outra thread"}));
  EXPECT_EQ(r["esquecido"][0], "rejeitou");
  EXPECT_EQ(r["esquecido"][1], "string");
  EXPECT_EQ(r["desconhecido"],
            json({"rejeitou", "string", plataforma::texto_comando_desconhecido("nada")}));
  for (const auto& c : chamadas) EXPECT_EQ(c.janela, "entrar");
}

TEST_F(ProcessoJanelas, PoliticaBloqueiaScriptEEstiloEmbutidos) {
  ASSERT_TRUE(abrir_entrar());
  json r = js_json("entrar", R"(
    const violacoes = [];
    document.addEventListener('securitypolicyviolation', (e) => violacoes.push(e.violatedDirective));
    const s = document.createElement('script');
    s.textContent = 'window.injetado = true;';
    document.body.appendChild(s);
    const p = document.createElement('p');
    p.setAttribute('style', 'margin-top: 33px');
    document.body.appendChild(p);
    let avaliou = true;
    try { eval('1'); } catch (e) { avaliou = false; }
    const img = new Image();
    await new Promise((fim) => { img.onload = img.onerror = fim; img.src = 'http://127.0.0.1:9/x.png'; });
    const dados = new Image();
    await new Promise((fim) => {
      dados.onload = dados.onerror = fim;
      dados.src = 'data:image/svg+xml,' + encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"/>');
    });
    await new Promise((fim) => setTimeout(fim, 50));
    return {
      injetado: window.injetado === true, margem: getComputedStyle(p).marginTop, avaliou,
      imagemDeFora: img.naturalWidth > 0, imagemDados: dados.naturalWidth > 0,
      violacoes: violacoes.length > 0 && violacoes.some((v) => v.startsWith('script-src')),
    };)");
  EXPECT_EQ(r["injetado"], false);
  EXPECT_EQ(r["margem"], "0px");
  EXPECT_EQ(r["avaliou"], false);
  EXPECT_EQ(r["imagemDeFora"], false);
  EXPECT_EQ(r["imagemDados"], true);
  EXPECT_EQ(r["violacoes"], true);
}

TEST_F(ProcessoJanelas, EventoChegaAosOuvintesDeTodasAsJanelasComoDado) {
  ASSERT_TRUE(abrir_entrar());
  ASSERT_TRUE(abrir_configurar("passos"));
  const char* ouvir = R"(
    window.recebidos = [];
    window.parar = window.vantora.ouvir('estado', (v) => window.recebidos.push(v));
    window.vantora.ouvir('outro', (v) => window.recebidos.push(['outro', v]));
    return true;)";
  ASSERT_EQ(js("entrar", ouvir), "true");
  ASSERT_EQ(js("configurar", ouvir), "true");

  // Outside text that would break a script if it were spliced into one.
  json payload = {{"conectado", false},
                  {"erro", "</script>\"'`${x}\\\u2028 <b>x</b>'); window.injetado = 1; ('"},
                  {"maquina", "ç"}};
  // Sent from another thread, as the core does.
  std::thread([&] { (void)plataforma.emitir("estado", payload.dump()); }).join();
  auto recebidos = [&](const std::string& r) {
    return js_json(r, "return [window.recebidos, window.injetado === undefined]");
  };
  ASSERT_TRUE(esperar([&] { return recebidos("configurar")[0].size() == 1; }, 5s));
  ASSERT_TRUE(esperar([&] { return recebidos("entrar")[0].size() == 1; }, 5s));
  EXPECT_EQ(recebidos("entrar"), json({json::array({payload}), true}));
  EXPECT_EQ(recebidos("configurar"), json({json::array({payload}), true}));
  // main.js's own listener drew the error line as text.
  EXPECT_EQ(js_json("entrar", "return document.getElementById('estado').textContent"),
            payload["erro"]);

  // A listener that stopped gets nothing more; the others still do.
  ASSERT_EQ(js("entrar", "window.parar(); return true"), "true");
  (void)plataforma.emitir("estado", R"({"n":2})");
  (void)plataforma.emitir("outro", "[1]");
  ASSERT_TRUE(esperar([&] { return recebidos("configurar")[0].size() == 3; }, 5s));
  ASSERT_TRUE(esperar([&] { return recebidos("entrar")[0].size() == 2; }, 5s));
  EXPECT_EQ(recebidos("entrar")[0][1], json::parse(R"(["outro",[1]])"));
  EXPECT_EQ(recebidos("configurar")[0][1], json::parse(R"({"n":2})"));
}

// A command answered on a worker right after the core emitted a snapshot: the page has the
// snapshot by the time its promise settles, every time.
TEST_F(ProcessoJanelas, EventoEmitidoAntesDaRespostaChegaAntesDela) {
  ASSERT_TRUE(abrir_entrar());
  json fora = js_json("entrar", R"(
    let ultimo = null;
    window.vantora.ouvir('estado', (v) => { ultimo = v.n; });
    const fora = [];
    for (let n = 0; n < 40; n++) {
      const r = await window.vantora.comando('ordem', { n });
      if (ultimo !== r) fora.push([r, ultimo]);
    }
    return fora;)");
  EXPECT_EQ(fora, json::array());
}

// A flood of snapshots with other events among them: the page gets far fewer snapshots, never
// an older after a newer, the newest at the end, every other event, and before each of those the
// very snapshot emitted just before it.
TEST_F(ProcessoJanelas, EnxurradaDeEstadosChegaSoOMaisNovoSemPassarOsOutrosEventos) {
  ASSERT_TRUE(abrir_entrar());
  ASSERT_EQ(js("entrar", R"(
    window.vistos = [];
    window.vantora.ouvir('estado', (v) => window.vistos.push(['e', v.n]));
    window.vantora.ouvir('outro', (v) => window.vistos.push(['o', v.k]));
    return true;)"),
            "true");
  constexpr int N = 20000, CADA = 1000;
  const std::string enchimento(300, 'z');
  std::thread([&] {
    for (int i = 0; i < N; ++i) {
      (void)plataforma.emitir("estado", json{{"n", i}, {"z", enchimento}}.dump());
      if (i % CADA == CADA - 1) (void)plataforma.emitir("outro", json{{"k", i}}.dump());
    }
  }).join();
  ASSERT_TRUE(esperar(
      [&] {
        return js_json("entrar", "const v = window.vistos; return v[v.length - 1]") ==
               json({"o", N - 1});
      },
      10s));
  json vistos = js_json("entrar", "return window.vistos");
  std::vector<int> outros;
  int estados = 0, ultimo = -1;
  for (std::size_t i = 0; i < vistos.size(); ++i) {
    int n = vistos[i][1];
    if (vistos[i][0] == "e") {
      EXPECT_GT(n, ultimo) << "um estado mais velho depois de um mais novo";
      ultimo = n;
      ++estados;
    } else {
      outros.push_back(n);
      ASSERT_GT(i, 0u);
      EXPECT_EQ(vistos[i - 1], json({"e", n})) << "antes do evento " << n;
    }
  }
  std::vector<int> esperados;
  for (int k = CADA - 1; k < N; k += CADA) esperados.push_back(k);
  EXPECT_EQ(outros, esperados);
  EXPECT_LT(estados, N / 10) << "os estados não se juntaram";
}

// Many large snapshots of multi-byte text, each one handed to the page (the event after it takes
// it there at once): once the page has them all, the windows process holds no copy of them, and
// its tree (it and WebKit's processes) has not grown by much either. Garbage the engines have
// not collected yet is given time to go.
TEST_F(ProcessoJanelas, InstantaneosGrandesEntreguesNaoFicamNaMemoriaDoProcessoDasJanelas) {
  ASSERT_TRUE(abrir_entrar());
  ASSERT_EQ(js("entrar", R"(
    window.estados = 0;
    window.vantora.ouvir('estado', (v) => { window.estados++; window.ultimo = v.n; });
    window.vantora.ouvir('outro', (v) => { window.outro = v.k; });
    return true;)"),
            "true");
  const pid_t janelas = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(janelas, 0);
  std::string texto;
  while (texto.size() < 50'000) texto += "Ação é já 🙂🚀 “aspas” ñ ";
  auto entregar = [&](int de, int ate) {
    std::thread([&] {
      for (int i = de; i < ate; ++i) {
        (void)plataforma.emitir("estado", json{{"n", i}, {"texto", texto}}.dump());
        (void)plataforma.emitir("outro", json{{"k", i}}.dump());
      }
    }).join();
    // The page may be busy with the snapshots for longer than one look waits: a look without an
    // answer is only looked at again.
    return esperar(
        [&] { return js("entrar", "return window.outro ?? -1", 60s) == std::to_string(ate - 1); },
        180s);
  };
  // A first round brings the page and the engines to their working size.
  constexpr int PRIMEIROS = 200, N = 3000;
  ASSERT_TRUE(entregar(0, PRIMEIROS));
  const long antes = rss_kib(janelas), arvore_antes = rss_arvore_kib(janelas);
  ASSERT_GT(antes, 0);
  ASSERT_TRUE(entregar(PRIMEIROS, PRIMEIROS + N));
  EXPECT_EQ(js_json("entrar", "return [window.estados, window.ultimo]"),
            json({PRIMEIROS + N, PRIMEIROS + N - 1}));
  long depois = 0, arvore_depois = 0;
  EXPECT_TRUE(esperar(
      [&] {
        depois = rss_kib(janelas);
        arvore_depois = rss_arvore_kib(janelas);
        return depois - antes < 40 * 1024 && arvore_depois * 10 < arvore_antes * 12;
      },
      60s))
      << "the windows process went from " << antes / 1024 << " to " << depois / 1024
      << " MiB, its tree from " << arvore_antes / 1024 << " to " << arvore_depois / 1024 << " MiB";
}

// Answers the windows process cannot take as they are (a value as deep as any reader keeps, one
// deeper, one longer than a channel line) and a command too long to send all settle the page's
// promise, and the channel goes on working.
TEST_F(ProcessoJanelas, RespostaQueNaoPassaPeloCanalAindaAssimResolveOuRejeita) {
  ASSERT_TRUE(abrir_entrar());
  ASSERT_EQ(js("entrar", R"(
    window.tentar = async (f, ms) => {
      const prazo = new Promise((fim) => setTimeout(() => fim(['pendente']), ms));
      const chamada = (async () => {
        try { return ['resolveu', await f()]; } catch (e) { return ['rejeitou', e]; }
      })();
      return Promise.race([chamada, prazo]);
    };
    return true;)"),
            "true");
  json r = js_json("entrar", R"(
    const v = window.vantora;
    const fundura = (x) => { let n = 0; while (Array.isArray(x)) { n++; x = x[0]; } return n; };
    const f64 = await window.tentar(() => v.comando('fundo', { niveis: 64 }), 3000);
    return {
      f64: [f64[0], fundura(f64[1])],
      f65: await window.tentar(() => v.comando('fundo', { niveis: 65 }), 3000),
    };)");
  EXPECT_EQ(r["f64"], json({"resolveu", 64}));
  EXPECT_EQ(r["f65"], json({"rejeitou", "resposta ilegível do app"}));
  // The two below are slow on a loaded machine (64 MiB made, written out and refused; the
  // second crosses WebKit's processes and is read whole first, which took minutes beside other
  // tests of pages): each is started, then its outcome looked at until it is there.
  auto resultado_de = [&](const std::string& chamada) {
    // Started from a timer, so that this script answers before the page gets busy.
    EXPECT_EQ(js("entrar",
                 "window.fim = null; setTimeout(() => window.tentar(() => " + chamada +
                     ", 150000).then((r) => { window.fim = r; })); return true;",
                 150s),
              "true");
    json fim;
    EXPECT_TRUE(esperar(
        [&] {
          fim = json::parse(js("entrar", "return window.fim", 60s), nullptr, false);
          return !fim.is_discarded() && !fim.is_null();
        },
        160s));
    return fim;
  };
  EXPECT_EQ(resultado_de("window.vantora.comando('enorme', {})"),
            json({"rejeitou", "a resposta do comando enorme é grande demais para a janela"}));
  EXPECT_EQ(resultado_de("window.vantora.comando('eco', { x: 'x'.repeat(64 << 20) })"),
            json({"rejeitou", "mensagem grande demais da página"}));
  EXPECT_EQ(js_json("entrar",
                    "return await window.tentar(() => window.vantora.comando('eco', { "
                    "x: 1 }), 3000)"),
            json::parse(R"(["resolveu",{"x":1}])"));
}

// The dashboard's invitations in a flood with the configure page open, as the collector's reader
// hands them on: each one would run the page's request script and show and focus the window.
// Only the newest invitation counts, so the page runs the script far fewer times than it was asked
// and ends on the newest one; and every show request counted is confirmed, so when the windows
// process is killed afterwards no window is opened again for a request it never confirmed.
TEST_F(ProcessoJanelas, EnxurradaDeConvitesDoPainelTerminaNoMaisNovoSemRodarCadaUm) {
  plataforma::SondaGtk::manipuladores(plataforma).evento = [](const plataforma::EventoExecucao&) {
    return true;
  };
  ASSERT_TRUE(abrir_configurar("passos"));
  chamadas.clear();

  constexpr int N = 20000;
  std::thread([&] { pedir_predios(app, N); }).join();
  const json ultima = "Organização " + std::to_string(N);
  ASSERT_TRUE(esperar(
      [&] {
        json dica =
            js_json("configurar", "return document.getElementById('outro-dica').textContent");
        return dica.is_string() &&
               dica.get<std::string>().find(ultima.get<std::string>()) != std::string::npos;
      },
      60s));
  esperar([] { return false; }, 1s);
  int lidos = 0;
  for (const auto& c : chamadas) lidos += c.nome == "ler_pedido";
  EXPECT_LT(lidos, N / 4) << "the page ran the script for every request";
  EXPECT_EQ(contar_janelas("configurar"), 1);

  const pid_t morto = plataforma::SondaGtk::processo_janelas(plataforma);
  ::kill(morto, SIGKILL);
  ASSERT_TRUE(esperar([&] { return !plataforma.janela_existe("configurar"); }, 10s));
  EXPECT_FALSE(esperar([&] { return plataforma.janela_existe("configurar"); }, 2s))
      << "a show request was counted but never confirmed";
}

// The same flood with the windows process ended in its middle, killed or stopped (the stopped one
// is ended for taking nothing): the read the application had sent for that process's page went
// with it, yet the page that opens in the next one (here the flood opens it again) ends on the
// newest invitation, not on one read while the flood went on.
TEST_F(ProcessoJanelas, ConvitesDoPainelComOProcessoDasJanelasEncerradoNoMeioTerminamNoMaisNovo) {
  plataforma::SondaGtk::manipuladores(plataforma).evento = [](const plataforma::EventoExecucao&) {
    return true;
  };
  for (int sinal : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(sinal == SIGKILL ? "morto" : "parado");
    ASSERT_TRUE(abrir_configurar("passos"));
    const pid_t primeiro = plataforma::SondaGtk::processo_janelas(plataforma);
    MatarNoFim matar{{primeiro}};

    constexpr int N = 20000;
    std::atomic<int> enviados{0};
    std::jthread enxurrada([&] { pedir_predios(app, N, &enviados); });
    ASSERT_TRUE(esperar([&] { return enviados >= N / 2; }, 60s));
    ::kill(primeiro, sinal);
    // A stopped process is ended by the application once it has taken nothing for a while.
    bool fim = esperar(
        [&] {
          return enviados == N && plataforma::SondaGtk::processo_janelas(plataforma) != primeiro;
        },
        120s);
    enxurrada.join();
    ASSERT_TRUE(fim) << "o primeiro processo das janelas não foi encerrado";

    const std::string ultima = "Organização " + std::to_string(N);
    std::string dica;
    EXPECT_TRUE(esperar(
        [&] {
          dica = js("configurar", "return document.getElementById('outro-dica').textContent");
          return dica.find("“" + ultima + "”") != std::string::npos;
        },
        60s))
        << dica;
    plataforma.fechar_janelas();
  }
}

// While a script still runs in the page, the next ones wait for it, and so does whatever comes
// for the page after them (events, a snapshot, an answer): the page sees everything in the order
// it was sent, and a script identical to the one waiting last runs once.
TEST_F(ProcessoJanelas, ScriptQueEsperaNaoEUltrapassadoNemRodaDuasVezes) {
  ASSERT_TRUE(abrir_entrar());
  ASSERT_EQ(js("entrar", R"(
    window.log = [];
    window.vantora.ouvir('estado', (v) => window.log.push(['e', v.n]));
    window.vantora.ouvir('outro', (v) => window.log.push(['o', v.k]));
    window.vantora.comando('preso', {}).then((v) => window.log.push(['r', v]));
    return true;)"),
            "true");
  ASSERT_TRUE(esperar([&] { return !presos.empty(); }));
  // The first keeps the page busy for a while, but for less than the wait after which the next
  // script goes anyway.
  const std::string lento =
      "window.log.push('s0'); const t = Date.now(); while (Date.now() - t < 800);";
  const std::string rapido = "window.log.push('s1')";
  std::thread([&] {
    ASSERT_FALSE(plataforma.avaliar_script("entrar", lento));
    ASSERT_FALSE(plataforma.avaliar_script("entrar", rapido));
    ASSERT_FALSE(plataforma.avaliar_script("entrar", rapido));
    (void)plataforma.emitir("outro", R"({"k":1})");
    (void)plataforma.emitir("estado", R"({"n":1})");
    presos[0](Resposta::sucesso("x"));
    (void)plataforma.emitir("outro", R"({"k":2})");
  }).join();
  // A last script runs after everything sent before it: the page's log is complete once it ran.
  std::thread([&] {
    ASSERT_FALSE(plataforma.avaliar_script("entrar", "window.log.push('fim')"));
  }).join();
  const json esperado =
      json::parse(R"(["s0", "s1", ["o", 1], ["e", 1], ["r", "x"], ["o", 2], "fim"])");
  json log;
  EXPECT_TRUE(esperar(
      [&] {
        log = js_json("entrar", "return window.log");
        return !log.empty() && log.back() == "fim";
      },
      10s));
  EXPECT_EQ(log, esperado);
}

// A page's flood of commands: only a few are with the application at once, the rest wait in the
// windows process and go, in order, as answers come back; every promise settles.
TEST_F(ProcessoJanelas, EnxurradaDeComandosDaPaginaSoPoucosNoAppDeCadaVez) {
  ASSERT_TRUE(abrir_entrar());
  constexpr std::size_t N = 40, NO_APP = 4;
  ASSERT_EQ(js("entrar", R"(
    window.fim = null;
    Promise.all(Array.from({ length: 40 }, (_, n) => window.vantora.comando('preso', { n })))
        .then((r) => { window.fim = r; }, (e) => { window.fim = ['rejeitou', e]; });
    return true;)"),
            "true");
  ASSERT_TRUE(esperar([&] { return presos.size() >= NO_APP; }, 10s));
  // The page's messages reach the windows process before a script's result does, and what it
  // sends on reaches here before that result: any command past the limit has come by then.
  ASSERT_EQ(js("entrar", "return 1"), "1");
  EXPECT_EQ(presos.size(), NO_APP) << "more commands with the application than the limit";
  // Answered one at a time, from another thread, as the core may: each answer lets the next in.
  for (std::size_t respondidos = 0; respondidos < N; ++respondidos) {
    ASSERT_TRUE(esperar([&] { return presos.size() > respondidos; }, 10s)) << respondidos;
    EXPECT_LE(presos.size() - respondidos, NO_APP);
    std::thread([r = presos[respondidos], respondidos] {
      r(Resposta::sucesso(respondidos));
    }).join();
  }
  json esperado = json::array();
  for (std::size_t n = 0; n < N; ++n) esperado.push_back(n);
  ASSERT_TRUE(esperar([&] { return js_json("entrar", "return window.fim") == esperado; }, 10s));
  for (std::size_t k = 0; k < presos.size(); ++k) {
    EXPECT_EQ(chamadas[chamadas.size() - N + k].argumentos, json({{"n", k}}));
  }
  // The channel and the bridge go on working.
  EXPECT_EQ(js_json("entrar", "return await window.vantora.comando('eco', { a: 1 })"),
            json({{"a", 1}}));
}

// Scripts sent one by one (not merged on the way) while the page is busy: only a script
// identical to the one waiting last merges, so the page ends on the last tab asked for.
TEST_F(ProcessoJanelas, ScriptsQueEsperamSoSeJuntamAoUltimo) {
  ASSERT_TRUE(abrir_configurar("passos"));
  auto script = [&](const std::string& texto) {
    plataforma::SondaGtk::consultar_processo_janelas(
        plataforma, {{"tipo", "script"}, {"rotulo", "configurar"}, {"script", texto}},
        [](const nlohmann::ordered_json&) {});
  };
  const std::string ocupar = "{ const t = Date.now(); while (Date.now() - t < 600); }";
  // Each row: the tabs asked for in a row (as the core writes the script), and where it ends.
  const std::vector<std::pair<std::vector<std::string>, std::string>> casos = {
      {{"detalhes", "pastas", "detalhes"}, "aba-detalhes"},
      {{"pastas", "pastas", "detalhes", "detalhes"}, "aba-detalhes"},
      {{"passos", "detalhes", "pastas", "passos"}, "aba-passos"},
  };
  for (std::size_t k = 0; k < casos.size(); ++k) {
    script(ocupar);
    for (const auto& aba : casos[k].first) script("abrirAba(" + json(aba).dump() + ")");
    script("window.fim = " + std::to_string(k));
    ASSERT_TRUE(
        esperar([&] { return js("configurar", "return window.fim") == std::to_string(k); }, 10s));
    EXPECT_EQ(js_json("configurar", R"(
      return [...document.querySelectorAll('section.aba')].filter((s) => !s.hidden).map((s) => s.id);)"),
              json({casos[k].second}))
        << "case " << k;
  }
}

// On an idle page a second snapshot shortly after the first is not held back as if the page
// were still busy with the first: taken for busy, it would be handed over a second after the
// first was, so it could never reach the page within a second of the first being sent. Times are
// by the wall clock, which the page shares; a trial that shows no hold is enough, so a loaded
// machine that delays one delivery takes another trial, while a hold fails every trial.
TEST_F(ProcessoJanelas, SegundoEstadoNumaPaginaParadaChegaLogo) {
  ASSERT_TRUE(abrir_entrar());
  ASSERT_EQ(js("entrar", R"(
    window.chegadas = {};
    window.vantora.ouvir('estado', (v) => { window.chegadas[v.n] = Date.now(); });
    return true;)"),
            "true");
  auto chegada = [&](int n) {
    return js_json("entrar", "return window.chegadas[" + std::to_string(n) + "] ?? null");
  };
  auto agora = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  std::string tentativas;
  for (int n = 1; n < 20; n += 2) {
    const long long mandada = agora();
    (void)plataforma.emitir("estado", json{{"n", n}}.dump());
    ASSERT_TRUE(esperar([&] { return chegada(n).is_number(); }, 10s));
    const long long primeira = chegada(n);
    // The page is done with it by now.
    esperar([] { return false; }, 100ms);
    const long long enviada = agora();
    (void)plataforma.emitir("estado", json{{"n", n + 1}}.dump());
    ASSERT_TRUE(esperar([&] { return chegada(n + 1).is_number(); }, 10s));
    const long long segunda = chegada(n + 1);
    if (segunda - mandada < 1000) return;
    tentativas += "\n  first came " + std::to_string(primeira - mandada) +
                  " ms after it was sent, " + "second sent at " +
                  std::to_string(enviada - mandada) + " ms, came at " +
                  std::to_string(segunda - mandada) + " ms";
  }
  FAIL() << "the second snapshot never reached the page within a second of the first being sent:"
         << tentativas;
}

// Commands whose answers wait for a person (the folder pickers) have a bound of their own per
// window: a second one in the same window is refused at once, and with a picker open in every
// window, or a window's own commands all stuck with the application, the commands of every other
// page still answer.
TEST_F(ProcessoJanelas, EscolhaDePastaAbertaNaoSeguraOsOutrosComandos) {
  ASSERT_TRUE(abrir_entrar());
  ASSERT_TRUE(abrir_configurar());
  const std::vector<std::string> rotulos = {"entrar", "configurar"};
  for (const auto& r : rotulos) ASSERT_EQ(js(r, ANOTAR), "true");
  const json recusada = {"rejeitou", "Já há uma escolha de pasta aberta nesta janela."};

  // As if the user clicked "add folder" twice, and then the other picker too.
  for (const auto& r : rotulos) {
    ASSERT_EQ(js(r, R"(
      window.anotar('e1', window.vantora.comando('escolher_pasta'));
      window.anotar('e2', window.vantora.comando('escolher_pasta'));
      window.anotar('a', window.vantora.comando('adicionar_pasta', {}));
      return true;)"),
              "true");
  }
  ASSERT_TRUE(esperar([&] { return escolhas.size() >= 2; }, 10s));
  auto eco = [&](const std::string& r) {
    return js_json(r, "return await window.vantora.comando('eco', { de: '" + r + "' })");
  };
  for (const auto& r : rotulos) EXPECT_EQ(eco(r), json({{"de", r}})) << r;
  auto anotado = [&](const std::string& r, const std::string& k) {
    return js_json(r, "return window.r['" + k + "'] ?? null");
  };
  for (const auto& r : rotulos) {
    ASSERT_TRUE(esperar([&] { return !anotado(r, "a").is_null(); }, 10s)) << r;
    EXPECT_EQ(anotado(r, "e2"), recusada) << r;
    EXPECT_EQ(anotado(r, "a"), recusada) << r;
    EXPECT_EQ(anotado(r, "e1"), nullptr) << r;
  }
  ASSERT_EQ(escolhas.size(), 2u);

  // The configure page's own commands all stuck with the application: the sign-in page's
  // still answer.
  ASSERT_EQ(js("configurar", R"(
    for (let n = 0; n < 6; n++) window.anotar('p' + n, window.vantora.comando('preso', { n }));
    return true;)"),
            "true");
  ASSERT_TRUE(esperar([&] { return presos.size() == 4; }, 10s));
  EXPECT_EQ(eco("entrar"), json({{"de", "entrar"}}));

  // The user picks a folder in one window and closes the other picker: each answer reaches its
  // own page, and each window may open a picker again.
  std::thread([&] {
    escolhas[0](Resposta::sucesso("/tmp/escolhida"));
    escolhas[1](Resposta::sucesso(nullptr));
  }).join();
  ASSERT_TRUE(esperar([&] { return !anotado("configurar", "e1").is_null(); }, 10s));
  ASSERT_TRUE(esperar([&] { return !anotado("entrar", "e1").is_null(); }, 10s));
  std::map<std::string, json> escolhidas = {{"entrar", anotado("entrar", "e1")},
                                            {"configurar", anotado("configurar", "e1")}};
  EXPECT_EQ(escolhidas.at(chamadas_de("escolher_pasta")[0]), json({"resolveu", "/tmp/escolhida"}));
  EXPECT_EQ(escolhidas.at(chamadas_de("escolher_pasta")[1]), json({"resolveu", nullptr}));
  for (const auto& r : rotulos) {
    ASSERT_EQ(js(r, "window.anotar('e3', window.vantora.comando('escolher_pasta')); return 1"),
              "1");
  }
  ASSERT_TRUE(esperar([&] { return escolhas.size() == 4; }, 10s));

  // The stuck commands answered: the two that waited their turn go and are answered too.
  ASSERT_NO_FATAL_FAILURE(responder_presos(0, 6));
  ASSERT_TRUE(esperar([&] { return !anotado("configurar", "p5").is_null(); }, 10s));
  for (int n = 0; n < 6; ++n) {
    EXPECT_EQ(anotado("configurar", "p" + std::to_string(n)), json({"resolveu", n}));
  }
  for (std::size_t k = 2; k < escolhas.size(); ++k) escolhas[k](Resposta::sucesso(nullptr));
}

// A window closed with a picker open and commands with the application and waiting: the next
// window with that label starts with its places free, and the old commands' late answers reach
// nothing and free none of the new window's places.
TEST_F(ProcessoJanelas, JanelaFechadaComComandosEsperandoLiberaSeusLugares) {
  ASSERT_NO_FATAL_FAILURE(reabrir_configurar_com_comandos_esperando(7));
  ASSERT_EQ(js("configurar",
               "window.anotar('e1', window.vantora.comando('escolher_pasta')); "
               "return 1"),
            "1");
  ASSERT_TRUE(esperar([&] { return escolhas.size() == 2; }, 10s));
  EXPECT_EQ(js_json("configurar", R"(
    const r = [];
    for (let n = 0; n < 4; n++) r.push(await window.vantora.comando('eco', { n }));
    return r;)"),
            json::parse(R"([{"n":0},{"n":1},{"n":2},{"n":3}])"));

  // The old window's answers come late. A script sent after them runs after the windows process
  // took them, so any command they let go has reached the application by its result.
  std::thread([&] {
    escolhas[0](Resposta::sucesso("/tmp/tarde"));
    for (auto& p : presos) p(Resposta::sucesso("tarde"));
  }).join();
  ASSERT_EQ(js("configurar", "return 1"), "1");
  EXPECT_EQ(chamadas_de("preso").size(), 4u) << "the old window's waiting commands went on";
  EXPECT_EQ(js_json("configurar", R"(
    try { return await window.vantora.comando('escolher_pasta'); } catch (e) { return e; })"),
            "Já há uma escolha de pasta aberta nesta janela.");
  EXPECT_EQ(js_json("configurar", "return window.r.e1 ?? null"), nullptr);
  escolhas[1](Resposta::sucesso("/tmp/nova"));
  ASSERT_TRUE(
      esperar([&] { return js_json("configurar", "return window.r.e1 ?? null") != nullptr; }, 10s));
  EXPECT_EQ(js_json("configurar", "return window.r.e1"), json({"resolveu", "/tmp/nova"}));
}

// The answers that come late for a closed window's commands count for nothing in the window
// opened after it with the same label, while the new page has commands of its own with the
// application and waiting: they let none of the waiting ones go early, and every command of the
// new page is answered once its turn comes.
TEST_F(ProcessoJanelas, RespostasTardiasDaJanelaFechadaNaoContamNaNova) {
  ASSERT_NO_FATAL_FAILURE(reabrir_configurar_com_comandos_esperando(4));
  ASSERT_EQ(js("configurar", R"(
    window.anotar('e', window.vantora.comando('escolher_pasta'));
    for (let n = 0; n < 6; n++) window.anotar(n, window.vantora.comando('preso', { n: 10 + n }));
    return true;)"),
            "true");
  // Its picker and four commands with the application, two waiting their turn.
  ASSERT_TRUE(esperar([&] { return escolhas.size() == 2 && presos.size() == 8; }, 10s));

  // The old window's answers come late. A script sent after them runs after the windows process
  // took them, so any command they let go has reached the application by its result.
  std::thread([&] {
    escolhas[0](Resposta::sucesso("/tmp/tarde"));
    for (std::size_t k = 0; k < 4; ++k) presos[k](Resposta::sucesso("tarde"));
  }).join();
  ASSERT_EQ(js("configurar", "return Object.keys(window.r).length"), "0");
  EXPECT_EQ(presos.size(), 8u) << "the old window's answers let the new one's commands go";

  // The new window's own answers let its waiting commands go, and each settles with its own.
  ASSERT_NO_FATAL_FAILURE(responder_presos(4, 10));
  std::thread([&] { escolhas[1](Resposta::sucesso("/tmp/nova")); }).join();
  ASSERT_TRUE(anotadas("configurar", 7));
  EXPECT_EQ(js_json("configurar", "return [0, 1, 2, 3, 4, 5, 'e'].map((k) => window.r[k])"),
            json::parse(R"([["resolveu", 4], ["resolveu", 5], ["resolveu", 6], ["resolveu", 7],
                            ["resolveu", 8], ["resolveu", 9], ["resolveu", "/tmp/nova"]])"));
  EXPECT_EQ(presos.size(), 10u);
}

// A command that fails gives its place back as one that works does, whatever way it fails: a
// window whose folder pick failed may pick again, and a page whose commands keep failing (a
// sign-in retried with a token the central refuses) still gets its next command through, past
// as many failures as may be out at once.
TEST_F(ProcessoJanelas, ComandoQueFalhaDevolveSeuLugar) {
  ASSERT_TRUE(abrir_configurar());
  ASSERT_EQ(js("configurar", ANOTAR), "true");
  const std::string pasta_remota = "A pasta escolhida não é uma pasta local.";
  ASSERT_EQ(
      js("configurar", "window.anotar('e1', window.vantora.comando('escolher_pasta')); return 1"),
      "1");
  ASSERT_TRUE(esperar([&] { return escolhas.size() == 1; }, 10s));
  std::thread([&] { escolhas[0](Resposta::falha(pasta_remota)); }).join();
  ASSERT_TRUE(anotadas("configurar", 1));
  EXPECT_EQ(js_json("configurar", "return window.r.e1"), json({"rejeitou", pasta_remota}));
  // The user clicks "add folder" again: the picker opens.
  ASSERT_EQ(
      js("configurar", "window.anotar('e2', window.vantora.comando('escolher_pasta')); return 1"),
      "1");
  EXPECT_TRUE(esperar([&] { return escolhas.size() == 2; }, 10s))
      << js("configurar", "return window.r.e2");
  if (escolhas.size() == 2) std::thread([&] { escolhas[1](Resposta::sucesso(nullptr)); }).join();

  // Each way a command fails, in turn, a hundred times one after another; then one that works.
  json r = js_json("configurar", R"(
    const v = window.vantora;
    const falhas = [
      () => v.comando('falha', {}),       // the application answers with an error
      () => v.comando('nada', {}),        // a command the application does not know
      () => v.comando('esquecido', {}),   // the application drops it unanswered
      () => v.comando('eco', { x: 1n }),  // refused before it is posted (no JSON for it)
    ];
    const fora = [];
    for (let n = 0; n < 100; n++) {
      try {
        await falhas[n % falhas.length]();
        fora.push([n, 'resolveu']);
      } catch (e) {
        if (e === 'comandos demais esperando nesta janela') fora.push([n, e]);
      }
    }
    const eco = await v.comando('eco', { fim: true }).catch((e) => ['rejeitou', e]);
    return { fora: fora.slice(0, 3), eco };)");
  EXPECT_EQ(r["fora"], json::array());
  EXPECT_EQ(r["eco"], json({{"fim", true}}));
}

// A page's flood of commands past what may wait: those past the bound are refused at once (by
// the page interface, before they are posted), so every promise settles; those within it go in
// order, each with its own value.
TEST_F(ProcessoJanelas, EnxurradaDeComandosAlemDoLimiteERecusadaNaHora) {
  ASSERT_TRUE(abrir_entrar());
  constexpr int N = 1000, NO_APP = 4, ESPERANDO = 64;
  ASSERT_EQ(js("entrar", ANOTAR), "true");
  // Those past the bound are settled within the page's own turn: no message went out for them.
  ASSERT_EQ(js("entrar", R"(
    for (let n = 0; n < 1000; n++) window.anotar(n, window.vantora.comando('preso', { n }));
    for (let i = 0; i < 4; i++) await null;
    return Object.keys(window.r).length;)"),
            std::to_string(N - NO_APP - ESPERANDO));
  // Nothing answered yet: the first few are with the application, the next wait, the rest are
  // already refused.
  ASSERT_TRUE(anotadas("entrar", N - NO_APP - ESPERANDO, 30s))
      << js("entrar", "return Object.keys(window.r).length");
  EXPECT_EQ(presos.size(), std::size_t{NO_APP});
  EXPECT_EQ(fora_do_limite("entrar", N), json::array());
  soltar_presos(NO_APP + ESPERANDO, "entrar", N);
  EXPECT_EQ(presos.size(), std::size_t{NO_APP + ESPERANDO});
  EXPECT_EQ(js_json("entrar", R"(
    const fora = [];
    for (let n = 0; n < 68; n++) if (window.r[n].join(':') !== 'resolveu:' + n) fora.push(n);
    return fora;)"),
            json::array());

  // Answered as fast as the application can: whatever was not refused comes back with its own
  // value.
  json eco = js_json("entrar", R"(
    const r = await Promise.allSettled(
        Array.from({ length: 5000 }, (_, n) => window.vantora.comando('eco', { n, x: 'v' + n })));
    let certos = 0, recusados = 0;
    const errados = [];
    r.forEach((s, n) => {
      if (s.status === 'fulfilled' && s.value.n === n && s.value.x === 'v' + n) certos++;
      else if (s.status === 'rejected' && s.reason === 'comandos demais esperando nesta janela')
        recusados++;
      else errados.push([n, s]);
    });
    return { certos, recusados, errados: errados.slice(0, 5) };)");
  EXPECT_EQ(eco["errados"], json::array());
  EXPECT_EQ(eco["certos"].get<int>() + eco["recusados"].get<int>(), 5000) << eco.dump();
  EXPECT_GE(eco["certos"].get<int>(), NO_APP + ESPERANDO) << eco.dump();
}

// The same bound holds in the windows process for messages posted straight to the channel,
// past the page interface (which refuses them before they are posted).
TEST_F(ProcessoJanelas, ComandosPostadosDiretoNoCanalTemOMesmoLimite) {
  ASSERT_TRUE(abrir_entrar());
  constexpr int N = 200, NO_APP = 4, ESPERANDO = 64;
  ASSERT_EQ(js("entrar", ANOTAR), "true");
  ASSERT_EQ(js("entrar", R"(
    const canal = window.webkit.messageHandlers.vantora;
    const direto = (nome, argumentos) =>
        canal.postMessage(JSON.stringify({ tipo: 'comando', nome, argumentos })).then((t) => {
          const r = JSON.parse(t);
          if (r.ok) return r.valor;
          throw r.erro;
        });
    for (let n = 0; n < 200; n++) window.anotar(n, direto('preso', { n }));
    return true;)"),
            "true");
  ASSERT_TRUE(anotadas("entrar", N - NO_APP - ESPERANDO, 30s))
      << js("entrar", "return Object.keys(window.r).length");
  EXPECT_EQ(fora_do_limite("entrar", N), json::array());
  soltar_presos(NO_APP + ESPERANDO, "entrar", N);
}

TEST_F(ProcessoJanelas, ConfigurarTrocaDeAbaPeloScriptSemRecarregar) {
  ASSERT_TRUE(abrir_configurar());
  json w = janela("configurar");
  EXPECT_EQ(w["largura"], 480);
  EXPECT_EQ(w["altura"], 600);
  EXPECT_EQ(w["redimensionavel"], false);
  const char* visivel = R"(
    return [...document.querySelectorAll('section.aba')].filter((s) => !s.hidden).map((s) => s.id);)";
  EXPECT_EQ(js_json("configurar", visivel), json({"aba-pastas"}));
  fotografar("configurar");

  ASSERT_EQ(js("configurar", "window.marca = 1; return true"), "true");
  mostrar_configurar(app, "detalhes");
  ASSERT_TRUE(
      esperar([&] { return js_json("configurar", visivel) == json({"aba-detalhes"}); }, 5s));
  // A tab that tries to break out of its string is only a tab name the page does not know.
  mostrar_configurar(app, "\");window.injetado=1;(\"");
  ASSERT_TRUE(esperar([&] { return js_json("configurar", visivel) == json({"aba-passos"}); }, 5s));
  EXPECT_EQ(
      js_json("configurar", "return [window.marca, window.injetado === undefined, location.hash]"),
      json({1, true, "#pastas"}));
  EXPECT_EQ(contar_janelas("configurar"), 1);
}

TEST_F(ProcessoJanelas, PedidoDeFecharFechaSoAPropriaJanela) {
  std::vector<plataforma::EventoExecucao> eventos;
  plataforma::SondaGtk::manipuladores(plataforma).evento =
      [&](const plataforma::EventoExecucao& e) {
        eventos.push_back(e);
        return true;  // stays in the menu bar
      };
  ASSERT_TRUE(abrir_entrar());
  ASSERT_TRUE(abrir_configurar("passos"));

  // Closed after the script's answer has come back: a window that goes away first takes the
  // answer with it.
  EXPECT_EQ(js("configurar", "setTimeout(() => window.vantora.fecharJanela(), 50); return true"),
            "true");
  ASSERT_TRUE(esperar([&] { return !plataforma.janela_existe("configurar"); }));
  EXPECT_EQ(contar_janelas("configurar"), 0);
  EXPECT_TRUE(plataforma.janela_existe("entrar"));
  EXPECT_EQ(js("entrar", "return 1"), "1");
  EXPECT_TRUE(eventos.empty());

  // The last window gone: an exit request without a code, which the core refuses.
  (void)js("entrar", "window.vantora.fecharJanela(); return 1");
  ASSERT_TRUE(esperar([&] { return !eventos.empty(); }));
  EXPECT_EQ(eventos[0].tipo, plataforma::EventoExecucao::Tipo::pode_sair);
  EXPECT_FALSE(eventos[0].codigo.has_value());

  // The next demand builds it again.
  ASSERT_TRUE(abrir_entrar());
}

TEST_F(ProcessoJanelas, JanelaAbertaEMostradaEFocadaSemSegunda) {
  ASSERT_TRUE(abrir_entrar());
  ASSERT_EQ(js("entrar", "window.marca = 7; return true"), "true");
  ASSERT_TRUE(abrir_configurar("passos"));
  ASSERT_TRUE(esperar([&] { return janela("configurar")["ativa"] == true; }, 5s));

  abrir_janela(app, "entrar", "configurar.html", 300);
  ASSERT_TRUE(esperar([&] { return janela("entrar")["ativa"] == true; }, 5s));
  EXPECT_EQ(janela("configurar")["ativa"], false);
  EXPECT_EQ(contar_janelas("entrar"), 1);
  EXPECT_EQ(js("entrar", "return [window.marca, location.href]"),
            R"([7,"vantora://app/index.html"])");
  EXPECT_EQ(janela("entrar")["altura"], 560);
  // The shell itself refuses a second window with a label in use.
  EXPECT_TRUE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
}

TEST_F(ProcessoJanelas, NavegacaoEJanelasNovasFicamNaOrigemDoApp) {
  ASSERT_TRUE(abrir_entrar());
  json r = js_json("entrar", R"(
    const aberta = window.open('https://example.com/');
    const interna = window.open('index.html');
    return [aberta === null, interna === null];)");
  EXPECT_EQ(r, json({true, true}));
  (void)js("entrar", "location.href = 'http://127.0.0.1:9/'; return 1");
  esperar([] { return false; }, 300ms);
  EXPECT_EQ(janela("entrar")["uri"], "vantora://app/index.html");
  EXPECT_EQ(js("entrar", "return typeof window.vantora"), "\"object\"");

  // A window the capability does not name gets no interface and no channel.
  ASSERT_FALSE(plataforma.criar_janela({"outra", "index.html", 480, 300}));
  ASSERT_TRUE(carregada("outra", "vantora://app/index.html"));
  EXPECT_EQ(js("outra",
               "return [typeof window.vantora, !!(window.webkit && window.webkit.messageHandlers "
               "&& window.webkit.messageHandlers.vantora)]"),
            R"(["undefined",false])");
  EXPECT_EQ(contar_janelas(""), 0);
}

TEST_F(ProcessoJanelas, ProcessoDasJanelasFicaUmPoucoEAcabaDepoisDaUltimaJanela) {
  EXPECT_EQ(plataforma::SondaGtk::processo_janelas(plataforma), 0);
  ASSERT_TRUE(abrir_entrar());
  const int primeiro = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(primeiro, 0);
  EXPECT_FALSE(webkit_aqui()) << "WebKit only in the windows process";

  // A window asked for soon after the last one closed finds the same process.
  (void)js("entrar", "window.vantora.fecharJanela(); return 1");
  ASSERT_TRUE(esperar([&] { return !plataforma.janela_existe("entrar"); }));
  ASSERT_TRUE(abrir_entrar());
  EXPECT_EQ(plataforma::SondaGtk::processo_janelas(plataforma), primeiro);

  // Left alone without windows, it ends and is reaped; the next window starts another.
  (void)js("entrar", "window.vantora.fecharJanela(); return 1");
  ASSERT_TRUE(
      esperar([&] { return plataforma::SondaGtk::processo_janelas(plataforma) == 0; }, 30s));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(primeiro)));
  ASSERT_TRUE(abrir_entrar());
  EXPECT_NE(plataforma::SondaGtk::processo_janelas(plataforma), primeiro);
}

// The windows process waits five seconds for the next window: one opened two seconds after the
// last one closed (a process that lingered half a second would be gone by then) finds the same
// process, and WebKit does not start again.
TEST_F(ProcessoJanelas, JanelaDoisSegundosDepoisDaUltimaAchaOMesmoProcesso) {
  ASSERT_TRUE(abrir_entrar());
  const pid_t primeiro = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(primeiro, 0);
  (void)js("entrar", "window.vantora.fecharJanela(); return 1");
  ASSERT_TRUE(esperar([&] { return !plataforma.janela_existe("entrar"); }));
  // Two seconds from the moment the window was seen to close, the main loop turning all along.
  esperar([] { return false; }, 2s);
  ASSERT_TRUE(abrir_entrar());
  EXPECT_EQ(plataforma::SondaGtk::processo_janelas(plataforma), primeiro);
}

// A page asks to close its window, and at that very moment the user closes it and the application
// opens it again under the same label. What the page's request left for the next turn found its
// window by address, and the new window, which often sits where the old one was, was closed by it.
// Windows are told apart by a number that is never reused. The scene is played a few times: each
// time the new window may land elsewhere, which hid the fault.
TEST_F(ProcessoJanelas, FecharPedidoPelaPaginaNaoFechaAJanelaReabertaLogoDepois) {
  ASSERT_TRUE(abrir_entrar());
  for (int cena = 0; cena < 6; ++cena) {
    SCOPED_TRACE("cena " + std::to_string(cena));
    bool montada = false;
    for (int tentativa = 0; tentativa < 5 && !montada; ++tentativa) {
      auto resposta = std::make_shared<std::optional<json>>();
      plataforma::SondaGtk::consultar_processo_janelas(
          plataforma, {{"tipo", "fechar_e_reabrir"}, {"rotulo", "entrar"}},
          [resposta](const nlohmann::ordered_json& r) { *resposta = json(r); });
      // Told of the close, the application opens the window again at once.
      bool reaberta = false;
      ASSERT_TRUE(esperar(
          [&] {
            if (!reaberta && !plataforma.janela_existe("entrar")) {
              abrir_janela(app, "entrar", "index.html", 560);
              reaberta = true;
            }
            return resposta->has_value() && reaberta;
          },
          30s));
      montada = (*resposta)->value("ok", false);
    }
    ASSERT_TRUE(montada) << "a página nunca pediu para fechar";
    // Two queries later, whatever the page's request left for later has run: the window opened
    // again is still there, in the windows process and here.
    (void)teste::janelas();
    ASSERT_FALSE(janela("entrar").is_null());
    ASSERT_TRUE(plataforma.janela_existe("entrar"));
    ASSERT_TRUE(carregada("entrar", "vantora://app/index.html"));
  }
  EXPECT_EQ(contar_janelas("entrar"), 1);
}

TEST_F(ProcessoJanelas, ProcessoDasJanelasMortoFalhaOQueEsperavaEVoltaNaProximaJanela) {
  std::vector<plataforma::EventoExecucao> eventos;
  plataforma::SondaGtk::manipuladores(plataforma).evento =
      [&](const plataforma::EventoExecucao& e) {
        eventos.push_back(e);
        return true;
      };
  ASSERT_TRUE(abrir_entrar());
  const int morto = plataforma::SondaGtk::processo_janelas(plataforma);
  // In flight when it dies: a page's command the core still holds, and a script run from here.
  ASSERT_EQ(js("entrar", "window.vantora.comando('preso', {}); return 1"), "1");
  ASSERT_TRUE(esperar([&] { return !presos.empty(); }));
  std::optional<nlohmann::ordered_json> script;
  plataforma::SondaGtk::consultar_processo_janelas(
      plataforma,
      {{"tipo", "funcao"}, {"rotulo", "entrar"}, {"corpo", "await new Promise(() => {})"}},
      [&](const nlohmann::ordered_json& r) { script = r; });

  ::kill(morto, SIGKILL);
  ASSERT_TRUE(esperar([&] { return script.has_value(); }, 10s));
  EXPECT_EQ((*script)["erro"], "o processo das janelas terminou");
  EXPECT_FALSE(plataforma.janela_existe("entrar"));
  EXPECT_EQ(js("entrar", "return 1"), "erro: o processo das janelas não está rodando");
  EXPECT_TRUE(plataforma.avaliar_script("entrar", "1"));  // no such window any more
  // Its windows are gone as if closed: the last-window exit request, which the core refuses.
  ASSERT_TRUE(esperar([&] { return !eventos.empty(); }));
  EXPECT_FALSE(eventos[0].codigo.has_value());
  // The core's late answer to the dead page goes nowhere.
  presos[0](Resposta::sucesso("tarde demais"));
  presos.clear();

  // The next window starts it again, with a working bridge.
  ASSERT_TRUE(abrir_entrar());
  EXPECT_NE(plataforma::SondaGtk::processo_janelas(plataforma), morto);
  EXPECT_EQ(js_json("entrar", "return await window.vantora.comando('eco', { a: 1 })"),
            json({{"a", 1}}));
}

// The channel joins the application and its windows process only: WebKit's own processes (page
// script runs in one of them) hold no copy of it, nor any other socket of the application's.
TEST_F(ProcessoJanelas, SoOsDoisProcessosSeguramOCanal) {
  ASSERT_TRUE(abrir_entrar());
  const pid_t janelas = plataforma::SondaGtk::processo_janelas(plataforma);
  std::string canal = descritores(janelas)[plataforma::FD_CANAL_JANELAS];
  ASSERT_EQ(canal.rfind("socket:", 0), 0u) << canal;
  std::set<std::string> do_app = {canal};
  for (auto& [n, alvo] : descritores(::getpid())) {
    if (n > 2 && alvo.rfind("socket:", 0) == 0) do_app.insert(alvo);
  }
  auto abaixo = descendentes(janelas);
  ASSERT_FALSE(abaixo.empty()) << "WebKit's processes";
  for (pid_t p : abaixo) {
    for (auto& [n, alvo] : descritores(p)) {
      EXPECT_EQ(do_app.count(alvo), 0u) << "process " << p << ", descriptor " << n << ": " << alvo;
    }
  }
}

// Killed, and the window asked for again at once, before the main loop has seen the end: it
// opens in a new windows process, every time.
TEST_F(ProcessoJanelas, ProcessoDasJanelasMortoEJanelaPedidaLogoEmSeguidaAbre) {
  plataforma::SondaGtk::manipuladores(plataforma).evento = [](const plataforma::EventoExecucao&) {
    return true;
  };
  ASSERT_TRUE(abrir_entrar());
  for (int vez = 0; vez < 10; ++vez) {
    const pid_t morto = plataforma::SondaGtk::processo_janelas(plataforma);
    ASSERT_GT(morto, 0);
    ::kill(morto, SIGKILL);
    abrir_janela(app, "entrar", "index.html", 560);
    ASSERT_TRUE(carregada("entrar", "vantora://app/index.html")) << "time " << vez;
    EXPECT_NE(plataforma::SondaGtk::processo_janelas(plataforma), morto);
    EXPECT_EQ(contar_janelas("entrar"), 1);
  }
}

// A windows process that stops (as under a debugger, or swapped out for good) while scripts
// are sent to its page is ended a few seconds later, though what waits for it is far from
// filling the channel's queue: its window is gone, and the application holds no more.
TEST_F(ProcessoJanelas, ProcessoDasJanelasParadoEEncerradoPeloTempo) {
  plataforma::SondaGtk::manipuladores(plataforma).evento = [](const plataforma::EventoExecucao&) {
    return true;
  };
  ASSERT_TRUE(abrir_entrar());
  const pid_t parado = plataforma::SondaGtk::processo_janelas(plataforma);
  MatarNoFim fim{{parado}};
  ::kill(parado, SIGSTOP);
  const auto inicio = std::chrono::steady_clock::now();
  std::thread([&] {
    // About 2 MiB, each one different.
    for (int i = 0; i < 2000; ++i) {
      ASSERT_FALSE(plataforma.avaliar_script(
          "entrar", "window.x = " + std::to_string(i) + "; // " + std::string(1000, 'x')));
    }
  }).join();
  EXPECT_TRUE(esperar([&] { return !plataforma.janela_existe("entrar"); }, 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 20s);
  EXPECT_TRUE(
      esperar([&] { return plataforma::SondaGtk::processo_janelas(plataforma) == 0; }, 10s));
}

// A window its windows process never showed opens again in a new one once, not for ever: a
// windows program that dies before it shows anything (a broken install) is started twice.
TEST_F(ProcessoJanelas, JanelaNuncaMostradaAbreDeNovoSoUmaVez) {
  plataforma::SondaGtk::manipuladores(plataforma).evento = [](const plataforma::EventoExecucao&) {
    return true;
  };
  programa_falso({});  // it never says a window was shown
  ASSERT_FALSE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
  const pid_t primeiro = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(primeiro, 0);
  ::kill(primeiro, SIGKILL);
  ASSERT_TRUE(
      esperar([&] { return plataforma::SondaGtk::processo_janelas(plataforma) != primeiro; }, 10s));
  const pid_t segundo = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(segundo, 0) << "the window did not open again";
  EXPECT_TRUE(plataforma.janela_existe("entrar"));

  ::kill(segundo, SIGKILL);
  EXPECT_TRUE(
      esperar([&] { return plataforma::SondaGtk::processo_janelas(plataforma) != segundo; }, 10s));
  esperar([] { return false; }, 500ms);
  EXPECT_EQ(plataforma::SondaGtk::processo_janelas(plataforma), 0) << "started a third time";
  EXPECT_FALSE(plataforma.janela_existe("entrar"));
}

// WebKit's processes of a killed windows process, stopped and never ending, do not keep the
// next window from opening.
TEST_F(ProcessoJanelas, ProcessoDasJanelasMortoComOWebKitParadoVoltaNaProximaJanela) {
  plataforma::SondaGtk::manipuladores(plataforma).evento = [](const plataforma::EventoExecucao&) {
    return true;
  };
  ASSERT_TRUE(abrir_entrar());
  const pid_t morto = plataforma::SondaGtk::processo_janelas(plataforma);
  MatarNoFim parados{descendentes(morto)};
  ASSERT_FALSE(parados.pids.empty()) << "WebKit's processes";
  for (pid_t p : parados.pids) ::kill(p, SIGSTOP);
  ::kill(morto, SIGKILL);
  abrir_janela(app, "entrar", "index.html", 560);
  ASSERT_TRUE(carregada("entrar", "vantora://app/index.html"));
  EXPECT_NE(plataforma::SondaGtk::processo_janelas(plataforma), morto);
}

// The end of the windows process is seen from its exit, even while a process it started still
// holds its end of the channel: its windows are gone and the next one starts a new process.
TEST_F(ProcessoJanelas, FimDoProcessoDasJanelasVistoPelaSaidaComOCanalAindaPreso) {
  const auto guardioes = home / "guardioes";
  // Only the first one leaves a process behind, holding the channel and nothing else.
  programa_falso({R"({"tipo": "mostrada", "rotulo": "entrar"})"},
                 "[ -e '" + guardioes.string() +
                     "' ] || { sleep 300 <&- >/dev/null 2>&1 & echo $! > '" + guardioes.string() +
                     "'; }\n");
  MatarNoFim fim{{}, guardioes};
  ASSERT_FALSE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
  ASSERT_TRUE(esperar([&] { return ouvido().find(R"("tipo":"abrir")") != std::string::npos; }));
  const pid_t morto = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(morto, 0);
  ::kill(morto, SIGKILL);
  EXPECT_TRUE(esperar([&] { return !plataforma.janela_existe("entrar"); }, 5s));
  EXPECT_EQ(plataforma::SondaGtk::processo_janelas(plataforma), 0);

  ASSERT_FALSE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
  EXPECT_GT(plataforma::SondaGtk::processo_janelas(plataforma), 0);
  EXPECT_NE(plataforma::SondaGtk::processo_janelas(plataforma), morto);
  EXPECT_TRUE(fs::exists(guardioes));
}

// On a kernel without pidfd_open a window still opens, and the end of the windows process is
// still seen and reaped: when it is killed, and when it ends after its last window.
TEST_F(ProcessoJanelas, SemPidfdAJanelaAbreEOFimDoProcessoEVistoEColhido) {
  plataforma::SondaGtk::janelas_sem_pidfd(plataforma);
  plataforma::SondaGtk::manipuladores(plataforma).evento = [](const plataforma::EventoExecucao&) {
    return true;
  };
  ASSERT_TRUE(abrir_entrar());
  const pid_t morto = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(morto, 0);
  ::kill(morto, SIGKILL);
  ASSERT_TRUE(esperar(
      [&] {
        return !plataforma.janela_existe("entrar") &&
               plataforma::SondaGtk::processo_janelas(plataforma) == 0;
      },
      10s));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(morto))) << "left unreaped";

  ASSERT_TRUE(abrir_entrar());
  const pid_t segundo = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(segundo, 0);
  EXPECT_NE(segundo, morto);
  (void)js("entrar", "window.vantora.fecharJanela(); return 1");
  ASSERT_TRUE(
      esperar([&] { return plataforma::SondaGtk::processo_janelas(plataforma) == 0; }, 30s));
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(segundo))) << "left unreaped";
}

// Closing the windows kills the windows process without the main loop waiting for its end: the
// loop reaps it once the end is seen (from its process descriptor, or from the thread that waits
// where there is none), and nothing is left behind.
TEST_F(ProcessoJanelas, FecharAsJanelasNaoEsperaOProcessoEOLacoOColheDepois) {
  plataforma::SondaGtk::manipuladores(plataforma).evento = [](const plataforma::EventoExecucao&) {
    return true;
  };
  for (bool sem_pidfd : {false, true}) {
    if (sem_pidfd) plataforma::SondaGtk::janelas_sem_pidfd(plataforma);
    programa_falso({});
    ASSERT_FALSE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
    const pid_t pid = plataforma::SondaGtk::processo_janelas(plataforma);
    ASSERT_GT(pid, 0);
    plataforma.fechar_janelas();
    EXPECT_EQ(plataforma::SondaGtk::processo_janelas(plataforma), 0);
    EXPECT_FALSE(plataforma.janela_existe("entrar"));
    EXPECT_TRUE(esperar([&] { return !fs::exists("/proc/" + std::to_string(pid)); }, 10s))
        << "left unreaped" << (sem_pidfd ? " without pidfd" : "");
  }
}

// Without pidfd_open, the thread that waits for the windows process to end does not reap it:
// until the main loop does, the process stays recorded, so its id cannot go to another
// process that the application would then kill.
TEST_F(ProcessoJanelas, SemPidfdOProcessoSoEColhidoPeloLacoPrincipal) {
  plataforma::SondaGtk::janelas_sem_pidfd(plataforma);
  plataforma::SondaGtk::manipuladores(plataforma).evento = [](const plataforma::EventoExecucao&) {
    return true;
  };
  programa_falso({});
  ASSERT_FALSE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
  const pid_t filho = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(filho, 0);
  ::kill(filho, SIGKILL);
  // Without turning the main loop: the process ends, and it is still there to reap for a good
  // while after the waiting thread saw it end.
  auto ainda_para_colher = [&] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(filho), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == filho;
  };
  auto fim = std::chrono::steady_clock::now() + 10s;
  while (!ainda_para_colher() && std::chrono::steady_clock::now() < fim) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ainda_para_colher()) << "reaped before it could be seen ended";
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(ainda_para_colher()) << "reaped off the main loop";

  // The main loop reaps it (and starts another for the window it never showed).
  EXPECT_TRUE(
      esperar([&] { return plataforma::SondaGtk::processo_janelas(plataforma) != filho; }, 10s));
  siginfo_t info{};
  EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(filho), &info, WEXITED | WNOHANG), -1);
}

// The windows process says a window was shown and then closed by the user, and ends at once,
// all before the main loop turns: those lines count before its end does, so the closed window
// does not open again in a new windows process.
TEST_F(ProcessoJanelas, LinhasDeAntesDoFimContamAntesDele) {
  const auto escrito = home / "escrito", segundo = home / "segundo";
  teste::escrever_arquivo(home / "linhas",
                          std::string(R"({"tipo": "mostrada", "rotulo": "entrar"})") + "\n" +
                              R"({"tipo": "fechada", "rotulo": "entrar"})" + "\n");
  // A second start only writes itself down and listens.
  auto programa = home / "janelas-falsas";
  teste::escrever_arquivo(
      programa, "#!/bin/sh\nif [ -e '" + escrito.string() + "' ]; then touch '" + segundo.string() +
                    "'; exec cat <&3 >/dev/null; fi\ncat '" + (home / "linhas").string() +
                    "' >&3\ntouch '" + escrito.string() + "'\n");
  fs::permissions(programa, fs::perms::owner_all);
  plataforma::SondaGtk::definir_programa_janelas(plataforma, programa.string());

  ASSERT_FALSE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
  const pid_t primeiro = plataforma::SondaGtk::processo_janelas(plataforma);
  ASSERT_GT(primeiro, 0);
  // Without turning the main loop: it said its lines and ended (it waits to be reaped).
  auto fim = std::chrono::steady_clock::now() + 30s;
  auto acabou = [&] {
    std::string stat = teste::ler_arquivo("/proc/" + std::to_string(primeiro) + "/stat");
    auto fecha = stat.rfind(')');
    return fecha != std::string::npos && fecha + 2 < stat.size() && stat[fecha + 2] == 'Z';
  };
  while (!acabou() && std::chrono::steady_clock::now() < fim) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(acabou());
  ASSERT_TRUE(fs::exists(escrito));

  EXPECT_TRUE(
      esperar([&] { return plataforma::SondaGtk::processo_janelas(plataforma) == 0; }, 10s));
  esperar([] { return false; }, 300ms);
  EXPECT_FALSE(plataforma.janela_existe("entrar"));
  EXPECT_FALSE(fs::exists(segundo)) << "the closed window opened again";
}

// The shipped windows program answers only what the application needs: the tests' own queries
// (running a script body, writing a picture to any path, listing the windows) are refused.
TEST_F(ProcessoJanelas, ProgramaEntregueRecusaAsConsultasDosTestes) {
  plataforma::SondaGtk::definir_programa_janelas(plataforma, VANTORA_JANELAS_EXE);
  ASSERT_FALSE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
  // The page is up once its script asks for `info` through the bridge.
  ASSERT_TRUE(esperar([&] { return !chamadas.empty(); }, teste::PRAZO_PAGINA));
  const auto foto = home / "foto.png";
  const std::vector<nlohmann::ordered_json> consultas = {
      {{"tipo", "funcao"},
       {"rotulo", "entrar"},
       {"corpo", "await window.vantora.comando('eco', {}); return 1"}},
      {{"tipo", "fotografar"}, {"rotulo", "entrar"}, {"arquivo", foto.string()}},
      {{"tipo", "examinar"}},
  };
  for (const auto& consulta : consultas) {
    auto r = teste::consultar(consulta);
    EXPECT_EQ(r.value("erro", ""), "consulta desconhecida: " + consulta["tipo"].get<std::string>())
        << r.dump();
  }
  esperar([] { return false; }, 200ms);
  EXPECT_FALSE(fs::exists(foto));
  for (const auto& c : chamadas) EXPECT_NE(c.nome, "eco");
}

// What the windows process sends is outside input: a stand-in for it says malformed, deep,
// mistyped and misaddressed things, then one good command, and writes down what it hears.
TEST_F(ProcessoJanelas, LinhasMalFormadasDoProcessoDasJanelasSaoDescartadas) {
  std::string fundo = std::string(500, '[') + std::string(500, ']');
  std::vector<std::string> linhas = {
      "isto não é json",
      "[1, 2]",
      R"({"tipo": "comando", "id": -1, "rotulo": "entrar", "nome": "eco"})",
      R"({"tipo": "comando", "id": 2, "rotulo": "entrar", "nome": 5})",
      R"({"tipo": "comando", "id": 3, "rotulo": "entrar", "nome": "eco", "argumentos": )" + fundo +
          "}",
      R"({"tipo": "comando", "id": 4, "rotulo": "outra", "nome": "eco", "argumentos": {}})",
      R"({"tipo": "fechada", "rotulo": ["entrar"]})",
      R"({"tipo": "resultado", "id": 99})",
      std::string(
          "{\"tipo\": \"comando\", \"id\": 5, \"rotulo\": \"entrar\", \"nome\": \"eco\", ") +
          "\"argumentos\": {\"x\": \"\xff\"}}",
      R"({"tipo": "comando", "id": 7, "rotulo": "entrar", "nome": "eco", "argumentos": {"x": 1}})",
  };
  programa_falso(linhas);

  ASSERT_FALSE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
  ASSERT_TRUE(esperar([&] { return ouvido().find(R"("id":7)") != std::string::npos; }));
  esperar([] { return false; }, 200ms);
  ASSERT_EQ(chamadas.size(), 1u);
  EXPECT_EQ(chamadas[0].argumentos, json({{"x", 1}}));
  EXPECT_TRUE(plataforma.janela_existe("entrar"));
  std::string o = ouvido();
  EXPECT_NE(o.find(R"({"tipo":"abrir","rotulo":"entrar")"), std::string::npos) << o;
  EXPECT_NE(o.find(R"({"tipo":"resposta","id":7,"ok":true,"valor":"{\"x\":1}"})"),
            std::string::npos)
      << o;
  // A command with an id but no usable name still settles that id; one without a usable id has
  // nothing to settle.
  EXPECT_NE(o.find(R"({"tipo":"resposta","id":2,"ok":false,"erro":"mensagem inválida da página"})"),
            std::string::npos)
      << o;
  EXPECT_EQ(o.find(R"("id":-1)"), std::string::npos) << o;
  // The command for a window the application does not know is refused, not run.
  EXPECT_NE(o.find(R"({"tipo":"resposta","id":4,"ok":false,"erro":)" +
                   json(plataforma::texto_comando_desconhecido("eco")).dump() + "}"),
            std::string::npos)
      << o;
}

// The windows program gets the application's whole environment (GTK and WebKit read theirs from
// it) and, of its descriptors, only the channel beside the standard ones.
TEST_F(ProcessoJanelas, ProcessoDasJanelasHerdaOAmbienteESoOCanal) {
  ::setenv("VANTORA_TESTE_HERDADO", "sim", 1);
  programa_falso({});
  ASSERT_FALSE(plataforma.criar_janela({"entrar", "index.html", 480, 560}));
  ::unsetenv("VANTORA_TESTE_HERDADO");
  ASSERT_TRUE(esperar([&] { return ouvido().find(R"("tipo":"abrir")") != std::string::npos; }));
  std::string ambiente = teste::ler_arquivo(home / "ambiente");
  EXPECT_NE(ambiente.find("\nVANTORA_TESTE_HERDADO=sim\n"), std::string::npos) << ambiente;
  EXPECT_NE(ambiente.find(std::string("\nDISPLAY=") + std::getenv("DISPLAY") + "\n"),
            std::string::npos);

  std::set<int> descritores;
  std::error_code ec;
  auto pasta =
      "/proc/" + std::to_string(plataforma::SondaGtk::processo_janelas(plataforma)) + "/fd";
  for (auto& d : fs::directory_iterator(pasta, ec))
    descritores.insert(std::stoi(d.path().filename()));
  EXPECT_EQ(descritores, (std::set<int>{0, 1, 2, plataforma::FD_CANAL_JANELAS}));
}

}  // namespace
}  // namespace vantora
