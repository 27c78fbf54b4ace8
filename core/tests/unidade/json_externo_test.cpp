// JSON from outside: too deep, numbers out of range and broken text are refused by every reader
// like any other invalid input, and none of them throws.
#include "comum/json_externo.hpp"

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/coletor.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/paginas.hpp"

namespace vantora {
namespace {

using nlohmann::json;

std::string aninhado(int niveis, const std::string& dentro = "1") {
  return std::string(static_cast<std::size_t>(niveis), '[') + dentro +
         std::string(static_cast<std::size_t>(niveis), ']');
}

TEST(JsonExterno, LimiteDeProfundidadeEErrosDoParser) {
  auto fundo = ler_json_externo(aninhado(64));
  ASSERT_TRUE(fundo.ok()) << fundo.erro();
  std::string objetos;
  for (int i = 0; i < 64; ++i) objetos += R"({"a":)";
  ASSERT_TRUE(ler_json_externo(objetos + "1" + std::string(64, '}')).ok());

  struct Caso {
    std::string texto, erro;
  };
  const Caso casos[] = {
      {aninhado(65), "nested deeper than 64 levels"},
      {objetos + R"({"a":[]})" + std::string(64, '}'), "nested deeper than 64 levels"},
      // Refused at the limit: the rest is never read, so even an unfinished value is "too deep".
      {std::string(100'000, '['), "nested deeper than 64 levels"},
      {R"({"x":1e400})", "number overflow parsing '1e400'"},
      {"[-1e400]", "number overflow parsing '-1e400'"},
      {R"({"x":)",
       "parse error at line 1, column 6: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.texto.substr(0, 40));
    auto r = ler_json_externo(c.texto);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.erro(), c.erro);
    EXPECT_FALSE(json_externo(c.texto));
  }
}

// Each reader of outside JSON gets each hostile value where a good one would be, and answers as
// it does for any invalid input.
TEST(JsonExterno, CadaLeitorRecusaValoresHostis) {
  teste::HomeTemporaria home;
  const std::string hostis[] = {aninhado(100'000), "1e400", "-1e400", "[1,]", "\"\\uD800\"x"};
  for (const auto& h : hostis) {
    SCOPED_TRACE(h.substr(0, 40));
    teste::escrever_arquivo(home / ".vantora/app.json", R"({"central":"https://c","x":)" + h + "}");
    EXPECT_FALSE(ler_config_app());
    teste::escrever_arquivo(arquivo_ligacoes(), R"({"ligacoes":[)" + h + "]}");
    EXPECT_FALSE(ler_ligacoes());
    teste::escrever_arquivo(arquivo_pastas(), R"({"pastas":["/a",)" + h + "]}");
    EXPECT_TRUE(ler_arquivo_pastas().empty());
    teste::escrever_arquivo(arquivo_pastas_ignoradas(), R"(["a",)" + h + "]");
    EXPECT_TRUE(ler_pastas_ignoradas().empty());
    EXPECT_FALSE(ler_mensagem_pagina(R"({"tipo":"comando","nome":"info","argumentos":)" + h + "}"));
    EXPECT_FALSE(ler_diagnostico(R"({"os":"linux","x":)" + h + "}\n").ok());
  }
}

}  // namespace
}  // namespace vantora
