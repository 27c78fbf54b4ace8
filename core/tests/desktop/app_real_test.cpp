// The real application under the virtual display, with a HOME of its own: it starts in the
// tray with no window, a second launch hands over and ends with 0, and "Sair" in its real tray
// menu (clicked over D-Bus, as a desktop's tray does) ends it with 0. Its windows live in a
// windows process of their own: WebKit is never loaded in the application itself.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "ajuda.hpp"
#include "comum/processo.hpp"
#include "desktop/sessao.hpp"
#include "nucleo/app.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/imagens.hpp"
#include "nucleo/textos.hpp"
#include "plataforma/gtk/cofre_secret.hpp"
#include "plataforma/gtk/instancia_gtk.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Whether WebKit or its JavaScript engine is mapped in the process.
bool com_webkit(pid_t pid) {
  std::string mapas = teste::ler_arquivo("/proc/" + std::to_string(pid) + "/maps");
  return mapas.find("libwebkit2gtk") != std::string::npos ||
         mapas.find("libjavascriptcoregtk") != std::string::npos;
}

// A process that has not ended (a zombie no one reaped yet has ended).
bool vivo(pid_t pid) {
  std::string stat = teste::ler_arquivo("/proc/" + std::to_string(pid) + "/stat");
  auto fim = stat.rfind(')');
  return fim != std::string::npos && fim + 2 < stat.size() && stat[fim + 2] != 'Z';
}

std::vector<pid_t> filhos(pid_t pid) {
  std::vector<pid_t> r;
  std::error_code ec;
  for (auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::istringstream lista(teste::ler_arquivo(t.path() / "children"));
    for (pid_t f; lista >> f;) r.push_back(f);
  }
  return r;
}

// The process and every process below it.
std::vector<pid_t> com_descendentes(pid_t pid) {
  std::vector<pid_t> r{pid};
  for (std::size_t i = 0; i < r.size(); ++i) {
    for (pid_t f : filhos(r[i])) r.push_back(f);
  }
  return r;
}

// The application's windows process, or 0 while none runs.
pid_t processo_janelas(pid_t app) {
  for (pid_t f : filhos(app)) {
    if (vivo(f) &&
        teste::ler_arquivo("/proc/" + std::to_string(f) + "/comm") == "vantora-janelas\n") {
      return f;
    }
  }
  return 0;
}

template <class F>
bool ate(F cond, std::chrono::milliseconds limite) {
  auto prazo = std::chrono::steady_clock::now() + limite;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > prazo) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A loopback port free now, as the kernel picks one: a number made from the pid can be one that
// an outgoing connection of another test holds at that moment.
std::string porta_livre() {
  Descritor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (!s.aberto() || ::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), n) != 0 ||
      ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    ADD_FAILURE() << "sem porta livre: " << std::strerror(errno);
    return "0";
  }
  return std::to_string(ntohs(a.sin_port));
}

class AppReal : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sessao_ok()) {
      FAIL() << "sem sessão de desktop: rode sob scripts/sessao_teste.sh";
    }
    // A machine already signed in (settings and a token in the keychain), so that nothing
    // asks for the sign-in window: the application starts with none. The collector is the
    // stand-in beside the executable; its hook port is one of this test's own.
    std::string porta = porta_livre();
    teste::escrever_arquivo(
        home / ".vantora/app.json",
        R"({"central":"http://127.0.0.1:9","configurado":true,"hookPort":")" + porta + "\"}");
    auto erro = plataforma::CofreSecret().gravar(SERVICO_COFRE, home.pasta().string(),
                                                 "vt_0123abcd_tokenDeTesteDoAppReal01");
    ASSERT_FALSE(erro) << "não consegui guardar o token de teste no chaveiro: " << *erro;
  }

  void TearDown() override {
    for (auto& a : apps_) {
      if (terminados_.count(a.filho.pid())) continue;
      // Asked to end first, so that it stops its collector and removes its runtime files.
      ::kill(a.filho.pid(), SIGTERM);
      if (teste::esperar_fim(a.filho.pid(), 5s).terminou) continue;
      (void)a.filho.matar();
      (void)teste::esperar_fim(a.filho.pid(), 10s);
    }
    // The readers end at the end of the output; only then are the pipes closed.
    for (auto& t : leitores_) t.join();
    // The shipped application reports a wait on its main loop in its log instead of ending:
    // the tests hold it to none.
    std::string log = teste::ler_arquivo(home / ".local/state/vantora/vantora-app.log");
    EXPECT_EQ(log.find("espera no laço principal"), std::string::npos) << log;
    // The instance lock of this HOME stays after the application by design; a test's HOME is
    // gone with the test, so its lock goes too.
    if (auto pasta = plataforma::pasta_de_execucao()) {
      auto base = pasta.valor() / plataforma::nome_da_instancia(home.pasta().string());
      std::error_code ec;
      fs::remove(base.string() + ".lock", ec);
      fs::remove(base.string() + ".sock", ec);
    }
    if (sessao_ok()) {
      (void)plataforma::CofreSecret().apagar(SERVICO_COFRE, home.pasta().string());
    }
  }

  static bool sessao_ok() {
    static const bool ok = std::getenv("DISPLAY") && teste::sessao_pronta();
    return ok;
  }

  pid_t iniciar(std::vector<std::string> argumentos = {},
                std::map<std::string, std::optional<std::string>> ambiente = {}) {
    auto f = iniciar_filho({VANTORA_APP_EXE, std::move(argumentos), home.pasta(), ambiente});
    EXPECT_TRUE(f.ok()) << (f.ok() ? "" : f.erro());
    if (!f) return -1;
    auto& app = apps_.emplace_back(std::move(f.valor()));
    // Its output is drained all along (a full pipe would stop it) and kept for the failures.
    for (int fd : {app.saida.fd(), app.erro.fd()}) {
      leitores_.emplace_back([this, fd] {
        LeitorLinhas l(fd);
        while (auto linha = l.proxima()) {
          std::lock_guard t(trava_);
          saida_ += *linha + "\n";
        }
      });
    }
    return app.filho.pid();
  }

  // Waits until the process shows its tray item with a menu that is past the first one.
  json esperar_item(pid_t pid) {
    auto prazo = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < prazo) {
      auto itens = teste::itens_da_bandeja(pid);
      if (itens.size() == 1 && itens[0]["menu"].is_object()) {
        auto r = teste::textos_do_menu(itens[0]["menu"]);
        if (std::find(r.begin(), r.end(), "Sair") != r.end()) return itens[0];
      }
      if (teste::esperar_fim(pid, 0ms).terminou) break;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "o ícone da barra não apareceu; saída do app:\n" << saida();
    return nullptr;
  }

  teste::FimFilho esperar_saida(pid_t pid, std::chrono::milliseconds limite) {
    auto fim = teste::esperar_fim(pid, limite);
    if (fim.terminou) terminados_.insert(pid);
    return fim;
  }

  // What the application printed and logged, for the failure messages.
  std::string saida() {
    std::string log = teste::ler_arquivo(home / ".local/state/vantora/vantora-app.log");
    std::lock_guard t(trava_);
    return "--- saída:\n" + saida_ + "--- log:\n" + log;
  }

  teste::HomeTemporaria home;

 private:
  std::vector<FilhoIniciado> apps_;  // a vector keeps the descriptors where the readers use them
  std::set<pid_t> terminados_;
  std::vector<std::thread> leitores_;
  std::mutex trava_;
  std::string saida_;
};

