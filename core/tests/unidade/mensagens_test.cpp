// The collector's status, error and ask lines, and the notices made from them.
#include "nucleo/mensagens.hpp"

#include <algorithm>

#include "ajuda.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using Par = std::pair<std::string, std::string>;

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
  std::vector<std::pair<std::string, std::string>> notificacoes() {
    std::lock_guard t(plataforma->trava);
    return plataforma->notificacoes;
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

TEST_F(Mensagens, PedidoDoPainelGuardadoInteiroEAbreAsPastas) {
  const std::string pedido =
      R"({"type":"ask","what":"adicionar-predio","folder":"/p","org":"Equipe","x":[1]})";
  linha(pedido);
  EXPECT_EQ(com_situacao([](Situacao& s) { return s.pedido_painel; }), json::parse(pedido));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return plataforma->janela_existe("configurar"); }));
  EXPECT_EQ(plataforma->janelas.at("configurar").endereco, "configurar.html#pastas");
  EXPECT_EQ(eventos(), 0u);

  // The page opened and read it (as its first read does).
  com_situacao([](Situacao& s) { return s.pedido_painel.reset(); });

  // With the window open: the page hears of it first, then the tab is shown.
  linha(R"({"type":"ask","what":"outro"})");
  EXPECT_EQ(com_situacao([](Situacao& s) { return s.pedido_painel; }),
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
  EXPECT_EQ(com_situacao([](Situacao& s) { return s.pedido_painel; }),
            json({{"type", "ask"}, {"what", "outro"}, {"n", 3}}));
  // Once read, the next one is told to the page again.
  com_situacao([](Situacao& s) { return s.pedido_painel.reset(); });
  linha(R"({"type":"ask","what":"outro","n":4})");
  EXPECT_EQ(lidas(), 2);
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
  status({{"need", sessoes({"a", "b", "c", "d"})}});
  EXPECT_EQ(notificacoes(), (std::vector<std::pair<std::string, std::string>>{
                                {"Sua vez",
                                 "“Sessão d” terminou e espera você. Abra pelo menu "
                                 "do Vantora."}}));

  // Five new notices collapse to two and a count of the rest.
  status({{"need", sessoes({"e", "f", "g", "h", "i"})}});
  auto n = notificacoes();
  ASSERT_EQ(n.size(), 4u);
  EXPECT_EQ(n[1].second, "“Sessão e” terminou e espera você. Abra pelo menu do Vantora.");
  EXPECT_EQ(n[2].second, "“Sessão f” terminou e espera você. Abra pelo menu do Vantora.");
  EXPECT_EQ(n[3], Par("Vantora", "E mais 3 sessões pedem você. Veja no menu."));

  // A request is notified only while away is "on", and only when it is new.
  json pedido = {{"id", "p1"}, {"tool", "Bash"}, {"summary", "ls"}, {"title", "Refatorar"}};
  status({{"away", "off"}, {"approvals", {pedido}}});
  status({{"away", "on"}, {"approvals", {pedido}}});
  EXPECT_EQ(notificacoes().size(), 4u);
  json longo = {{"id", "p2"},
                {"tool", "Edit"},
                {"summary", std::string(81, 's')},
                {"title", std::string(51, 't')}};
  json sem_resumo = {{"id", "p3"}, {"tool", "Read"}, {"title", "T"}};
  status({{"away", "on"}, {"approvals", {pedido, longo, sem_resumo}}});
  n = notificacoes();
  ASSERT_EQ(n.size(), 6u);
  EXPECT_EQ(n[4],
            Par("Pedido de permissão", std::string(49, 't') + "… · Edit: " + std::string(79, 's') +
                                           "…. Aprove ou negue pelo menu do Vantora."));
  EXPECT_EQ(n[5].second, "T · Read. Aprove ou negue pelo menu do Vantora.");

  // Notices switched off: nothing is shown.
  teste::escrever_arquivo(home / ".vantora/avisos-desligados", "");
  status({{"need", sessoes({"z"})}});
  EXPECT_EQ(notificacoes().size(), 6u);
}

// Three new notices in one line still show one by one; four are the first that fold.
TEST_F(Mensagens, TresAvisosNovosAparecemTodosQuatroSeJuntam) {
  auto sua_vez = [](const std::string& id) {
    return Par("Sua vez", "“Sessão " + id + "” terminou e espera você. Abra pelo menu do Vantora.");
  };
  status({{"need", json::array()}});
  struct Caso {
    std::vector<std::string> prontas;
    std::vector<Par> avisos;
  } casos[] = {
      {{"a", "b", "c"}, {sua_vez("a"), sua_vez("b"), sua_vez("c")}},
      {{"d", "e", "f", "g"},
       {sua_vez("d"), sua_vez("e"), Par("Vantora", "E mais 2 sessões pedem você. Veja no menu.")}},
  };
  for (const auto& c : casos) {
    json need = json::array();
    for (const auto& id : c.prontas)
      need.push_back({{"id", id}, {"title", "Sessão " + id}, {"status", "ready"}});
    auto antes = notificacoes().size();
    status({{"need", need}});
    auto n = notificacoes();
    EXPECT_EQ(std::vector<Par>(n.begin() + static_cast<std::ptrdiff_t>(antes), n.end()), c.avisos)
        << c.prontas.size() << " novas";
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

}  // namespace
}  // namespace vantora
