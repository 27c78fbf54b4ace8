// The collector's status, error and ask lines, and the notices made from them.
#include "nucleo/mensagens.hpp"

#include <algorithm>

#include "ajuda.hpp"
#include "nucleo/avisos.hpp"
#include "nucleo/estado.hpp"
#include "nucleo/log.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Par = std::pair<std::string, std::string>;

// The notice that counts `n` sessions beyond those shown, as the application makes it.
Par mais(std::size_t n) {
  const Aviso a = aviso_de_mais(n);
  return Par(a.titulo, a.corpo);
}

class Mensagens : public teste::ComApp {
 protected:
  void linha(const std::string& l) { tratar_mensagem_do_coletor(*app, l, recusa); }
  void status(json campos) {
    campos["type"] = "status";
    linha(campos.dump());
  }
  Estado estado() { return ler_estado(*app); }
  template <class F>
  auto com_situacao(F f) {
    std::lock_guard t(app->shared.situacao_trava);
    return f(app->shared.situacao);
  }
  // The notifications shown once every notice handed to the desktop has been shown and the
  // pacing has heard so: a worker posts that to the main thread before it counts the notice as
  // shown, so nothing left to run there means the pacing took it (it counts the next second
  // from then, so a clock moved first would move that second too).
  std::vector<std::pair<std::string, std::string>> notificacoes() {
    EXPECT_TRUE(plataforma->esperar_ate(
        [&] { return app->avisos_coletor.entregues() && plataforma->drenar() == 0; }));
    std::lock_guard t(plataforma->trava);
    return plataforma->notificacoes;
  }
  // The notices wait for the second after the last one shown; each is shown before the next.
  void proximo_segundo() {
    (void)notificacoes();
    plataforma->avancar(1s);
    (void)notificacoes();
  }
  std::size_t eventos() {
    std::lock_guard t(plataforma->trava);
    return plataforma->eventos.size();
  }
  void app_json(const std::string& texto) {
    teste::escrever_arquivo(home / ".vantora/app.json", texto);
  }

  bool recusa = false;
};

