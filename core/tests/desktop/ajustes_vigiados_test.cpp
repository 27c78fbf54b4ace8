// app.json and the notifications flag kept between uses while the real desktop watches
// ~/.vantora: a change made by hand reaches the next use once the watch has reported it.
#include <chrono>

#include "ajuda.hpp"
#include "gtk_teste.hpp"
#include "main/ajustes.hpp"
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora {
namespace {

using namespace std::chrono_literals;

TEST(AjustesVigiados, MudancaAMaoChegaPelaVigia) {
  teste::HomeTemporaria home;
  plataforma::PlataformaGtk p(0, nullptr);
  ASSERT_TRUE(vigiar_ajustes(p));
  struct Parar {
    ~Parar() { parar_de_vigiar_ajustes(); }
  } parar;

  // Also a folder that does not exist yet is watched.
  EXPECT_EQ(ler_config_app(), std::nullopt);
  teste::escrever_arquivo(arquivo_app(), R"({"central":"https://a.example"})");
  ASSERT_TRUE(teste::esperar([] { return endereco_central() == "https://a.example"; }, 20s));

  teste::escrever_arquivo(arquivo_app(), R"({"central":"https://b.example"})");
  EXPECT_TRUE(teste::esperar([] { return endereco_central() == "https://b.example"; }, 20s));

  EXPECT_TRUE(avisos_ligados());
  teste::escrever_arquivo(arquivo_avisos_desligados(), "");
  EXPECT_TRUE(teste::esperar([] { return !avisos_ligados(); }, 20s));
  std::filesystem::remove(arquivo_avisos_desligados());
  EXPECT_TRUE(teste::esperar([] { return avisos_ligados(); }, 20s));
}

}  // namespace
}  // namespace vantora
