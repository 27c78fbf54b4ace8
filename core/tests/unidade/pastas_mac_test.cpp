// Protected folders: which exist, which can be listed, and the one-time notice.
#include <functional>
#include <thread>

#include "ajuda.hpp"
#include "nucleo/log.hpp"
#include "nucleo/menu.hpp"
#include "nucleo/pastas.hpp"
#include "nucleo/pastas_mac.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using teste::escrever_arquivo;
using teste::ler_arquivo;

// A folder that can be listed, or an entry of that name that cannot (a plain file).
void pasta(const fs::path& p) {
  fs::create_directories(p);
}
void bloqueada(const fs::path& p) {
  escrever_arquivo(p, "");
}

// What macOS gates, as its platform answers.
const std::span<const plataforma::PastaProtegida> MAC = plataforma::PASTAS_PROTEGIDAS_MAC;

class PastasMac : public teste::ComApp {};

TEST_F(PastasMac, PastasFixasNaOrdemSemAsQueFaltam) {
  EXPECT_TRUE(sondar_protegidas(MAC).empty());
  pasta(home / "Downloads");
  bloqueada(home / "Documents");
  // A link to nowhere has no metadata: left out like a missing folder.
  fs::create_symlink(home / "nada", home / "Desktop");
  EXPECT_EQ(sondar_protegidas(MAC), (std::vector<PastaMac>{{"Documentos", "negada", false},
                                                           {"Downloads", "liberada", false}}));
}

TEST_F(PastasMac, NuvensUmaPorProvedorEICloudPorUltimo) {
  fs::path nuvem = home / "Library" / "CloudStorage";
  pasta(nuvem / "OneDrive-Pessoal");
  bloqueada(nuvem / "OneDrive-Empresa");
  pasta(nuvem / "Dropbox");
  bloqueada(nuvem / "GoogleDrive-eu@exemplo.com");
  pasta(nuvem / "Box");
  bloqueada(nuvem / "Box-Trabalho");
  pasta(nuvem / "Boxe");      // not a provider
  pasta(nuvem / "onedrive");  // case counts
  pasta(nuvem / "Outro");
  pasta(home / "Library" / "Mobile Documents" / "com~apple~CloudDocs");
  pasta(home / "Desktop");

  // The first entry the system lists decides for a provider that appears twice.
  auto primeiro = [&](std::string_view prefixo, bool box = false) {
    for (const auto& e : fs::directory_iterator(nuvem)) {
      std::string n = e.path().filename().string();
      bool casa = box ? (n == "Box" || n.rfind("Box-", 0) == 0) : n.rfind(prefixo, 0) == 0;
      if (casa) return std::string(e.is_directory() ? "liberada" : "negada");
    }
    return std::string();
  };

  auto r = sondar_protegidas(MAC);
  ASSERT_EQ(r.size(), 6u);
  EXPECT_EQ(r.front(), (PastaMac{"Mesa", "liberada", false}));
  EXPECT_EQ(r.back(), (PastaMac{"iCloud Drive", "liberada", false}));
  std::vector<PastaMac> nuvens(r.begin() + 1, r.end() - 1);
  std::sort(nuvens.begin(), nuvens.end(),
            [](const PastaMac& a, const PastaMac& b) { return a.nome < b.nome; });
  EXPECT_EQ(nuvens, (std::vector<PastaMac>{{"Box", primeiro("", true), false},
                                           {"Dropbox", "liberada", false},
                                           {"Google Drive", "negada", false},
                                           {"OneDrive", primeiro("OneDrive"), false}}));
}

TEST_F(PastasMac, IgnoradasFicamForaDasBloqueadas) {
  bloqueada(home / "Documents");
  bloqueada(home / "Desktop");
  pasta(home / "Downloads");
  escrever_arquivo(home / ".vantora" / "pastas-ignoradas.json", R"(["Mesa","Outra"])");
  auto r = sondar_protegidas(MAC);
  EXPECT_EQ(r, (std::vector<PastaMac>{{"Documentos", "negada", false},
                                      {"Mesa", "negada", true},
                                      {"Downloads", "liberada", false}}));
  EXPECT_EQ(pastas_bloqueadas(r), std::vector<std::string>{"Documentos"});
  EXPECT_EQ(copia_pastas_bloqueadas(), std::vector<std::string>{"Documentos"});
  EXPECT_EQ(pastas_mac_json(r), R"([{"nome":"Documentos","estado":"negada","ignorada":false},)"
                                R"({"nome":"Mesa","estado":"negada","ignorada":true},)"
                                R"({"nome":"Downloads","estado":"liberada","ignorada":false}])");
  // Every computation replaces the list whole.
  EXPECT_TRUE(pastas_bloqueadas({}).empty());
  EXPECT_TRUE(copia_pastas_bloqueadas().empty());
  EXPECT_EQ(pastas_mac_json({}), "[]");
}