TEST_F(AppReal, IniciaSemJanelaEntregaASegundaAberturaESaiPeloMenu) {
  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  json item = esperar_item(pid);
  ASSERT_TRUE(item.is_object());

  // The status item after the first refresh: the "Ligando…" menu is gone, the image is one of
  // the two status images, the tooltip tells the state (the collector may be up already).
  EXPECT_EQ(item["id"], "vantora");
  EXPECT_EQ(item["status"], "Active");
  std::string dica = item["dica"];
  EXPECT_TRUE(dica == "Vantora: sem conexão" || dica == "Vantora: conectado") << dica;
  auto r = teste::textos_do_menu(item["menu"]);
  EXPECT_EQ(std::count(r.begin(), r.end(), "Ligando…"), 0);
  fs::path imagem = fs::path(item["pasta_icones"].get<std::string>()) /
                    (item["icone"].get<std::string>() + ".png");
  auto ociosa = imagem_ociosa(), ativa = imagem_ativa();
  std::string bytes = teste::ler_arquivo(imagem);
  EXPECT_TRUE(bytes == std::string(ociosa.begin(), ociosa.end()) ||
              bytes == std::string(ativa.begin(), ativa.end()))
      << imagem;

  // It stays up, with no window.
  std::this_thread::sleep_for(1s);
  ASSERT_FALSE(teste::esperar_fim(pid, 0ms).terminou) << saida();
  auto janelas = teste::rodar_sessao({"janelas", "--pid", std::to_string(pid)});
  EXPECT_EQ(janelas.saida, "0\n") << janelas.erro << saida();

  // A second launch hands over to it and ends with 0; the first one goes on.
  pid_t segunda = iniciar({"--qualquer"});
  ASSERT_GT(segunda, 0);
  auto fim_segunda = esperar_saida(segunda, 10s);
  ASSERT_TRUE(fim_segunda.terminou) << "a segunda abertura não terminou";
  EXPECT_EQ(fim_segunda.codigo, 0) << saida();
  EXPECT_FALSE(teste::esperar_fim(pid, 500ms).terminou) << saida();

  // "Sair" in the real tray menu ends it with 0, and it leaves no runtime files behind.
  auto clique = teste::rodar_sessao({"clicar", "--pid", std::to_string(pid), "Sair"});
  ASSERT_EQ(clique.codigo, 0) << clique.erro;
  auto fim = esperar_saida(pid, 15s);
  ASSERT_TRUE(fim.terminou) << saida();
  EXPECT_EQ(fim.codigo, 0) << saida();
  EXPECT_FALSE(fs::exists(imagem.parent_path()));
}

// A cleaner empties the runtime folder while the application runs (here only this HOME's files:
// the folder is shared with the tests beside this one). A second launch still hands over to the
// running one and ends, instead of taking a lock file of its own and running beside it.
TEST_F(AppReal, PastaDeExecucaoLimpaAindaEntregaASegundaAbertura) {
  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  json item = esperar_item(pid);
  ASSERT_TRUE(item.is_object());
  auto pasta = plataforma::pasta_de_execucao();
  ASSERT_TRUE(pasta.ok()) << pasta.erro();
  const auto base = pasta.valor() / plataforma::nome_da_instancia(home.pasta().string());
  ASSERT_TRUE(fs::remove(base.string() + ".lock"));
  ASSERT_TRUE(fs::remove(base.string() + ".sock"));
  fs::remove_all(item["pasta_icones"].get<std::string>());

  pid_t segunda = iniciar({"--qualquer"});
  ASSERT_GT(segunda, 0);
  auto fim = esperar_saida(segunda, 10s);
  ASSERT_TRUE(fim.terminou) << "a segunda abertura ficou rodando ao lado da primeira\n" << saida();
  EXPECT_EQ(fim.codigo, 0) << saida();
  EXPECT_FALSE(teste::esperar_fim(pid, 0ms).terminou) << saida();
}

