// app.json and the notifications flag kept between uses while the real desktop watches
// ~/.vantora: a change made by hand reaches the next use once the watch has reported it.
#include <chrono>
#include <functional>

#include "ajuda.hpp"
#include "gtk_teste.hpp"
#include "nucleo/ajustes.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"
#include "plataforma/gtk/sonda_gtk.hpp"

namespace vantora {
namespace {

using namespace std::chrono_literals;

// A home of its own with the settings watched in it; the watch stops before the home goes.
struct Vigiando {
  teste::HomeTemporaria home;
  std::unique_ptr<plataforma::Plataforma> p = plataforma::criar_plataforma_gtk(0, nullptr);
  bool vigiando = vigiar_ajustes(*p);
  ~Vigiando() {
    if (vigiando) parar_de_vigiar_ajustes();
  }
};

TEST(AjustesVigiados, MudancaAMaoChegaPelaVigia) {
  Vigiando v;
  ASSERT_TRUE(v.vigiando);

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

// ~/.vantora moved away or deleted, then made again with other settings in it: the new folder
// is seen at once, and so is what is written into it next. GIO alone looks for a missing folder
// only every 4 s, and does not see a watched folder moved away at all.
TEST(AjustesVigiados, PastaRefeitaEVistaNaHora) {
  constexpr auto NA_HORA = 2s;
  struct Caso {
    const char* como;
    std::function<void(const std::filesystem::path&)> tirar;
  } casos[] = {
      {"movida",
       [](const std::filesystem::path& pasta) {
         std::filesystem::rename(pasta, pasta.parent_path() / "vantora-antiga");
       }},
      {"apagada", [](const std::filesystem::path& pasta) { std::filesystem::remove_all(pasta); }},
  };
  for (const auto& c : casos) {
    Vigiando v;
    ASSERT_TRUE(v.vigiando);
    teste::escrever_arquivo(arquivo_app(), R"({"central":"https://a.example"})");
    ASSERT_TRUE(teste::esperar([] { return endereco_central() == "https://a.example"; }, 20s));

    c.tirar(pasta_vantora());
    // Read while it is missing: nothing there, and that is what is kept.
    EXPECT_TRUE(teste::esperar([] { return !ler_config_app(); }, 20s)) << c.como;
    teste::escrever_arquivo(arquivo_app(), R"({"central":"https://nova.example"})");
    EXPECT_TRUE(
        teste::esperar([] { return endereco_central() == "https://nova.example"; }, NA_HORA))
        << c.como;
    teste::escrever_arquivo(arquivo_app(), R"({"central":"https://depois.example"})");
    EXPECT_TRUE(
        teste::esperar([] { return endereco_central() == "https://depois.example"; }, NA_HORA))
        << c.como;
  }
}

}  // namespace
}  // namespace vantora
