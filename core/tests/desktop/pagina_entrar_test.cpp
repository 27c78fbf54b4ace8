// The sign-in page in a real window, answered by the real command handler of the core, with the
// token going to the real keyring of the test session: the pasted-token road end to end.
#include <chrono>

#include <nlohmann/json.hpp>

#include "ajuda.hpp"
#include "main/ajustes.hpp"
#include "main/app.hpp"
#include "main/cofre.hpp"
#include "main/comandos.hpp"
#include "main/janelas.hpp"
#include "pagina_real.hpp"
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using teste::js;

bool ate(const std::string& expressao) {
  return teste::esperar([&] { return js("entrar", "return Boolean(" + expressao + ")") == "true"; },
                        20s);
}

class PaginaEntrarReal : public teste::ComPaginaReal {
 protected:
  void SetUp() override {
    teste::ComPaginaReal::SetUp();
    if (HasFatalFailure()) return;
    abrir_janela(app, "entrar", "index.html", 560);
    ASSERT_TRUE(ate("document.readyState === 'complete' && window.vantora !== undefined"));
  }

  // Fills the central and the token as a person would, and sends the form.
  void enviar(const std::string& central, const std::string& token) {
    json args = {central, token};
    ASSERT_EQ(js("entrar", "const [c, t] = " + args.dump() + R"(;
      document.getElementById('central').value = c;
      document.getElementById('token').value = t;
      document.getElementById('form').requestSubmit();
      return true;)"),
              "true");
  }
};

TEST_F(PaginaEntrarReal, TokenColadoVaiParaOCofreEAppJson) {
  // A token that is not one: the core's own sentence, unchanged, and nothing stored.
  enviar("https://central.exemplo", "abc");
  ASSERT_TRUE(ate("!document.getElementById('erro').hidden"));
  EXPECT_EQ(js("entrar", "return document.getElementById('erro').textContent"),
            json("Token em formato inesperado. Copie de novo de Configurações → Máquinas.").dump());
  EXPECT_FALSE(ler_config_app());

  const std::string token = "vt_0123abcd_abcdefghijklmnopqrst";
  enviar("https://central.exemplo", "  " + token + "\n");
  ASSERT_TRUE(teste::esperar([] { return ler_config_app().has_value(); }, 20s));
  EXPECT_EQ(teste::ler_arquivo(arquivo_app()),
            R"({"central":"https://central.exemplo","configurado":false,"hookPort":"4747"})");
  EXPECT_EQ(ler_token(app), token);  // trimmed, in the session's real keyring
  EXPECT_TRUE(
      ate("document.getElementById('erro').hidden && "
          "document.getElementById('token').value === ''"));
  EXPECT_EQ(plataforma.cofre_apagar(SERVICO_COFRE, conta_cofre()), std::nullopt);
}

}  // namespace
}  // namespace vantora