TEST_F(AppReal, LinhaDeStatusIgualNaoMandaSinalDoIcone) {
  auto linha = [](int sessoes) {
    return json{{"type", "status"},
                {"connected", true},
                {"machine", "bancada"},
                {"sessions", sessoes},
                {"away", "auto"}}
               .dump() +
           "\n";
  };
  // One line, twenty copies of it, then two lines that each change only the menu's header. The
  // collector goes on to the next group when the test says so (a file in HOME), once it counted
  // the signals of the one before: the count never depends on how long the start took.
  json linhas = json::array({linha(1), {{"esperar_arquivo", "depois-da-primeira"}}});
  for (int i = 0; i < 20; ++i) linhas.push_back(linha(1));
  linhas.push_back(linha(2));
  linhas.push_back({{"esperar_arquivo", "depois-das-iguais"}});
  linhas.push_back(linha(3));
  teste::escrever_arquivo(
      home / "coletor-cenario.json",
      json{{"supervisionado", {{"linhas", linhas}, {"intervalo_ms", 50}, {"ficar", true}}}}.dump());

  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(esperar_item(pid).is_object());
  // The count once the header shows `sessoes` and the signals have stopped (the collector waits
  // for the test meanwhile, so nothing else changes the item).
  auto sinais_com = [&](const std::string& sessoes) {
    bool viu = false;
    for (auto prazo = std::chrono::steady_clock::now() + 30s;
         !viu && std::chrono::steady_clock::now() < prazo; std::this_thread::sleep_for(100ms)) {
      auto itens = teste::itens_da_bandeja(pid);
      auto r =
          itens.size() == 1 ? teste::textos_do_menu(itens[0]["menu"]) : std::vector<std::string>{};
      viu = !r.empty() && r[0].ends_with(" · " + sessoes);
    }
    EXPECT_TRUE(viu) << "o cabeçalho não chegou a " << sessoes << "\n" << saida();
    long contagem = teste::sinais_da_bandeja(pid);
    auto parado_desde = std::chrono::steady_clock::now();
    for (auto prazo = parado_desde + 30s; std::chrono::steady_clock::now() < prazo;
         std::this_thread::sleep_for(100ms)) {
      const long agora = teste::sinais_da_bandeja(pid);
      if (agora != contagem) {
        contagem = agora;
        parado_desde = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - parado_desde >= 1500ms) {
        break;
      }
    }
    return contagem;
  };
  long antes = sinais_com("1 sessão");
  teste::escrever_arquivo(home / "depois-da-primeira", "");
  long depois_das_iguais = sinais_com("2 sessões");
  teste::escrever_arquivo(home / "depois-das-iguais", "");
  long depois_de_uma = sinais_com("3 sessões");
  ASSERT_GE(antes, 0);
  // Twenty unchanged lines and one header change cost what one header change alone costs.
  EXPECT_GT(depois_de_uma - depois_das_iguais, 0);
  EXPECT_EQ(depois_das_iguais - antes, depois_de_uma - depois_das_iguais) << saida();
}

// Once the page reached through the inspector on `porta` has loaded, it has the app's interface:
// the last evaluation of its address and of that interface, " object\"" in it once it came.
SaidaFilho esperar_pagina(const std::string& porta) {
  SaidaFilho pagina;
  // A page's first load starts WebKit's processes: a while on a loaded machine.
  for (auto prazo = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < prazo;) {
    pagina = teste::rodar_sessao(
        {"avaliar", "--porta", porta, "location.href + ' ' + typeof window.vantora"});
    if (pagina.saida.find(" object\"") != std::string::npos) break;
    std::this_thread::sleep_for(200ms);
  }
  return pagina;
}

// This process's connection to the session bus; none when it cannot connect.
std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> barramento() {
  return {g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
          [](GDBusConnection* c) { g_object_unref(c); }};
}

// How long the tray takes to answer one read of its whole menu over D-Bus, as a desktop's tray
// reads it; none when it gave no answer in 5 s.
std::optional<std::chrono::milliseconds> ler_menu(GDBusConnection* bus, const std::string& servico,
                                                  const std::string& caminho) {
  auto inicio = std::chrono::steady_clock::now();
  GError* erro = nullptr;
  GVariant* r = g_dbus_connection_call_sync(
      bus, servico.c_str(), caminho.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &erro);
  auto levou = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - inicio);
  if (erro) g_error_free(erro);
  if (!r) return std::nullopt;
  g_variant_unref(r);
  return levou;
}

// The application's status item as a desktop's tray reaches it over the session bus.
struct MenuNoBus {
  std::string servico, caminho;
  std::unique_ptr<GDBusConnection, void (*)(GDBusConnection*)> bus = barramento();
  std::optional<std::chrono::milliseconds> ler() const {
    return ler_menu(bus.get(), servico, caminho);
  }
};

// A process stopped (SIGSTOP) for as long as this lives: it goes on in every path out.
class Parado {
 public:
  explicit Parado(pid_t pid) : pid_(pid), parado_(::kill(pid, SIGSTOP) == 0) {}
  Parado(const Parado&) = delete;
  Parado& operator=(const Parado&) = delete;
  ~Parado() { (void)continuar(); }
  bool parado() const { return parado_; }
  bool continuar() { return std::exchange(parado_, false) && ::kill(pid_, SIGCONT) == 0; }

 private:
  pid_t pid_;
  bool parado_;
};

// The windows process stopped while the collector floods the tray with dashboard invitations
// (each one shows the configure window and runs a script in it): nothing drains the windows
// channel, yet the tray's main loop never waits for it, and the tray answers its host.
TEST_F(AppReal, ProcessoDasJanelasParadoNaEnxurradaDePedidosNaoPrendeABandeja) {
  json linhas = json::array(
      {json{{"type", "status"}, {"connected", true}, {"machine", "bancada"}, {"sessions", 1}}
               .dump() +
           "\n",
       {{"esperar_ms", 3000}}});
  auto convite = [](int k) {
    return json{{"type", "ask"},
                {"what", "adicionar-predio"},
                {"folder", "/tmp/x"},
                {"org", "Organização " + std::to_string(k)}}
               .dump() +
           "\n";
  };
  // The first invitation starts the windows process, which the test stops; then a flood whose
  // scripts and show requests add up to more than the channel queues before it pushes back.
  linhas.push_back(convite(0));
  linhas.push_back({{"esperar_ms", 3000}});
  for (int k = 1; k <= 200000; ++k) {
    linhas.push_back(convite(k));
    if (k % 2000 == 0) linhas.push_back({{"esperar_ms", 10}});
  }
  teste::escrever_arquivo(home / "coletor-cenario.json",
                          json{{"supervisionado", {{"linhas", linhas}, {"ficar", true}}}}.dump());

  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  json item = esperar_item(pid);
  ASSERT_TRUE(item.is_object());
  MenuNoBus menu{item["servico"], item["menu_caminho"]};
  ASSERT_TRUE(menu.bus);

  // The first invitation starts the windows process; it stops while the flood goes on.
  pid_t janelas = 0;
  ASSERT_TRUE(ate([&] { return (janelas = processo_janelas(pid)) != 0; }, 60s)) << saida();
  Parado parado(janelas);
  ASSERT_TRUE(parado.parado());

  std::chrono::milliseconds pior{0};
  int leituras = 0, sem_resposta = 0;
  for (auto fim = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < fim;
       std::this_thread::sleep_for(100ms)) {
    auto levou = menu.ler();
    ++leituras;
    if (!levou) {
      ++sem_resposta;
    } else {
      pior = std::max(pior, *levou);
    }
  }
  EXPECT_EQ(sem_resposta, 0) << "de " << leituras << " leituras\n" << saida();
  // A loop that waited for the stopped process would be held until it is ended, 5 s after it
  // stopped taking anything: a read would take seconds. A loaded machine makes one take a second.
  EXPECT_LT(pior, 3s) << "a leitura mais lenta do menu, de " << leituras << " leituras";
  ASSERT_FALSE(teste::esperar_fim(pid, 0ms).terminou) << saida();
}