TEST_F(Mensagens, CadaChaveDoStatusComValoresBonsEMalTipados) {
  struct Caso {
    json campos;
    std::function<void(const Estado&)> conferir;
  };
  const Caso casos[] = {
      {{{"connected", true}}, [](const Estado& e) { EXPECT_TRUE(e.conectado); }},
      {{{"connected", "true"}}, [](const Estado& e) { EXPECT_FALSE(e.conectado); }},
      {{{"connected", 1}}, [](const Estado& e) { EXPECT_FALSE(e.conectado); }},
      {{{"machine", "Mac"}}, [](const Estado& e) { EXPECT_EQ(e.maquina, "Mac"); }},
      {{{"machine", 5}}, [](const Estado& e) { EXPECT_FALSE(e.maquina); }},
      {{{"sessions", 3}}, [](const Estado& e) { EXPECT_EQ(e.sessoes, 3u); }},
      {{{"sessions", json::parse("18446744073709551615")}},
       [](const Estado& e) { EXPECT_EQ(e.sessoes, UINT64_MAX); }},
      {{{"sessions", json::parse("18446744073709551616")}},
       [](const Estado& e) { EXPECT_EQ(e.sessoes, 0u); }},
      {{{"sessions", json::parse("2.0")}}, [](const Estado& e) { EXPECT_EQ(e.sessoes, 0u); }},
      {{{"sessions", json::parse("1e2")}}, [](const Estado& e) { EXPECT_EQ(e.sessoes, 0u); }},
      {{{"sessions", -1}}, [](const Estado& e) { EXPECT_EQ(e.sessoes, 0u); }},
      {{{"sessions", "3"}}, [](const Estado& e) { EXPECT_EQ(e.sessoes, 0u); }},
      {{{"waiting", 2}, {"ready", 4}},
       [](const Estado& e) { EXPECT_EQ(std::pair(e.aprovacao, e.suaVez), std::pair(2ul, 4ul)); }},
      {{{"waiting", 2.5}, {"ready", true}},
       [](const Estado& e) { EXPECT_EQ(std::pair(e.aprovacao, e.suaVez), std::pair(0ul, 0ul)); }},
      {{{"machineId", "0123abcd"}}, [](const Estado& e) { EXPECT_EQ(e.maquinaId, "0123abcd"); }},
      {{{"machineId", json::array()}}, [](const Estado& e) { EXPECT_FALSE(e.maquinaId); }},
      {{{"hooks", {{"claude", true}}}},
       [](const Estado& e) {
         EXPECT_EQ(e.hooks, json({{"claude", true}}));
       }},
      {json::object(), [](const Estado& e) { EXPECT_TRUE(e.hooks.is_null()); }},
      {{{"need",
         {{{"id", "s1"}, {"title", "T"}, {"status", "ready"}},
          {{"id", ""}, {"status", "ready"}},
          {{"title", "sem id"}},
          5,
          {{"id", "s2"}, {"title", 7}}}}},
       [](const Estado& e) {
         EXPECT_EQ(e.pedem, (std::vector<SessaoPedindo>{{"s1", "T", "ready"}, {"s2", "", ""}}));
       }},
      {{{"need", "s1"}}, [](const Estado& e) { EXPECT_TRUE(e.pedem.empty()); }},
      {{{"usage", {1, 2}}},
       [](const Estado& e) {
         EXPECT_EQ(e.uso, json({1, 2}));
       }},
      {{{"costToday", 2}}, [](const Estado& e) { EXPECT_EQ(e.custoHoje, 2.0); }},
      {{{"costToday", -1.25}}, [](const Estado& e) { EXPECT_EQ(e.custoHoje, -1.25); }},
      {{{"costToday", "2"}}, [](const Estado& e) { EXPECT_FALSE(e.custoHoje); }},
      {{{"budget", {"a", 1, "b"}}},
       [](const Estado& e) {
         EXPECT_EQ(e.orcamento, (std::vector<std::string>{"a", "b"}));
       }},
      {{{"budget", "a"}}, [](const Estado& e) { EXPECT_TRUE(e.orcamento.empty()); }},
      {{{"approvals",
         {{{"id", "p1"},
           {"sessionId", "s"},
           {"tool", "Bash"},
           {"summary", "ls"},
           {"title", "T"},
           {"policy", "r"}},
          {{"id", "p2"}, {"policy", 3}},
          {{"id", ""}},
          {{"tool", "sem id"}},
          "p3"}}},
       [](const Estado& e) {
         EXPECT_EQ(e.pedidos, (std::vector<Pedido>{{"p1", "s", "Bash", "ls", "T", "r"},
                                                   {"p2", "", "", "", "", std::nullopt}}));
       }},
      {{{"away", "on"}}, [](const Estado& e) { EXPECT_EQ(e.modo, "on"); }},
      {{{"away", 3}}, [](const Estado& e) { EXPECT_EQ(e.modo, "auto"); }},
      {json::object(), [](const Estado& e) { EXPECT_EQ(e.modo, "auto"); }},
      {{{"folders", {"/a", false, "/b"}}},
       [](const Estado& e) {
         EXPECT_EQ(e.pastas, (std::vector<std::string>{"/a", "/b"}));
       }},
      {{{"links", {{{"id", "a"}, {"org", "Equipe"}, {"connected", true}}}}, {"connected", true}},
       [](const Estado& e) {
         EXPECT_EQ(e.predio, "Equipe");
         EXPECT_TRUE(e.predios.empty());
         EXPECT_TRUE(e.conectado);
       }},
      {{{"links",
         {{{"id", "a"},
           {"central", "https://a"},
           {"connected", false},
           {"machine", "M"},
           {"org", 1},
           {"folders", {"/x", 2}},
           {"error", "caiu"},
           {"away", "off"}},
          "estranho"}},
        {"connected", true}},
       [](const Estado& e) {
         EXPECT_FALSE(e.conectado);
         EXPECT_FALSE(e.predio);
         EXPECT_EQ(e.predios,
                   (std::vector<PredioEstado>{
                       {"a", "https://a", false, "M", std::nullopt, {"/x"}, "caiu", "off"},
                       {"", "", false, std::nullopt, std::nullopt, {}, std::nullopt, "auto"}}));
       }},
      {{{"links", {{{"id", "a"}, {"connected", true}}, {{"id", "b"}}}}},
       [](const Estado& e) { EXPECT_TRUE(e.conectado); }},
      {{{"links", json::array()}}, [](const Estado& e) { EXPECT_FALSE(e.predio); }},
      {{{"agents", "x"}}, [](const Estado& e) { EXPECT_EQ(e.agentes, "x"); }},
      {{{"python", false}}, [](const Estado& e) { EXPECT_EQ(e.python, false); }},
      {{{"python", "true"}}, [](const Estado& e) { EXPECT_FALSE(e.python); }},
      {{{"lastContact", 1700000000000}},
       [](const Estado& e) { EXPECT_EQ(e.ultimoContato, 1700000000000u); }},
      {{{"lastContact", 1.5}}, [](const Estado& e) { EXPECT_FALSE(e.ultimoContato); }},
      {{{"build", "b1"}, {"centralBuild", "c1"}},
       [](const Estado& e) {
         EXPECT_EQ(std::pair(e.build, e.buildCentral),
                   std::pair(std::optional<std::string>("b1"), std::optional<std::string>("c1")));
       }},
      {{{"build", 1}, {"centralBuild", nullptr}},
       [](const Estado& e) { EXPECT_FALSE(e.build || e.buildCentral); }},
      // A connected line clears the problem; the fields no line writes stay.
      {{{"connected", true}},
       [](const Estado& e) {
         EXPECT_FALSE(e.erro);
         EXPECT_FALSE(e.precisaEntrar);
         EXPECT_EQ(e.central, "https://c");
         EXPECT_TRUE(e.pausado);
         EXPECT_EQ(e.pausadoAte, "6:00");
         EXPECT_EQ(e.versaoNova, "0.2.0");
       }},
      {{{"connected", false}},
       [](const Estado& e) {
         EXPECT_EQ(e.erro, "antes");
         EXPECT_TRUE(e.precisaEntrar);
       }},
  };
  for (const auto& c : casos) {
    com_situacao([](Situacao& s) {
      Estado& e = s.estado;
      e = Estado{};
      e.central = "https://c";
      e.pausado = true;
      e.pausadoAte = "6:00";
      e.versaoNova = "0.2.0";
      e.erro = "antes";
      e.precisaEntrar = true;
      e.maquina = "velha";
      e.sessoes = 9;
      e.pedem = {{"velha", "", "ready"}};
      e.hooks = 1;
      return 0;
    });
    status(c.campos);
    SCOPED_TRACE(c.campos.dump());
    c.conferir(estado());
  }
}

