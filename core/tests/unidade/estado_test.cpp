/*
 * Checks how the state struct becomes JSON text and how a copy is taken from the app's shared
 * state. The serialization tests compare exact text or look for exact substrings, so key order,
 * escaping and null handling are all pinned down. The last test changes the shared state under its
 * lock and checks that a copy taken earlier with ler_estado keeps its values.
 */
#include <cmath>
#include <limits>

#include "ajuda.hpp"
#include "nucleo/estado.hpp"

namespace vantora {
namespace {

// The default state is compared as one whole string, so adding, removing or reordering any of the
// 29 keys in serializar_estado breaks this test.
TEST(Estado, PadraoSerializaAs29ChavesNaOrdem) {
  EXPECT_EQ(serializar_estado(Estado{}),
            R"({"conectado":false,"central":"","maquina":null,"sessoes":0,"aprovacao":0,)"
            R"("suaVez":0,"erro":null,"pausado":false,"pausadoAte":null,"precisaEntrar":false,)"
            R"("maquinaId":null,"pedem":[],"hooks":null,"hookPort":null,"portaMudou":false,)"
            R"("uso":null,"custoHoje":null,"orcamento":[],"pedidos":[],"modo":"","pastas":[],)"
            R"("predios":[],"predio":null,"versaoNova":null,"agentes":null,"python":null,)"
            R"("ultimoContato":null,"build":null,"buildCentral":null})");
}

TEST(Estado, CustoHojeNaoFinitoViraNulo) {
  struct Caso {
    std::optional<double> valor;
    const char* esperado;
  };
  // NaN and both infinities have no JSON form, so each must come out as null, the same as an empty
  // optional.
  const Caso casos[] = {
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nullopt, "null"},
  };
  for (const auto& c : casos) {
    Estado e;
    e.custoHoje = c.valor;
    auto j = nlohmann::json::parse(serializar_estado(e));
    EXPECT_EQ(j["custoHoje"].dump(), c.esperado);
  }
  // Values such as 0.1 and 1e-7 are not exact in binary, so comparing the parsed double for
  // equality requires the number to be printed with enough digits to round-trip.
  for (double v : {0.0, 12.5, 0.1, 1e-7, 234.567}) {
    Estado e;
    e.custoHoje = v;
    auto j = nlohmann::json::parse(serializar_estado(e));
    ASSERT_TRUE(j["custoHoje"].is_number());
    EXPECT_EQ(j["custoHoje"].get<double>(), v);
  }
}

TEST(Estado, TextosEscapadosEAcentosEmUtf8) {
  Estado e;
  e.erro = "aspas \" barra \\ linha\nfim \x01";
  e.maquina = "máquina ação";
  auto s = serializar_estado(e);
  EXPECT_NE(s.find(R"("erro":"aspas \" barra \\ linha\nfim \u0001")"), std::string::npos) << s;
  EXPECT_NE(s.find(R"("maquina":"máquina ação")"), std::string::npos) << s;
  // Invalid UTF-8 from outside never throws.
  e.maquina = std::string(
      "a\xff"
      "b");
  // The byte 0xff cannot start UTF-8. Only the absence of an exception is required here, not any
  // particular output.
  EXPECT_NO_THROW(serializar_estado(e));
}

TEST(Estado, ListasComOrdemDasChavesENulos) {
  Estado e;
  // Entries are positional: id, sessao, ferramenta, resumo, titulo, regra. An empty regra is
  // expected as null.
  e.pedidos.push_back({"p1", "s1", "Bash", "rm -rf", "Sessão", std::nullopt});
  e.pedidos.push_back({"p2", "s2", "Edit", "x", "", "regra do prédio"});
  e.pedem.push_back({"s1", "Título", "ready"});
  e.predios.push_back(
      {"0123abcd", "https://c", true, std::nullopt, "Prédio", {"/a"}, std::nullopt, "on"});
  // The keys go in as z then a but are expected out as a then z: an nlohmann object keeps its keys
  // sorted.
  e.hooks = nlohmann::json::parse(R"({"z":1,"a":[true]})");
  auto s = serializar_estado(e);
  EXPECT_NE(
      s.find(
          R"("pedidos":[{"id":"p1","sessao":"s1","ferramenta":"Bash","resumo":"rm -rf","titulo":"Sessão","regra":null},{"id":"p2","sessao":"s2","ferramenta":"Edit","resumo":"x","titulo":"","regra":"regra do prédio"}])"),
      std::string::npos)
      << s;
  EXPECT_NE(s.find(R"("pedem":[{"id":"s1","titulo":"Título","status":"ready"}])"),
            std::string::npos);
  EXPECT_NE(
      s.find(
          R"("predios":[{"id":"0123abcd","central":"https://c","conectado":true,"maquina":null,"predio":"Prédio","pastas":["/a"],"erro":null,"modo":"on"}])"),
      std::string::npos)
      << s;
  EXPECT_NE(s.find(R"("hooks":{"a":[true],"z":1})"), std::string::npos) << s;
  // The standalone prédio serializer must give the same array text that appears under "predios" in
  // the full state.
  EXPECT_EQ(
      serializar_predio_estado(e.predios),
      R"([{"id":"0123abcd","central":"https://c","conectado":true,"maquina":null,"predio":"Prédio","pastas":["/a"],"erro":null,"modo":"on"}])");
}

class EstadoNoApp : public teste::ComApp {};

TEST_F(EstadoNoApp, CopiaNaoMudaDepois) {
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.estado.maquina = "antes";
  }
  // Each write to shared state is done under situacao_trava. The copy must not follow the later
  // changes to maquina or pedidos.
  Estado copia = ler_estado(*app);
  {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.estado.maquina = "depois";
    app->shared.situacao.estado.pedidos.push_back({"x", "", "", "", "", std::nullopt});
  }
  EXPECT_EQ(copia.maquina, "antes");
  EXPECT_TRUE(copia.pedidos.empty());
}

}  // namespace
}  // namespace vantora