// The process that owns a name on the session bus; 0 when none does.
pid_t dono_do_nome(GDBusConnection* bus, const char* nome) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                            g_variant_new("(s)", nome), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return 0;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<pid_t>(pid);
}

// The keychain's daemon stopped, as a hung one, while the configure page asks `info`: the tray's
// main loop once waited inside the keychain read for the whole D-Bus timeout, its menu dead.
// The keychain is read off the main loop: the tray answers its host at once, and `info` answers
// once the daemon goes on.
TEST_F(AppReal, ChaveiroParadoNaoPrendeABandejaEInfoRespondeQuandoVolta) {
  const std::string porta = porta_livre();
  pid_t pid = iniciar({}, {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + porta}});
  ASSERT_GT(pid, 0);
  json item = esperar_item(pid);
  ASSERT_TRUE(item.is_object());
  MenuNoBus menu{item["servico"], item["menu_caminho"]};
  ASSERT_TRUE(menu.bus);
  // A second launch opens the configure page in the first.
  pid_t segunda = iniciar();
  ASSERT_TRUE(esperar_saida(segunda, 10s).terminou) << saida();
  auto pagina = esperar_pagina(porta);
  ASSERT_NE(pagina.saida.find(" object\""), std::string::npos)
      << pagina.saida << pagina.erro << saida();
  auto info = [&] {
    return teste::rodar_sessao({"avaliar", "--porta", porta, "JSON.stringify(window.infoDoTeste)"})
        .saida;
  };

  // The session's keychain daemon, shared with the other tests: it goes on in every path.
  pid_t chaveiro = dono_do_nome(menu.bus.get(), "org.freedesktop.secrets");
  ASSERT_GT(chaveiro, 0);
  Parado parado(chaveiro);
  ASSERT_TRUE(parado.parado());
  // Past the second for which the application keeps the keychain's answer.
  std::this_thread::sleep_for(1500ms);
  auto pedido = teste::rodar_sessao(
      {"avaliar", "--porta", porta,
       "window.infoDoTeste = 'esperando'; window.vantora.comando('info').then("
       "r => { window.infoDoTeste = r; }, e => { window.infoDoTeste = 'erro: ' + e; }); 1"});
  ASSERT_EQ(pedido.codigo, 0) << pedido.erro;
  // Read for a few seconds, however long the command takes to reach the application's main
  // loop: a loop held in the keychain read would leave a read without an answer (5 s), while a
  // loaded machine makes one take a second.
  for (auto fim = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < fim;
       std::this_thread::sleep_for(300ms)) {
    auto levou = menu.ler();
    EXPECT_TRUE(levou) << "o menu não respondeu com o chaveiro parado\n" << saida();
    if (!levou) break;
    EXPECT_LT(*levou, 3s) << "a leitura do menu com o chaveiro parado";
  }
  // The answer does wait for the keychain.
  EXPECT_NE(info().find("esperando"), std::string::npos) << info();

  ASSERT_TRUE(parado.continuar());
  EXPECT_TRUE(ate([&] { return info().find("temToken\\\":true") != std::string::npos; }, 30s))
      << info() << saida();
}

// Whether the item reached by these texts in the real tray menu is ticked; none when the
// menu has no such item.
std::optional<bool> marcado(pid_t pid, std::initializer_list<std::string> caminho) {
  auto itens = teste::itens_da_bandeja(pid);
  if (itens.size() != 1 || !itens[0]["menu"].is_object()) return std::nullopt;
  auto no = teste::item_do_menu(itens[0]["menu"], caminho);
  if (no.is_null()) return std::nullopt;
  return no["marcado"].get<bool>();
}

// GTK ticks a check item on the click itself; when the action then fails, the refresh that
// follows puts back what the model says. Clicked over D-Bus, read back over D-Bus.
TEST_F(AppReal, MarcaDoInicioMostraOModeloDepoisDeUmaAcaoQueFalha) {
  // The autostart folder is a plain file: no entry can be made.
  const fs::path autostart = home / ".config/autostart";
  teste::escrever_arquivo(autostart, "não é uma pasta");
  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(esperar_item(pid).is_object());
  const std::string inicio = "Iniciar com o computador";
  ASSERT_EQ(marcado(pid, {inicio}), false) << saida();
  auto clicar = [&] {
    auto c = teste::rodar_sessao({"clicar", "--pid", std::to_string(pid), inicio});
    ASSERT_EQ(c.codigo, 0) << c.erro;
  };

  clicar();
  // Time for the click and its refresh to go through; then the tick must be off.
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(ate([&] { return marcado(pid, {inicio}) == false; }, 10s)) << saida();
  EXPECT_TRUE(fs::is_regular_file(autostart));

  // Where the action works, the tick follows it.
  fs::remove(autostart);
  clicar();
  EXPECT_TRUE(ate([&] { return marcado(pid, {inicio}) == true; }, 10s)) << saida();
  EXPECT_TRUE(fs::exists(autostart / "vantora.desktop"));
}

TEST_F(AppReal, SoOModoDoModeloFicaMarcadoQuandoOColetorFalha) {
  teste::escrever_arquivo(home / "coletor-cenario.json",
                          json{{"aprovacao", {{"erro", "sem rede\n"}, {"codigo", 1}}}}.dump());
  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(esperar_item(pid).is_object());
  const std::string submenu = "Aprovar: Automático";
  const std::string automatico = "Automático (longe do computador, pelo celular)";
  const std::string sempre = "Sempre pelo Vantora (painel e celular)";
  // The stand-in collector connects and reports the automatic mode.
  ASSERT_TRUE(ate([&] { return marcado(pid, {submenu, automatico}) == true; }, 30s)) << saida();
  ASSERT_EQ(marcado(pid, {submenu, sempre}), false);

  auto c = teste::rodar_sessao({"clicar", "--pid", std::to_string(pid), submenu, sempre});
  ASSERT_EQ(c.codigo, 0) << c.erro;
  // The collector's failure is told to the user, and the mode stays the automatic one.
  ASSERT_TRUE(ate(
      [&] {
        return teste::ler_arquivo(home / ".local/state/vantora/vantora-app.log")
                   .find("app: sem rede\n") != std::string::npos;
      },
      15s))
      << saida();
  EXPECT_TRUE(ate(
      [&] {
        return marcado(pid, {submenu, sempre}) == false &&
               marcado(pid, {submenu, automatico}) == true;
      },
      10s))
      << saida();
}