TEST_F(Mensagens, PortaMudouComparaComOAppJson) {
  struct Caso {
    std::optional<std::string> app_json;
    json porta;
    std::optional<std::uint64_t> hook_port;
    bool mudou;
  } casos[] = {
      {R"({"central":"https://c","hookPort":"4747"})", 4848, 4848, true},
      {R"({"central":"https://c","hookPort":"4848"})", 4848, 4848, false},
      {R"({"central":"https://c"})", 4747, 4747, false},
      {R"({"central":"https://c","hookPort":"04848"})", 4848, 4848, true},
      {R"({"central":"https://c","hookPort":"4747"})", "4848", std::nullopt, false},
      {R"({"central":"https://c","hookPort":"4747"})", nullptr, std::nullopt, false},
      {std::nullopt, 4848, 4848, false},
      {"lixo", 4848, 4848, false},
  };
  for (const auto& c : casos) {
    if (c.app_json) {
      app_json(*c.app_json);
    } else {
      fs::remove(home / ".vantora/app.json");
    }
    json campos = json::object();
    if (!c.porta.is_null()) campos["hookPort"] = c.porta;
    status(campos);
    Estado e = estado();
    EXPECT_EQ(e.hookPort, c.hook_port) << c.app_json.value_or("-") << " " << c.porta;
    EXPECT_EQ(e.portaMudou, c.mudou) << c.app_json.value_or("-") << " " << c.porta;
  }
}

TEST_F(Mensagens, LinhasIgnoradasNaoMudamNemAtualizam) {
  for (const char* l :
       {"", "não é json", "[1,2]", "3", R"({"connected":true})", R"({"type":3,"connected":true})",
        R"({"type":"outro","connected":true})", R"({"type":"status","connected":true} lixo)",
        R"({"type":"error","message":"x","link":"aaaaaaaa"})"}) {
    linha(l);
  }
  EXPECT_EQ(eventos(), 0u);
  EXPECT_FALSE(estado().conectado);
  EXPECT_FALSE(estado().erro);
}

// Copying or printing a value nested 100,000 deep overflowed the reading thread's stack.
TEST_F(Mensagens, LinhaFundaDemaisEIgnoradaEAProximaMostra) {
  linha(R"({"type":"status","connected":true,"hooks":)" + std::string(100'000, '[') +
        std::string(100'000, ']') + "}");
  EXPECT_EQ(eventos(), 0u);
  EXPECT_FALSE(estado().conectado);
  status({{"connected", true}, {"machine", "m1"}});
  EXPECT_TRUE(estado().conectado);
  EXPECT_EQ(estado().maquina, "m1");
}

// A line near the 16 MiB cap with megabytes in one text: what reaches the status, the menu and
// the pages keeps LIMITE_TEXTO characters of it (cut between characters, never inside one), and
// an item whose id is that long is left out rather than kept under a cut id.
TEST_F(Mensagens, TextoEnormeChegaCortadoAoEstadoEAsPaginas) {
  const std::string enorme = "m" + std::string(1u << 20, 'x');
  const std::string acentos = [] {
    std::string t;
    for (int i = 0; i < 5000; ++i) t += "\u00e9";
    return t;
  }();
  const std::string cortado = enorme.substr(0, LIMITE_TEXTO - 1) + "\u2026";
  teste::abrir_janela_que_ouve(*plataforma);
  auto pedido = [](const std::string& id, const std::string& texto) {
    return json{
        {"id", id}, {"sessionId", "s"}, {"tool", texto}, {"summary", texto}, {"title", texto}};
  };
  status({{"connected", true},
          {"machine", enorme},
          {"build", acentos},
          {"folders", {enorme, "/curta"}},
          {"need",
           {{{"id", "s1"}, {"title", enorme}, {"status", "ready"}},
            {{"id", enorme}, {"title", "t"}, {"status", "waiting"}}}},
          {"approvals", {pedido("p1", enorme), pedido(enorme, "x")}},
          {"links",
           {{{"id", "aaaaaaaa"}, {"org", enorme}, {"machine", enorme}, {"error", enorme}},
            {{"id", "bbbbbbbb"}, {"org", "b"}}}}});
  Estado e = estado();
  EXPECT_EQ(e.maquina, cortado);
  std::string acentos_cortado;
  for (std::size_t i = 0; i < LIMITE_TEXTO - 1; ++i) acentos_cortado += "\u00e9";
  EXPECT_EQ(e.build, acentos_cortado + "\u2026");
  EXPECT_EQ(e.pastas, (std::vector<std::string>{cortado, "/curta"}));
  ASSERT_EQ(e.pedem.size(), 1u);
  EXPECT_EQ(e.pedem[0].titulo, cortado);
  ASSERT_EQ(e.pedidos.size(), 1u);
  EXPECT_EQ(e.pedidos[0].id, "p1");
  EXPECT_EQ(e.pedidos[0].ferramenta, cortado);
  EXPECT_EQ(e.pedidos[0].resumo, cortado);
  EXPECT_EQ(e.pedidos[0].titulo, cortado);
  ASSERT_EQ(e.predios.size(), 2u);
  EXPECT_EQ(e.predio, cortado);
  EXPECT_EQ(e.predios[0].predio, cortado);
  EXPECT_EQ(e.predios[0].maquina, cortado);
  EXPECT_EQ(e.predios[0].erro, cortado);

  linha(json{{"type", "error"}, {"message", enorme}}.dump());
  EXPECT_EQ(estado().erro, cortado);
  // What the pages were sent stays small too: every text above is at most a few KiB.
  std::lock_guard t(plataforma->trava);
  ASSERT_FALSE(plataforma->eventos.empty());
  for (const auto& [evento, corpo] : plataforma->eventos) EXPECT_LT(corpo.size(), 128u << 10);
}

TEST_F(Mensagens, LinhasDeErro) {
  status({{"connected", true}});
  linha(R"({"type":"error","message":"sem rede","code":"net"})");
  EXPECT_FALSE(estado().conectado);
  EXPECT_EQ(estado().erro, "sem rede");
  EXPECT_FALSE(recusa);

  linha(R"({"type":"error"})");
  EXPECT_FALSE(estado().erro);

  linha(R"({"type":"error","message":"x","code":"token","link":3})");
  EXPECT_TRUE(recusa);
  EXPECT_EQ(estado().erro,
            "A central recusou o token desta máquina (revogado?). Conecte de novo com um token "
            "novo.");
}

TEST_F(Mensagens, ConviteDoPainelGuardadoInteiroEAbreAsPastas) {
  const std::string convite =
      R"({"type":"ask","what":"adicionar-predio","folder":"/p","org":"Equipe","x":[1]})";
  linha(convite);
  EXPECT_EQ(com_situacao([](Situacao& s) { return s.convite_painel; }), json::parse(convite));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->janela_existe("configurar"); }));
  EXPECT_EQ(plataforma->janelas.at("configurar").endereco, "configurar.html#pastas");
  EXPECT_EQ(eventos(), 0u);

  // The page opened and read it (as its first read does).
  com_situacao([](Situacao& s) { return s.convite_painel.reset(); });

  // With the window open: the page hears of it first, then the tab is shown.
  linha(R"({"type":"ask","what":"outro"})");
  EXPECT_EQ(com_situacao([](Situacao& s) { return s.convite_painel; }),
            json({{"type", "ask"}, {"what", "outro"}}));
  auto lidas = [&] {
    std::lock_guard t(plataforma->trava);
    return std::count(plataforma->scripts.begin(), plataforma->scripts.end(),
                      Par("configurar", "pedidoPredio()"));
  };
  {
    std::lock_guard t(plataforma->trava);
    ASSERT_FALSE(plataforma->scripts.empty());
    EXPECT_EQ(plataforma->scripts.front(), Par("configurar", "pedidoPredio()"));
    EXPECT_EQ(plataforma->chamadas.back(), "focar_janela configurar");
  }

  // Newer ones before the page has read it take its place; the read on its way finds the newest.
  linha(R"({"type":"ask","what":"outro","n":2})");
  linha(R"({"type":"ask","what":"outro","n":3})");
  EXPECT_EQ(lidas(), 1);
  EXPECT_EQ(com_situacao([](Situacao& s) { return s.convite_painel; }),
            json({{"type", "ask"}, {"what", "outro"}, {"n", 3}}));
  // Once read, the next one is told to the page again.
  com_situacao([](Situacao& s) { return s.convite_painel.reset(); });
  linha(R"({"type":"ask","what":"outro","n":4})");
  EXPECT_EQ(lidas(), 2);
}

// The read asked of the configure page is on its way to that page only, and only for a while:
// once the window is another (its windows process ended with the read, and it opened again in
// a new one) or a second went by without the read, the page there is asked again; otherwise the
// newest invitation would wait in the app while the page stays on an older one.
TEST_F(Mensagens, ConviteDoPainelPedidoDeNovoAPaginaQueNaoOLeu) {
  linha(R"({"type":"ask","what":"outro","n":0})");
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->janela_existe("configurar"); }));
  com_situacao([](Situacao& s) { return s.convite_painel.reset(); });  // its first read
  auto lidas = [&] {
    std::lock_guard t(plataforma->trava);
    return std::count(plataforma->scripts.begin(), plataforma->scripts.end(),
                      Par("configurar", "pedidoPredio()"));
  };
  auto convite = [&](int n) {
    linha(R"({"type":"ask","what":"outro","n":)" + std::to_string(n) + "}");
  };
  convite(1);
  convite(2);
  EXPECT_EQ(lidas(), 1);

  // The windows process ends before the page reads it; the window opens in a new one.
  plataforma::ConfigJanela config = plataforma->janelas.at("configurar");
  plataforma->fechar_janelas();
  ASSERT_FALSE(plataforma->criar_janela(config));
  convite(3);
  EXPECT_EQ(lidas(), 2);
  convite(4);
  EXPECT_EQ(lidas(), 2);

  // The new page lets that read go too: a second later the next invitation asks again, once.
  plataforma->avancar(999ms);
  convite(5);
  EXPECT_EQ(lidas(), 2);
  plataforma->avancar(1ms);
  convite(6);
  convite(7);
  EXPECT_EQ(lidas(), 3);
  EXPECT_EQ(com_situacao([](Situacao& s) { return s.convite_painel; }),
            json({{"type", "ask"}, {"what", "outro"}, {"n", 7}}));
}

TEST_F(Mensagens, PrimeiraConexaoAbrePassosUmaVez) {
  app_json(R"({"central":"https://c","configurado":false})");
  status({{"connected", false}});
  status({{"connected", true}});
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->janela_existe("configurar"); }));
  EXPECT_EQ(plataforma->janelas.at("configurar").endereco, "configurar.html#passos");
  {
    std::lock_guard t(plataforma->trava);
    plataforma->janelas.clear();
  }
  status({{"connected", true}});
  status({{"connected", true}});
  std::this_thread::sleep_for(50ms);
  plataforma->drenar();
  EXPECT_FALSE(plataforma->janela_existe("configurar"));
}

TEST_F(Mensagens, ConfiguradoNaoAbrePassos) {
  app_json(R"({"central":"https://c","configurado":true})");
  status({{"connected", true}});
  EXPECT_FALSE(com_situacao([](Situacao& s) { return s.passos_aberto; }));
}

TEST_F(Mensagens, AvisosDeSessoesEPedidos) {
  auto sessoes = [](std::initializer_list<const char*> prontas) {
    json need = json::array();
    for (const char* id : prontas)
      need.push_back({{"id", id}, {"title", std::string("Sessão ") + id}, {"status", "ready"}});
    return need;
  };
  status({{"need", sessoes({"a", "b", "c"})}});
  status({{"need", sessoes({"a", "b", "c"})}});
  EXPECT_TRUE(notificacoes().empty());
  // A session that waits for an approval is not the user's turn.
  json need = sessoes({"a", "b", "c", "d"});
  need.push_back({{"id", "w"}, {"title", "Espera"}, {"status", "waiting"}});
  status({{"need", need}});
  EXPECT_EQ(notificacoes(), (std::vector<std::pair<std::string, std::string>>{
                                {"Sua vez",
                                 "“Sessão d” terminou e espera você. Abra pelo menu "
                                 "do Vantora."}}));
  proximo_segundo();
  EXPECT_EQ(notificacoes().size(), 1u);

  // Five new notices: the first at once, the rest counted in one at the second's end.
  status({{"need", sessoes({"e", "f", "g", "h", "i"})}});
  auto n = notificacoes();
  ASSERT_EQ(n.size(), 2u);
  EXPECT_EQ(n[1].second, "“Sessão e” terminou e espera você. Abra pelo menu do Vantora.");
  proximo_segundo();
  n = notificacoes();
  ASSERT_EQ(n.size(), 3u);
  // The words a person reads, once; the other tests take them from `mais`.
  EXPECT_EQ(n[2], Par("Vantora", "E mais 4 sessões pedem você. Veja no menu."));
  proximo_segundo();

  // A request is notified only while away is "on", and only when it is new.
  json pedido = {{"id", "p1"}, {"tool", "Bash"}, {"summary", "ls"}, {"title", "Refatorar"}};
  json outro = {{"id", "p0"}, {"tool", "Bash"}, {"title", "Auto"}};
  status({{"away", "auto"}, {"approvals", {outro}}});
  status({{"away", "off"}, {"approvals", {pedido}}});
  status({{"away", "on"}, {"approvals", {pedido}}});
  proximo_segundo();
  EXPECT_EQ(notificacoes().size(), 3u);
  json longo = {{"id", "p2"},
                {"tool", "Edit"},
                {"summary", std::string(81, 's')},
                {"title", std::string(51, 't')}};
  json sem_resumo = {{"id", "p3"}, {"tool", "Read"}, {"title", "T"}};
  status({{"away", "on"}, {"approvals", {pedido, longo, sem_resumo}}});
  proximo_segundo();
  n = notificacoes();
  ASSERT_EQ(n.size(), 5u);
  EXPECT_EQ(n[3],
            Par("Pedido de permissão", std::string(49, 't') + "… · Edit: " + std::string(79, 's') +
                                           "…. Aprove ou negue pelo menu do Vantora."));
  // The one notice that waited alone is shown as it is.
  EXPECT_EQ(n[4].second, "T · Read. Aprove ou negue pelo menu do Vantora.");

  // Notices switched off: nothing is shown.
  teste::escrever_arquivo(home / ".vantora/avisos-desligados", "");
  proximo_segundo();
  status({{"need", sessoes({"z"})}});
  EXPECT_EQ(notificacoes().size(), 5u);
}

// At most one notice a second: of one line's new notices the first shows at once, and the rest
// at the second's end, one left alone as it is, more counted in one (a line's fourth and later
// are already counted in one, which adds its count).
TEST_F(Mensagens, AvisosNovosDeUmaLinhaUmPorSegundo) {
  auto sua_vez = [](const std::string& id) {
    return Par("Sua vez", "“Sessão " + id + "” terminou e espera você. Abra pelo menu do Vantora.");
  };
  status({{"need", json::array()}});
  struct Caso {
    std::vector<std::string> prontas;
    std::vector<Par> ja, no_fim_do_segundo;
  } casos[] = {
      {{"a"}, {sua_vez("a")}, {}},
      {{"b", "c"}, {sua_vez("b")}, {sua_vez("c")}},
      {{"d", "e", "f"}, {sua_vez("d")}, {mais(2)}},
      {{"g", "h", "i", "j"}, {sua_vez("g")}, {mais(3)}},
      {{"k", "l", "m", "n", "o", "p"}, {sua_vez("k")}, {mais(5)}},
  };
  for (const auto& c : casos) {
    json need = json::array();
    for (const auto& id : c.prontas)
      need.push_back({{"id", id}, {"title", "Sessão " + id}, {"status", "ready"}});
    auto novas = [&, antes = notificacoes().size()] {
      auto n = notificacoes();
      return std::vector<Par>(n.begin() + static_cast<std::ptrdiff_t>(antes), n.end());
    };
    status({{"need", need}});
    EXPECT_EQ(novas(), c.ja) << c.prontas.size() << " novas";
    proximo_segundo();
    auto todas = c.ja;
    todas.insert(todas.end(), c.no_fim_do_segundo.begin(), c.no_fim_do_segundo.end());
    EXPECT_EQ(novas(), todas) << c.prontas.size() << " novas";
    proximo_segundo();
  }
}

// Of one line's new notices (sessions and requests alike) three are each made as they are; from
// four on the first two are, and one counts the rest, as the pacing counts those it joins.
TEST(AvisosDaLinha, TresComoSaoDeQuatroEmDianteUmContaOsOutros) {
  auto sua_vez = [](const std::string& id) {
    return Par("Sua vez", "“Sessão " + id + "” terminou e espera você. Abra pelo menu do Vantora.");
  };
  const Par pedido("Pedido de permissão",
                   "Refatorar · Bash: ls. Aprove ou negue pelo menu do Vantora.");
  struct Caso {
    std::vector<std::string> prontas;
    bool com_pedido;
    std::vector<Par> esperados;
  };
  const std::vector<Caso> casos = {
      {{"a"}, false, {sua_vez("a")}},
      {{"a", "b", "c"}, false, {sua_vez("a"), sua_vez("b"), sua_vez("c")}},
      {{"a", "b"}, true, {sua_vez("a"), sua_vez("b"), pedido}},
      {{"a", "b", "c", "d"}, false, {sua_vez("a"), sua_vez("b"), mais(2)}},
      {{"a", "b", "c"}, true, {sua_vez("a"), sua_vez("b"), mais(2)}},
      {{"a", "b", "c", "d", "e", "f", "g"}, false, {sua_vez("a"), sua_vez("b"), mais(5)}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::to_string(c.prontas.size()) + (c.com_pedido ? " e um pedido" : ""));
    Situacao s;
    s.avisos_prontos = true;  // a line came before, with none of these
    s.estado.modo = "on";
    for (const auto& id : c.prontas) s.estado.pedem.push_back({id, "Sessão " + id, "ready"});
    if (c.com_pedido) s.estado.pedidos.push_back({"p1", "s", "Bash", "ls", "Refatorar", {}});
    std::vector<Aviso> avisos;
    avisos_da_linha(s, avisos);
    std::vector<Par> feitos;
    std::size_t contados = 0;
    for (const auto& a : avisos) {
      feitos.emplace_back(a.titulo, a.corpo);
      contados += a.pedem;
    }
    EXPECT_EQ(feitos, c.esperados);
    EXPECT_EQ(contados, c.prontas.size() + (c.com_pedido ? 1 : 0));
    // The same line again is nothing new.
    avisos.clear();
    avisos_da_linha(s, avisos);
    EXPECT_TRUE(avisos.empty());
  }
}

TEST_F(Mensagens, SemContatoAvisaUmaVezPorQuedaDepoisDe300s) {
  auto sem_contato = [&] {
    std::size_t n = 0;
    for (const auto& [t, c] : notificacoes()) n += t == "Vantora sem conexão";
    return n;
  };
  linha(R"({"type":"error","message":"sem rede"})");
  plataforma->avancar(299s);
  status({{"connected", false}});
  EXPECT_EQ(sem_contato(), 0u);
  plataforma->avancar(1s);
  linha(R"({"type":"error","message":")" + std::string(91, 'e') + R"("})");
  ASSERT_EQ(sem_contato(), 1u);
  EXPECT_EQ(notificacoes().back().second,
            "O coletor está sem contato com a central há 5 minutos: " + std::string(89, 'e') +
                "…. As sessões desta máquina não aparecem no painel.");
  plataforma->avancar(600s);
  status({{"connected", false}});
  EXPECT_EQ(sem_contato(), 1u);

  // The connection comes back and is lost again: a new outage, a new notice (no error now).
  status({{"connected", true}});
  status({{"connected", false}});
  plataforma->avancar(300s);
  status({{"connected", false}});
  ASSERT_EQ(sem_contato(), 2u);
  EXPECT_EQ(notificacoes().back().second,
            "O coletor está sem contato com a central há 5 minutos. As sessões desta máquina não "
            "aparecem no painel.");

  // A timed pause, the quit flag or a refused token stop the clock.
  com_situacao([&](Situacao& s) { return s.token_recusado = true; });
  status({{"connected", false}});
  EXPECT_FALSE(com_situacao([](Situacao& s) { return s.sem_contato_desde.has_value(); }));
}

// A collector that reports new ready sessions on every line: the desktop gets at most one notice
// a second, and the ones joined say how many they stand for, so none is lost. The lines come
// from another thread, as from the supervisor.
TEST_F(Mensagens, EnxurradaDeSessoesProntasUmAvisoPorSegundo) {
  json need = json::array();
  auto linha_com_mais_uma = [&] {
    auto id = std::to_string(need.size());
    need.push_back({{"id", id}, {"title", "Sessão " + id}, {"status", "ready"}});
    return json{{"type", "status"}, {"need", need}}.dump();
  };
  auto contadas = [](const std::vector<Par>& n) {
    std::size_t total = 0;
    for (const auto& [titulo, corpo] : n) {
      if (titulo == "Sua vez") {
        ++total;
      } else {
        EXPECT_EQ(titulo, "Vantora");
        total += std::stoul(corpo.substr(corpo.find("mais ") + 5));
      }
    }
    return total;
  };
  status({{"need", json::array()}});
  std::thread coletor([&] {
    for (int i = 0; i < 50; ++i) tratar_mensagem_do_coletor(*app, linha_com_mais_uma(), recusa);
  });
  coletor.join();
  EXPECT_EQ(notificacoes(), (std::vector<Par>{{"Sua vez",
                                               "“Sessão 0” terminou e espera você. "
                                               "Abra pelo menu do Vantora."}}));
  plataforma->avancar(999ms);
  plataforma->drenar();
  EXPECT_EQ(notificacoes().size(), 1u);
  plataforma->avancar(1ms);
  plataforma->drenar();
  EXPECT_EQ(notificacoes().back(), mais(49));
  EXPECT_EQ(notificacoes().size(), 2u);

  // A steady flood, ten lines a second for five seconds: one notice a second, all counted.
  std::vector<plataforma::Instante> quando;
  for (int i = 0; i < 50; ++i) {
    plataforma->avancar(100ms);
    linha(linha_com_mais_uma());
    plataforma->drenar();
    if (notificacoes().size() > 2 + quando.size()) quando.push_back(plataforma->agora());
  }
  for (int i = 0; i < 3; ++i) proximo_segundo();
  auto n = notificacoes();
  EXPECT_EQ(contadas(n), 100u);
  EXPECT_LE(n.size(), 2u + 6u);
  for (std::size_t i = 1; i < quando.size(); ++i) EXPECT_GE(quando[i] - quando[i - 1], 1s);
}

// The loss-of-contact notice never joins the sessions' count; it waits for a second of its own.
TEST_F(Mensagens, SemContatoNaoSeJuntaAsSessoes) {
  auto pronta = [](const char* id) {
    return json{{"id", id}, {"title", std::string("Sessão ") + id}, {"status", "ready"}};
  };
  status({{"need", json::array()}});
  plataforma->avancar(299s + 500ms);
  status({{"need", {pronta("a")}}});
  plataforma->avancar(500ms);
  status({{"need", {pronta("a"), pronta("b")}}});
  status({{"need", {pronta("a"), pronta("b"), pronta("c")}}});
  auto n = notificacoes();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0].first, "Sua vez");
  for (int i = 0; i < 3; ++i) proximo_segundo();
  n = notificacoes();
  ASSERT_EQ(n.size(), 3u);
  EXPECT_EQ(n[1], mais(2));
  EXPECT_EQ(n[2].first, "Vantora sem conexão");
}