// Runs the watcher on its own thread and moves the virtual clock until it has finished. One
// that probes waits six seconds first.
void vigiar(
    App& app, plataforma::PlataformaTeste& p, const std::function<void()>& antes_de_6s = [] {},
    bool sonda = true) {
  std::atomic<bool> fim{false};
  p.iniciar_thread([&] {
    vigiar_pastas_mac(app);
    fim = true;
  });
  // Short of six seconds nothing is probed yet.
  for (int i = 0; i < 5; ++i) p.avancar(std::chrono::seconds(1));
  if (sonda) {
    EXPECT_FALSE(fim);
  }
  antes_de_6s();
  for (int i = 0; i < 200 && !fim; ++i) {
    p.avancar(std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(fim);
  p.drenar();
}

// The watcher on a desktop that gates folders.
class Vigia : public teste::ComAppELog {
 protected:
  void SetUp() override {
    teste::proteger_pastas_como_no_mac(*plataforma);
    teste::abrir_janela_que_ouve(*plataforma);
    // Leave something behind from an earlier computation: the watcher must replace it.
    pastas_bloqueadas({{"Velha", "negada", false}});
  }
  void configurado(bool sim) {
    escrever_arquivo(home / ".vantora" / "app.json",
                     std::string(R"({"central":"https://c.exemplo","configurado":)") +
                         (sim ? "true" : "false") + "}");
  }
  std::size_t eventos_estado() {
    std::lock_guard t(plataforma->trava);
    return std::count_if(plataforma->eventos.begin(), plataforma->eventos.end(),
                         [](const auto& e) { return e.first == "estado"; });
  }
  // Refreshes of the tray, each with its copy of the status (an unchanged copy sends no event).
  std::uint64_t refrescos() {
    std::lock_guard t(app->shared.situacao_trava);
    return app->shared.ultimo_numero;
  }
};

const char* CORPO =
    "Agentes abertos pelo Vantora, inclusive pelo celular, não vão conseguir usar essas pastas. "
    "Libere agora, no menu do Vantora: Liberar pastas do Mac.";

TEST_F(Vigia, AvisaUmaVezComOsNomesJuntos) {
  configurado(true);
  bloqueada(home / "Documents");
  bloqueada(home / "Desktop");
  bloqueada(home / "Downloads");
  vigiar(*app, *plataforma, [&] {
    EXPECT_EQ(copia_pastas_bloqueadas(), std::vector<std::string>{"Velha"});
    EXPECT_EQ(eventos_estado(), 0u);
  });
  EXPECT_EQ(copia_pastas_bloqueadas(),
            (std::vector<std::string>{"Documentos", "Mesa", "Downloads"}));
  EXPECT_EQ(ler_arquivo(arquivo_log()),
            "app: o macOS bloqueia Documentos, Mesa e Downloads para o Vantora\n");
  EXPECT_EQ(plataforma->notificacoes,
            (std::vector<std::pair<std::string, std::string>>{
                {"O macOS bloqueia Documentos, Mesa e Downloads para o Vantora", CORPO}}));
  EXPECT_EQ(eventos_estado(), 1u);
}

TEST_F(Vigia, UmaSoPastaEAvisosDesligados) {
  configurado(true);
  bloqueada(home / "Desktop");
  escrever_arquivo(home / ".vantora" / "avisos-desligados", "");
  vigiar(*app, *plataforma);
  EXPECT_EQ(ler_arquivo(arquivo_log()), "app: o macOS bloqueia Mesa para o Vantora\n");
  EXPECT_TRUE(plataforma->notificacoes.empty());
}

TEST_F(Vigia, SemConfigurarOuSemBloqueioSoAtualizaABandeja) {
  struct Caso {
    std::optional<bool> configurado;
    bool bloqueio;
  } casos[] = {{std::nullopt, true}, {false, true}, {true, false}};
  for (const auto& c : casos) {
    fs::remove_all(home / ".vantora");
    fs::remove_all(home / "Desktop");
    if (c.configurado) configurado(*c.configurado);
    c.bloqueio ? bloqueada(home / "Desktop") : pasta(home / "Desktop");
    auto antes = refrescos();
    vigiar(*app, *plataforma);
    EXPECT_EQ(copia_pastas_bloqueadas(),
              c.bloqueio ? std::vector<std::string>{"Mesa"} : std::vector<std::string>{});
    EXPECT_EQ(refrescos(), antes + 1);
  }
  EXPECT_FALSE(fs::exists(arquivo_log()));
  EXPECT_TRUE(plataforma->notificacoes.empty());
}

// A desktop that gates no folder (Linux): there a folder that cannot be listed is so by the
// permissions the user gave it, so nothing is probed, told or offered in the menu.
TEST_F(Vigia, DesktopSemPastasProtegidasNaoSondaNemAvisa) {
  configurado(true);
  bloqueada(home / "Documents");
  bloqueada(home / "Desktop");
  pastas_bloqueadas({});
  {
    std::lock_guard t(plataforma->trava);
    plataforma->protegidas.clear();
  }
  auto antes = refrescos();
  vigiar(
      *app, *plataforma, [] {}, false);
  EXPECT_TRUE(copia_pastas_bloqueadas().empty());
  EXPECT_FALSE(fs::exists(arquivo_log()));
  EXPECT_TRUE(plataforma->notificacoes.empty());
  EXPECT_EQ(refrescos(), antes);
  // The configure page's list is empty too, and the menu offers nothing to allow.
  EXPECT_TRUE(pedir_pastas(*app).empty());
  EXPECT_TRUE(copia_pastas_bloqueadas().empty());
  auto menu = montar_menu(*app, Estado{}, "Vantora");
  EXPECT_TRUE(std::none_of(menu.begin(), menu.end(),
                           [](const plataforma::ItemMenu& i) { return i.id == "pastas-mac"; }));
}

}  // namespace
}  // namespace vantora