TEST_F(AppReal, SinalDeTerminarPassaPelosEventosDeSaida) {
  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  json item = esperar_item(pid);
  ASSERT_TRUE(item.is_object());
  fs::path pasta_imagens = item["pasta_icones"].get<std::string>();
  ASSERT_TRUE(fs::exists(pasta_imagens));

  ::kill(pid, SIGTERM);
  auto fim = esperar_saida(pid, 15s);
  ASSERT_TRUE(fim.terminou) << saida();
  EXPECT_EQ(fim.codigo, 128 + SIGTERM) << "sinal " << fim.sinal << "\n" << saida();
  EXPECT_FALSE(fs::exists(pasta_imagens));

  // The instance is free again: a new launch runs instead of handing over.
  pid = iniciar();
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(esperar_item(pid).is_object());
}

// The configure page's restart runs the executable again in the same process. Its children (the
// windows process of the open page, the collector) are ended and reaped before the exec, and
// whatever the new image inherits is reaped by it: none stays a zombie.
TEST_F(AppReal, ReiniciarNaoDeixaFilhosZumbis) {
  // WebKit itself reads this variable: the test reaches the real page through its inspector.
  const std::string porta = porta_livre();
  pid_t pid = iniciar({}, {{"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:" + porta}});
  ASSERT_GT(pid, 0);
  json item = esperar_item(pid);
  ASSERT_TRUE(item.is_object());
  // A second launch opens a page in the first.
  pid_t segunda = iniciar();
  ASSERT_TRUE(esperar_saida(segunda, 10s).terminou) << saida();
  auto pagina = esperar_pagina(porta);
  ASSERT_NE(pagina.saida.find(" object\""), std::string::npos)
      << pagina.saida << pagina.erro << saida();
  std::set<pid_t> antigos;
  for (const auto& f : filhos_do_processo(pid)) antigos.insert(f.pid);
  EXPECT_FALSE(antigos.empty());

  // The page's connection ends with the old image: only the log tells the command ran.
  (void)teste::rodar_sessao(
      {"avaliar", "--porta", porta, "window.vantora.comando('reiniciar_app')"});
  auto pedido = [&] {
    return teste::ler_arquivo(home / ".local/state/vantora/vantora-app.log").find("reiniciando") !=
           std::string::npos;
  };
  for (auto prazo = std::chrono::steady_clock::now() + 10s;
       !pedido() && std::chrono::steady_clock::now() < prazo;) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(pedido()) << saida();
  // The new image runs once its tray item is back, under a new name on the bus.
  bool de_novo = false;
  for (auto prazo = std::chrono::steady_clock::now() + 60s;
       !de_novo && std::chrono::steady_clock::now() < prazo; std::this_thread::sleep_for(100ms)) {
    auto itens = teste::itens_da_bandeja(pid);
    de_novo =
        itens.size() == 1 && itens[0]["servico"] != item["servico"] && itens[0]["menu"].is_object();
  }
  ASSERT_TRUE(de_novo) << saida();
  ASSERT_FALSE(teste::esperar_fim(pid, 0ms).terminou) << saida();
  // The old image's children are gone, reaped, and no child of the new one is left unreaped.
  std::vector<pid_t> zumbis;
  EXPECT_TRUE(ate(
      [&] {
        zumbis.clear();
        for (const auto& f : filhos_do_processo(pid)) {
          if (f.letra == 'Z' || antigos.contains(f.pid)) zumbis.push_back(f.pid);
        }
        return zumbis.empty();
      },
      30s))
      << zumbis.size() << " filho(s) zumbi(s) ou de antes\n"
      << saida();
}

TEST_F(AppReal, WebKitSoNoProcessoDasJanelasEnquantoHaJanela) {
  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(esperar_item(pid).is_object());
  // At rest: no windows process, and no WebKit here.
  EXPECT_EQ(processo_janelas(pid), 0);
  EXPECT_FALSE(com_webkit(pid));

  // A second launch asks for a window: the windows process starts and shows it.
  pid_t segunda = iniciar({"--qualquer"});
  ASSERT_GT(segunda, 0);
  ASSERT_TRUE(esperar_saida(segunda, 10s).terminou);
  pid_t janelas = 0;
  ASSERT_TRUE(ate(
      [&] {
        janelas = processo_janelas(pid);
        return janelas &&
               teste::rodar_sessao({"janelas", "--pid", std::to_string(janelas)}).saida == "1\n";
      },
      30s))
      << saida();
  EXPECT_TRUE(com_webkit(janelas));
  EXPECT_FALSE(com_webkit(pid));
  auto arvore = com_descendentes(janelas);
  EXPECT_GT(arvore.size(), 1u) << "WebKit's own processes run below the windows process";

  // The window closed as a close button does: a short while later the windows process and
  // WebKit's processes are gone, and the application goes on without WebKit.
  ASSERT_EQ(teste::rodar_sessao({"fechar", "--pid", std::to_string(janelas)}).saida, "1\n");
  EXPECT_TRUE(ate([&] { return std::none_of(arvore.begin(), arvore.end(), vivo); }, 30s))
      << saida();
  EXPECT_EQ(processo_janelas(pid), 0);
  ASSERT_FALSE(teste::esperar_fim(pid, 0ms).terminou) << saida();
  EXPECT_FALSE(com_webkit(pid));

  // The next window starts it again; it ends with the application.
  pid_t terceira = iniciar({"--qualquer"});
  ASSERT_GT(terceira, 0);
  ASSERT_TRUE(esperar_saida(terceira, 10s).terminou);
  ASSERT_TRUE(ate([&] { return (janelas = processo_janelas(pid)) != 0; }, 30s)) << saida();
  arvore = com_descendentes(janelas);
  ::kill(pid, SIGTERM);
  ASSERT_TRUE(esperar_saida(pid, 15s).terminou) << saida();
  EXPECT_TRUE(ate([&] { return std::none_of(arvore.begin(), arvore.end(), vivo); }, 15s));
}