// An id is counted in characters, like every text: one of exactly LIMITE_TEXTO characters is kept
// whole, in any script; one more and its item is left out.
TEST_F(Mensagens, IdAteOLimiteEmCaracteres) {
  auto repetido = [](const std::string& c, std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) t += c;
    return t;
  };
  struct Caso {
    std::string id;
    bool fica;
  } casos[] = {
      {repetido("a", LIMITE_TEXTO), true},
      {repetido("a", LIMITE_TEXTO + 1), false},
      {repetido("\u00e9", LIMITE_TEXTO), true},
      {repetido("\u00e9", LIMITE_TEXTO + 1), false},
      {repetido("\u20ac", LIMITE_TEXTO), true},
      {repetido("\U0001F600", LIMITE_TEXTO), true},
      {repetido("\U0001F600", LIMITE_TEXTO + 1), false},
      {repetido("\u00e9", 2100), true},
  };
  for (const auto& c : casos) {
    status({{"need", {{{"id", c.id}, {"title", "t"}, {"status", "ready"}}}},
            {"approvals", {{{"id", c.id}, {"tool", "Bash"}}}}});
    Estado e = estado();
    SCOPED_TRACE(std::to_string(c.id.size()) + " bytes");
    ASSERT_EQ(e.pedem.size(), c.fica ? 1u : 0u);
    ASSERT_EQ(e.pedidos.size(), c.fica ? 1u : 0u);
    if (c.fica) {
      EXPECT_EQ(e.pedem[0].id, c.id);
      EXPECT_EQ(e.pedidos[0].id, c.id);
    }
  }
}