// ---- the keyring daemon ended, started again, locked ----------------------------------------

// Whether the bus would start a service of its own (a keyring, a prompter) once asked for one.
bool secrets_ativavel() {
  auto bus = barramento();
  if (!bus) return false;
  GVariant* r = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus",
                                            "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return false;
  GVariantIter* nomes = nullptr;
  g_variant_get(r, "(as)", &nomes);
  bool achou = false;
  const gchar* nome = nullptr;
  while (g_variant_iter_next(nomes, "&s", &nome))
    achou = achou || std::string_view(nome) == "org.freedesktop.secrets";
  g_variant_iter_free(nomes);
  g_variant_unref(r);
  return achou;
}

// The tests that change the session's keyring: they end the daemon and start another one on the
// same folders and password, as a desktop whose keyring crashed and came back, or lock it, as a
// desktop that logs in without a password finds it (core/sessao/sessao_desktop.py chaveiro). They
// run on a session bus of their own (core/CMakeLists.txt) that starts no service on demand: while
// the keyring is away calls fail as they do on such a desktop, no prompter but the test's own
// answers the keyring, and no other test's keychain call meets the gap or the lock.
class ChaveiroProprio : public AppReal {
 protected:
  void SetUp() override {
    ASSERT_FALSE(secrets_ativavel())
        << "este barramento inicia um chaveiro trancado quando o da sessão sai: rode pelo ctest, "
           "que dá a estes testes um barramento próprio";
    AppReal::SetUp();
  }
  void TearDown() override {
    if (!no_ar_) chaveiro("iniciar");
    if (trancado_) chaveiro("destrancar");
    AppReal::TearDown();
  }

  void chaveiro(const std::string& acao) {
    auto r = teste::rodar_sessao({"chaveiro", acao});
    ASSERT_EQ(r.codigo, 0) << r.saida << r.erro;
    if (acao == "parar" || acao == "iniciar") no_ar_ = acao == "iniciar";
    if (acao == "trancar" || acao == "destrancar") trancado_ = acao == "trancar";
  }
  std::string log() { return teste::ler_arquivo(home / ".local/state/vantora/vantora-app.log"); }

  const std::string conta = home.pasta().string();
  const std::string token = "vt_0123abcd_tokenDeTesteDoAppReal01";

 private:
  bool no_ar_ = true;
  bool trancado_ = false;
};

class ChaveiroReiniciado : public ChaveiroProprio {};

// The keychain calls of a process that used the keyring before it was restarted: they reach the
// new daemon without the process being restarted, reads and writes alike (the sign-in's write
// failed with "The session wrapping the secret does not exist"), through the desktop platform and
// through the core on it. While no daemon is there, a call fails with the store's text, never as
// a missing item.
TEST_F(ChaveiroReiniciado, ChamadasDoCofreVoltamSemReiniciarOProcesso) {
  plataforma::CofreSecret cofre;
  ASSERT_EQ(cofre.ler(SERVICO_COFRE, conta).valor(), token);
  chaveiro("parar");
  chaveiro("iniciar");
  auto lido = cofre.ler(SERVICO_COFRE, conta);
  ASSERT_TRUE(lido) << lido.erro();
  EXPECT_EQ(lido.valor(), token);

  const std::string outro = "vt_0123abcd_outroTokenDepoisDoReinicio";
  chaveiro("parar");
  chaveiro("iniciar");
  char nome[] = "testes_desktop";
  char* argv[] = {nome, nullptr};
  auto gtk = plataforma::criar_plataforma_gtk(1, argv);
  App app(*gtk);
  teste::fora_do_laco([&] {
    EXPECT_EQ(guardar_token(app, outro), std::nullopt);
    EXPECT_EQ(ler_token(app), outro);
  });

  chaveiro("parar");
  auto fora = cofre.ler(SERVICO_COFRE, conta);
  ASSERT_FALSE(fora);
  EXPECT_NE(fora.erro(), plataforma::COFRE_SEM_ITEM);
  EXPECT_TRUE(cofre.gravar(SERVICO_COFRE, conta, token));
  chaveiro("iniciar");
  EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta).valor(), outro);

  chaveiro("parar");
  chaveiro("iniciar");
  EXPECT_EQ(cofre.apagar(SERVICO_COFRE, conta), std::nullopt);
  EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta).erro(), plataforma::COFRE_SEM_ITEM);
}

// Whether the process's tray menu has a top item whose text starts so.
bool tem_texto(pid_t pid, const std::string& inicio) {
  auto itens = teste::itens_da_bandeja(pid);
  if (itens.size() != 1) return false;
  for (const auto& r : teste::textos_do_menu(itens[0]["menu"]))
    if (r.starts_with(inicio)) return true;
  return false;
}

// The real application, signed in and connected, paused; the keyring goes away and the person
// resumes. The sign-in check finds a keychain that fails: it shows that, asks for no sign-in and
// opens no window. Once a keyring is back the application connects by itself, at its next check,
// with no restart.
TEST_F(ChaveiroReiniciado, AppMostraAFalhaSemPedirEntradaEConectaQuandoOChaveiroVolta) {
  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(esperar_item(pid).is_object());
  ASSERT_TRUE(ate([&] { return tem_texto(pid, "Conectado a"); }, 30s)) << saida();
  auto clicar = [&](std::vector<std::string> textos) {
    textos.insert(textos.begin(), {"clicar", "--pid", std::to_string(pid)});
    auto c = teste::rodar_sessao(textos);
    EXPECT_EQ(c.codigo, 0) << c.saida << c.erro;
  };
  clicar({"Pausar o coletor", "Até eu retomar"});
  ASSERT_TRUE(ate([&] { return tem_texto(pid, "Retomar o coletor"); }, 30s)) << saida();

  chaveiro("parar");
  clicar({"Retomar o coletor"});
  ASSERT_TRUE(ate([&] { return tem_texto(pid, "Não consegui ler o cofre de senhas: "); }, 30s))
      << saida();
  EXPECT_FALSE(tem_texto(pid, "Entre para conectar"));
  EXPECT_EQ(processo_janelas(pid), 0) << "a janela de entrar abriu\n" << saida();
  const std::size_t antes = log().size();
  EXPECT_NE(log().find("cofre de senhas: "), std::string::npos) << saida();

  chaveiro("iniciar");
  // The next check comes within 2 s; what follows it (the collector's start, its first line)
  // takes well under the rest, even on a loaded machine.
  EXPECT_TRUE(ate([&] { return log().find("app: conectado", antes) != std::string::npos; }, 10s))
      << saida();
  EXPECT_TRUE(ate([&] { return tem_texto(pid, "Conectado a"); }, 30s)) << saida();
  EXPECT_NE(log().find("cofre de senhas: respondeu de novo", antes), std::string::npos) << saida();
  EXPECT_EQ(processo_janelas(pid), 0) << saida();
}

// The desktop's prompter (the program the keyring daemon asks to put its password prompts on the
// screen), played by the test on this bus: it counts each prompt the daemon begins, and answers
// each as a person who closes it at once, or never answers any.
class Prompter {
 public:
  enum class Pessoa { fecha, nao_responde };
  explicit Prompter(Pessoa pessoa) : pessoa_(pessoa) {
    thread_ = std::thread([this] { servir(); });
    ativo_ = pronto_.get_future().get();
  }
  Prompter(const Prompter&) = delete;
  Prompter& operator=(const Prompter&) = delete;
  ~Prompter() {
    parar_ = true;
    g_main_context_wakeup(contexto_.get());
    thread_.join();
  }
  // Whether it holds the prompter's name on the bus.
  bool ativo() const { return ativo_; }
  std::size_t prompts() const { return prompts_.load(); }

 private:
  static constexpr const char* NOME = "org.gnome.keyring.SystemPrompter";
  static constexpr const char* XML = R"(<node>
  <interface name="org.gnome.keyring.internal.Prompter">
    <method name="BeginPrompting"><arg name="callback" type="o" direction="in"/></method>
    <method name="PerformPrompt"><arg name="callback" type="o" direction="in"/>
      <arg name="type" type="s" direction="in"/><arg name="properties" type="a{sv}" direction="in"/>
      <arg name="exchange" type="s" direction="in"/></method>
    <method name="StopPrompting"><arg name="callback" type="o" direction="in"/></method>
  </interface>
</node>)";

  static void chamada(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* metodo, GVariant*, GDBusMethodInvocation* invocacao,
                      gpointer dados) {
    auto* self = static_cast<Prompter*>(dados);
    if (std::string_view(metodo) == "BeginPrompting") {
      ++self->prompts_;
      if (self->pessoa_ == Pessoa::fecha) {
        g_dbus_method_invocation_return_dbus_error(invocacao, "org.freedesktop.DBus.Error.Failed",
                                                   "fechado pela pessoa");
        return;
      }
    }
    g_dbus_method_invocation_return_value(invocacao, nullptr);
  }

  // On a thread and a main context of its own, so that the calls are answered whatever the
  // test's thread is doing.
  void servir() {
    g_main_context_push_thread_default(contexto_.get());
    auto bus = barramento();
    GDBusNodeInfo* no = g_dbus_node_info_new_for_xml(XML, nullptr);
    static const GDBusInterfaceVTable TABELA{chamada, nullptr, nullptr, {}};
    guint objeto =
        g_dbus_connection_register_object(bus.get(), "/org/gnome/keyring/Prompter",
                                          no->interfaces[0], &TABELA, this, nullptr, nullptr);
    auto nome = [&](const char* metodo, GVariant* parametros) {
      GVariant* r = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus",
                                                "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                metodo, parametros, G_VARIANT_TYPE("(u)"),
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      guint32 v = 0;
      if (r) {
        g_variant_get(r, "(u)", &v);
        g_variant_unref(r);
      }
      return v;
    };
    // 4: refuse to queue for the name; 1: it is ours.
    const bool dono = objeto != 0 && nome("RequestName", g_variant_new("(su)", NOME, 4u)) == 1;
    pronto_.set_value(dono);
    while (dono && !parar_) g_main_context_iteration(contexto_.get(), TRUE);
    if (dono) (void)nome("ReleaseName", g_variant_new("(s)", NOME));
    if (objeto) g_dbus_connection_unregister_object(bus.get(), objeto);
    g_dbus_node_info_unref(no);
    g_main_context_pop_thread_default(contexto_.get());
  }

  const Pessoa pessoa_;
  std::atomic<std::size_t> prompts_{0};
  std::atomic<bool> parar_{false};
  std::unique_ptr<GMainContext, void (*)(GMainContext*)> contexto_{g_main_context_new(),
                                                                   g_main_context_unref};
  std::promise<bool> pronto_;
  bool ativo_ = false;
  std::thread thread_;
};

class ChaveiroTrancado : public ChaveiroProprio {
 protected:
  // How many lines of the log are this one.
  std::size_t no_log(const std::string& linha) {
    std::size_t n = 0;
    const std::string l = "\n" + log();
    for (auto i = l.find("\n" + linha + "\n"); i != std::string::npos;
         i = l.find("\n" + linha + "\n", i + 1))
      ++n;
    return n;
  }
  static constexpr const char* FECHADO =
      "cofre de senhas: o pedido para destrancar foi fechado sem a senha";
};