// The values kept as the collector wrote them are sized as the line is read: one whose JSON form
// passes LIMITE_VALOR_LIVRE is read as null, with a log line that names the key but not the
// value, and the rest of the line still applies.
TEST_F(Mensagens, ValorLivreGrandeDemaisViraNulo) {
  const std::size_t L = LIMITE_VALOR_LIVRE;
  // {"x":"…"} with the string's length chosen to make the whole exactly `n` bytes long.
  auto objeto_de = [](std::size_t n) { return json{{"x", std::string(n - 8, 'v')}}; };
  auto aninhado = [] {
    json v = std::string(4u << 20, 'n');
    for (int i = 0; i < 20; ++i) v = json{{"k", json::array({1, std::move(v)})}};
    return v;
  };
  auto muitos_medios = [] {
    json v = json::object();
    for (char c = 'a'; c < 'a' + 20; ++c) v[std::string(1, c)] = std::string(4000, 'm');
    return v;
  };
  auto muitos_pequenos = [] {
    json v = json::array();
    for (int i = 0; i < 40000; ++i) v.push_back(0);
    return v;
  };
  struct Caso {
    std::string nome;
    json valor;
    bool fica;
  } casos[] = {
      {"no limite", objeto_de(L), true},
      {"um byte a mais", objeto_de(L + 1), false},
      // Megabytes, not the 15 MiB of a real flood: the sanitizer build reads them too slowly.
      {"texto de 4 MiB", std::string(4u << 20, 't'), false},
      {"aninhado", aninhado(), false},
      {"muitos médios", muitos_medios(), false},
      {"nome de chave enorme", json{{std::string(L, 'c'), 1}}, false},
      {"muitos itens pequenos", muitos_pequenos(), false},
      // Written escaped, 2,000 control characters take six times their bytes.
      {"escapes", std::string(L / 2, '\x01'), false},
      {"escapes no limite", std::string((L - 2) / 6, '\x01'), true},
  };
  for (const char* chave : {"hooks", "usage", "agents"}) {
    for (const auto& c : casos) {
      SCOPED_TRACE(std::string(chave) + ": " + c.nome);
      fs::remove(arquivo_log());
      status({{"connected", true}, {"machine", "m"}, {chave, c.valor}});
      Estado e = estado();
      const Json& lido = std::string(chave) == "hooks"   ? e.hooks
                         : std::string(chave) == "usage" ? e.uso
                                                         : e.agentes;
      // Compared without printing: the values are up to megabytes long.
      EXPECT_TRUE(c.fica ? lido == c.valor : lido.is_null());
      EXPECT_LE(escrever_json(lido).size(), L);
      EXPECT_TRUE(e.conectado);
      EXPECT_EQ(e.maquina, "m");
      std::string log = fs::exists(arquivo_log()) ? teste::ler_arquivo(arquivo_log()) : "";
      if (c.fica) {
        EXPECT_EQ(log, "");
      } else {
        EXPECT_NE(log.find(std::string("\"") + chave + "\""), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_LT(log.size(), 200u);
      }
    }
  }
}

// The dashboard's invitation is kept whole for the configure page, so it is sized as it arrives:
// one past LIMITE_VALOR_LIVRE is dropped with a log line and opens nothing.
TEST_F(Mensagens, ConviteDoPainelGrandeDemaisEDescartado) {
  json convite = {{"type", "ask"}, {"what", "adicionar-predio"}, {"org", "Equipe"}, {"folder", ""}};
  const std::size_t resto = LIMITE_VALOR_LIVRE - convite.dump().size();
  convite["folder"] = std::string(resto + 1, 'p');
  linha(convite.dump());
  EXPECT_FALSE(com_situacao([](Situacao& s) { return s.convite_painel.has_value(); }));
  EXPECT_NE(teste::ler_arquivo(arquivo_log()).find("convite do painel"), std::string::npos);
  plataforma->drenar();
  EXPECT_FALSE(plataforma->janela_existe("configurar"));

  convite["folder"] = std::string(resto, 'p');
  ASSERT_EQ(convite.dump().size(), LIMITE_VALOR_LIVRE);
  linha(convite.dump());
  EXPECT_EQ(com_situacao([](Situacao& s) { return s.convite_painel; }), convite);
}

// The lists of a status line keep LIMITE_ITENS items each and LIMITE_LISTAS bytes of text in all:
// a line of a great many small items, or of many long ones, leaves a status of a bounded size, and
// the items kept are the first ones, with one log line per list cut.
TEST_F(Mensagens, ListasLongasDemaisGuardamOsPrimeirosItens) {
  auto itens = [](std::size_t n, const std::function<json(std::size_t)>& item) {
    json a = json::array();
    for (std::size_t i = 0; i < n; ++i) a.push_back(item(i));
    return a;
  };
  auto sessao = [](std::size_t i) {
    return json{{"id", std::to_string(i)}, {"status", "waiting"}};
  };
  auto pedido = [](std::size_t i) { return json{{"id", std::to_string(i)}}; };
  auto pasta = [](std::size_t i) { return std::to_string(i); };
  auto ligacao = [](std::size_t i) { return json{{"id", std::to_string(i)}}; };
  auto tamanhos = [](const Estado& e) {
    return std::vector<std::size_t>{e.pedem.size(), e.pedidos.size(), e.pastas.size(),
                                    e.orcamento.size(), e.predios.size()};
  };
  struct Caso {
    std::string nome;
    json campos;
    std::vector<std::size_t> guardados;  // need, approvals, folders, budget, links
    std::vector<std::string> cortadas;
  } casos[] = {
      {"no limite",
       {{"need", itens(100, sessao)},
        {"approvals", itens(100, pedido)},
        {"folders", itens(100, pasta)},
        {"budget", itens(100, pasta)},
        {"links", itens(100, ligacao)}},
       {100, 100, 100, 100, 100},
       {}},
      {"um item a mais",
       {{"need", itens(101, sessao)},
        {"approvals", itens(101, pedido)},
        {"folders", itens(101, pasta)},
        {"budget", itens(101, pasta)},
        {"links", itens(101, ligacao)}},
       {100, 100, 100, 100, 100},
       {"need", "approvals", "folders", "budget", "links"}},
      // Some 7 MB of line: the sanitizer build makes a million items too slow to build.
      {"duzentos mil itens pequenos",
       {{"need", itens(200'000, sessao)}},
       {100, 0, 0, 0, 0},
       {"need"}},
      // 70 sessions of about 4 KiB: 64 fit in 256 KiB, the 65th does not; short folders still fit.
      {"itens longos",
       {{"need", itens(70,
                       [](std::size_t i) {
                         return json{{"id", std::to_string(i)}, {"title", std::string(4000, 't')}};
                       })},
        {"folders", itens(3, pasta)}},
       {64, 0, 3, 0, 0},
       {"need"}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove(arquivo_log());
    status(c.campos);
    Estado e = estado();
    EXPECT_EQ(tamanhos(e), c.guardados);
    if (!e.pedem.empty()) {
      EXPECT_EQ(e.pedem.front().id, "0");
    }
    std::string log = fs::exists(arquivo_log()) ? teste::ler_arquivo(arquivo_log()) : "";
    EXPECT_EQ(static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')), c.cortadas.size())
        << log;
    for (const auto& chave : c.cortadas) {
      EXPECT_NE(log.find("\"" + chave + "\""), std::string::npos) << chave;
    }
  }
}

// The largest status one line can leave, every list and value at its bounds and every text at
// LIMITE_TEXTO characters (in a line under the 16 MiB cap): each snapshot stays under a MiB.
TEST_F(Mensagens, OMaiorStatusDeUmaLinhaTemTamanhoLimitado) {
  const std::string longo(LIMITE_TEXTO + 10, 'x');
  auto lista = [&](const json& item, std::size_t n = LIMITE_ITENS + 20) {
    return json(std::vector<json>(n, item));
  };
  json ligacao = {
      {"id", longo},    {"central", longo}, {"machine", longo},           {"org", longo},
      {"error", longo}, {"away", longo},    {"folders", lista(longo, 10)}};
  json livre = json{{"x", std::string(LIMITE_VALOR_LIVRE - 8, 'v')}};
  status({{"machine", longo},
          {"machineId", longo},
          {"build", longo},
          {"centralBuild", longo},
          {"away", longo},
          {"hooks", livre},
          {"usage", livre},
          {"agents", livre},
          {"need", lista({{"id", std::string(LIMITE_TEXTO, 'i')}, {"title", longo}})},
          {"approvals", lista({{"id", std::string(LIMITE_TEXTO, 'i')},
                               {"tool", longo},
                               {"summary", longo},
                               {"title", longo},
                               {"sessionId", longo},
                               {"policy", longo}})},
          {"folders", lista(longo)},
          {"budget", lista(longo)},
          {"links", lista(ligacao)}});
  const auto tamanho = serializar_estado(estado()).size();
  EXPECT_GT(tamanho, LIMITE_LISTAS);
  EXPECT_LT(tamanho, LIMITE_LISTAS + 3 * LIMITE_VALOR_LIVRE + 64 * 1024);
}

// A notification server that takes its time: the next notice waits for the last to be shown (up
// to a time out), so they keep their order and a stuck server holds one at a time.
class PlataformaQueDemoraAMostrar : public plataforma::PlataformaTeste {
 public:
  Falha notificar(const std::string& titulo, const std::string& corpo) override {
    {
      std::unique_lock t(trava_demora_);
      cv_.wait(t, [&] { return solto_; });
    }
    return PlataformaTeste::notificar(titulo, corpo);
  }
  void soltar() {
    {
      std::lock_guard t(trava_demora_);
      solto_ = true;
    }
    cv_.notify_all();
  }
  std::size_t tarefas() {
    std::lock_guard t(trava);
    return inicios_de_thread.size();
  }

 private:
  std::mutex trava_demora_;
  std::condition_variable cv_;
  bool solto_ = false;
};

// The notices with a desktop that takes its time, handed over by one worker. Named as the class
// it tests, so the tests keep their names.
class AvisosDoColetor : public ::testing::Test {
 protected:
  // With the first notice shown and the pacing told so, the next goes to the desktop a second
  // later, and not a millisecond sooner.
  void proximo_um_segundo_depois() {
    p.avancar(999ms);
    p.drenar();
    EXPECT_EQ(p.tarefas(), 1u);
    p.avancar(1ms);
    ASSERT_TRUE(p.esperar_ate([&] { return avisos.entregues() && p.tarefas() == 2; }));
  }

  teste::HomeTemporaria home;
  PlataformaQueDemoraAMostrar p;
  Trabalhadores trabalhadores{
      "avisos", 1, 16, [this](std::function<void()> f) { return p.iniciar_thread(std::move(f)); }};
  vantora::AvisosDoColetor avisos{p, trabalhadores};
};

TEST_F(AvisosDoColetor, OProximoEsperaODesktopMostrarOAnterior) {
  avisos.por({{"A", "a", 1}});
  avisos.por({{"B", "b", 1}});
  avisos.por({{"C", "c", 1}});
  p.avancar(5s);
  p.drenar();
  EXPECT_EQ(p.tarefas(), 1u);  // only A was handed to the desktop
  p.soltar();
  // Shown, and the pacing heard so (the worker posted it before it counted A as shown).
  ASSERT_TRUE(p.esperar_ate([&] { return avisos.entregues() && p.drenar() == 0; }));
  // The second counts from when the desktop took A, not from when A was handed over: five
  // seconds ago.
  ASSERT_NO_FATAL_FAILURE(proximo_um_segundo_depois());
  ASSERT_TRUE(p.esperar_ate([&] { return avisos.entregues(); }));
  EXPECT_EQ(p.notificacoes, (std::vector<Par>{{"A", "a"}, mais(2)}));
  p.encerrar();
}

// A server stopped for minutes: no other notice goes to it meanwhile (it would show them all at
// once when it goes on), those that come join into one, and that one goes a second after the
// server took the first.
TEST_F(AvisosDoColetor, ServidorParadoPorMinutosRecebeUmSoDepoisDeVoltar) {
  avisos.por({{"A", "a", 1}});
  for (int i = 0; i < 10; ++i) {
    p.avancar(30s);
    avisos.por({{"B", "b", 1}});
    p.drenar();
  }
  EXPECT_EQ(p.tarefas(), 1u);  // only A, after five minutes
  p.soltar();
  // Shown, and the pacing heard so before the clock moves on (else it would count the second
  // from a later time).
  ASSERT_TRUE(p.esperar_ate([&] { return avisos.entregues() && p.drenar() == 0; }));
  EXPECT_EQ(p.notificacoes, (std::vector<Par>{{"A", "a"}}));
  ASSERT_NO_FATAL_FAILURE(proximo_um_segundo_depois());
  p.avancar(1h);
  p.drenar();
  ASSERT_TRUE(p.esperar_ate([&] { return avisos.entregues(); }));
  EXPECT_EQ(p.tarefas(), 2u);
  EXPECT_EQ(p.notificacoes, (std::vector<Par>{{"A", "a"}, mais(10)}));
  p.encerrar();
}

}  // namespace
}  // namespace vantora