// The keychain of the desktop platform on a locked keyring: a read and a delete say "locked",
// never "no item", put no prompt on the screen and touch nothing; a write lets the keyring ask
// and, the prompt closed, says "locked" too. An unlock request puts one prompt up: closed, it
// says "locked"; left unanswered, it waits for the person while reads see the keyring that
// another program unlocked, and says "unlocked" once its prompt goes. The token stays as it was.
TEST_F(ChaveiroTrancado, CofreDizTrancadoSemPedirSenhaEDestrancarEsperaAPessoa) {
  plataforma::CofreSecret cofre;
  const std::string outro = "vt_0123abcd_tokenQueNaoDeviaFicar01";
  chaveiro("trancar");
  {
    Prompter pessoa(Prompter::Pessoa::fecha);
    ASSERT_TRUE(pessoa.ativo());
    EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta).erro(), plataforma::COFRE_TRANCADO);
    // No item of that account at all, but the default collection is locked: not "no item".
    EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta + "#89abcdef").erro(), plataforma::COFRE_TRANCADO);
    EXPECT_EQ(cofre.apagar(SERVICO_COFRE, conta), plataforma::COFRE_TRANCADO);
    EXPECT_EQ(pessoa.prompts(), 0u);

    EXPECT_EQ(cofre.gravar(SERVICO_COFRE, conta, outro), plataforma::COFRE_TRANCADO);
    EXPECT_EQ(pessoa.prompts(), 1u);
    EXPECT_EQ(cofre.destrancar(SERVICO_COFRE, conta), plataforma::COFRE_TRANCADO);
    EXPECT_EQ(pessoa.prompts(), 2u);
  }

  auto ninguem = std::make_unique<Prompter>(Prompter::Pessoa::nao_responde);
  ASSERT_TRUE(ninguem->ativo());
  std::promise<Falha> destrancou;
  auto resposta = destrancou.get_future();
  std::thread pedido([&] { destrancou.set_value(cofre.destrancar(SERVICO_COFRE, conta)); });
  const bool na_tela = ate([&] { return ninguem->prompts() == 1; }, 30s);
  EXPECT_TRUE(na_tela);
  chaveiro("destrancar");
  EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta).valor(), token);
  EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta + "#89abcdef").erro(), plataforma::COFRE_SEM_ITEM);
  if (na_tela) {
    EXPECT_EQ(resposta.wait_for(0s), std::future_status::timeout);
  }
  // The prompter goes away: the keyring ends the prompt, and the request ends with it.
  ninguem.reset();
  EXPECT_EQ(resposta.wait_for(30s), std::future_status::ready);
  pedido.join();
  EXPECT_EQ(resposta.get(), std::nullopt);

  // Nothing locked: no prompt at all.
  Prompter pessoa(Prompter::Pessoa::fecha);
  EXPECT_EQ(cofre.destrancar(SERVICO_COFRE, conta), std::nullopt);
  EXPECT_EQ(pessoa.prompts(), 0u);
  EXPECT_EQ(cofre.ler(SERVICO_COFRE, conta).valor(), token);
}

// The real application started on a locked keyring, the person closing each prompt: the tray says
// the keychain is locked, the sign-in window never opens, and the one prompt of the start is not
// put back by the checks that follow; the menu's item puts up one more. Once the keyring is
// unlocked in another program, the application connects within 10 s, with no restart, and the
// token is the one it had.
TEST_F(ChaveiroTrancado, AppDizQueEstaTrancadoPedeUmaVezENoCliqueELigaQuandoDestrancam) {
  Prompter pessoa(Prompter::Pessoa::fecha);
  ASSERT_TRUE(pessoa.ativo());
  chaveiro("trancar");
  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(esperar_item(pid).is_object());
  ASSERT_TRUE(ate([&] { return tem_texto(pid, TEXTO_COFRE_TRANCADO); }, 30s)) << saida();
  ASSERT_TRUE(ate([&] { return no_log(FECHADO) == 1; }, 30s)) << saida();
  EXPECT_EQ(pessoa.prompts(), 1u);
  EXPECT_FALSE(tem_texto(pid, "Entre para conectar"));
  EXPECT_EQ(no_log("cofre de senhas: está trancado"), 1u) << saida();
  EXPECT_EQ(no_log(std::string("app: ") + TEXTO_COFRE_TRANCADO), 1u) << saida();

  auto c = teste::rodar_sessao(
      {"clicar", "--pid", std::to_string(pid), "Destrancar o cofre de senhas…"});
  ASSERT_EQ(c.codigo, 0) << c.saida << c.erro;
  ASSERT_TRUE(ate([&] { return no_log(FECHADO) == 2; }, 30s)) << saida();
  // Seconds of checks every 2 s have gone by since the first prompt: none of them asked.
  EXPECT_EQ(pessoa.prompts(), 2u);
  EXPECT_EQ(processo_janelas(pid), 0) << "a janela de entrar abriu\n" << saida();

  const std::size_t antes = log().size();
  chaveiro("destrancar");
  EXPECT_TRUE(ate([&] { return log().find("app: conectado", antes) != std::string::npos; }, 10s))
      << saida();
  EXPECT_TRUE(ate([&] { return tem_texto(pid, "Conectado a"); }, 30s)) << saida();
  EXPECT_EQ(pessoa.prompts(), 2u);
  EXPECT_EQ(processo_janelas(pid), 0) << saida();
  EXPECT_EQ(plataforma::CofreSecret().ler(SERVICO_COFRE, conta).valor(), token);
}

// The same start with a prompt nobody answers: the tray still says the keychain is locked (it
// does not wait for the prompt), and once the keyring is unlocked in another program the
// application connects within 10 s, its prompt still on the screen (never dismissed from the
// application: gnome-keyring 42 ends on that). When that prompt goes, the request ends.
TEST_F(ChaveiroTrancado, PromptSemRespostaNaoPrendeABandejaNemALigacao) {
  auto ninguem = std::make_unique<Prompter>(Prompter::Pessoa::nao_responde);
  ASSERT_TRUE(ninguem->ativo());
  chaveiro("trancar");
  pid_t pid = iniciar();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(esperar_item(pid).is_object());
  ASSERT_TRUE(ate([&] { return tem_texto(pid, TEXTO_COFRE_TRANCADO); }, 30s)) << saida();
  ASSERT_TRUE(ate([&] { return ninguem->prompts() == 1; }, 30s)) << saida();
  EXPECT_EQ(processo_janelas(pid), 0) << saida();

  const std::size_t antes = log().size();
  chaveiro("destrancar");
  EXPECT_TRUE(ate([&] { return log().find("app: conectado", antes) != std::string::npos; }, 10s))
      << saida();
  EXPECT_EQ(ninguem->prompts(), 1u);
  EXPECT_EQ(no_log("cofre de senhas: destrancado"), 0u) << saida();
  ninguem.reset();
  EXPECT_TRUE(ate([&] { return no_log("cofre de senhas: destrancado") == 1; }, 30s)) << saida();
  EXPECT_EQ(plataforma::CofreSecret().ler(SERVICO_COFRE, conta).valor(), token);
}

}  // namespace
}  // namespace vantora
