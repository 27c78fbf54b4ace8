// The status item of the Linux platform, read and clicked over D-Bus as a desktop's tray does,
// and the images compiled into the core.
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <thread>
#include <utility>

#include "ajuda.hpp"
#include "desktop/sessao.hpp"
#include "nucleo/imagens.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"
#include "plataforma/gtk/sonda_gtk.hpp"
#include "plataforma/ponteiros_glib.hpp"

namespace vantora::plataforma {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class BandejaGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr) || !teste::sessao_pronta()) {
      FAIL() << "sem sessão de desktop: rode sob scripts/sessao_teste.sh";
    }
    p = criar_plataforma_gtk(0, nullptr);
    SondaGtk::manipuladores(*p).clique_menu = [this](const std::string& id) {
      cliques.push_back(id);
    };
  }

  // The item as the tray sees it, once it is there and `cond` holds.
  json item(const std::function<bool(const json&)>& cond = [](const json&) { return true; }) {
    json ultimo;
    auto prazo = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < prazo) {
      auto itens = teste::itens_da_bandeja(::getpid(), true);
      if (itens.size() == 1 && itens[0]["menu"].is_object()) {
        ultimo = itens[0];
        if (cond(ultimo)) return ultimo;
      }
    }
    ADD_FAILURE() << "o item não chegou ao estado esperado: " << ultimo.dump();
    return ultimo;
  }

  void clicar(std::initializer_list<std::string> textos) {
    std::vector<std::string> args{"clicar", "--pid", std::to_string(::getpid())};
    args.insert(args.end(), textos);
    auto antes = cliques.size();
    auto r = teste::rodar_sessao(args, true);
    ASSERT_EQ(r.codigo, 0) << r.erro;
    // The click comes back to us over the bus: turn the loop until it is delivered.
    auto prazo = std::chrono::steady_clock::now() + 5s;
    while (cliques.size() == antes && std::chrono::steady_clock::now() < prazo) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(5ms);
    }
  }

  std::unique_ptr<Plataforma> p;
  std::vector<std::string> cliques;
};

TEST_F(BandejaGtk, MenuRealizadoCliquesPorIdEMarcasSemClique) {
  Menu menu{
      ItemMenu::simples("cabeca", "Conectado a central · ana_pc · 1 sessão", false),
      ItemMenu::separador(),
      ItemMenu::submenu("modo", "Aprovar: Automático",
                        {ItemMenu::marcavel("modo:auto", "Automático (decide)", true),
                         ItemMenu::marcavel("modo:on", "Sempre pelo Vantora (painel)", false)}),
      ItemMenu::marcavel("inicio", "Iniciar com o computador", true),
      ItemMenu::simples("sair", "Sair"),
  };
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, menu), std::nullopt);
  json it = item();
  ASSERT_TRUE(it.is_object());
  EXPECT_EQ(it["id"], "vantora");
  EXPECT_EQ(it["status"], "Active");
  auto& m = it["menu"];
  EXPECT_EQ(teste::textos_do_menu(m),
            (std::vector<std::string>{"Conectado a central · ana_pc · 1 sessão", "",
                                      "Aprovar: Automático", "Iniciar com o computador", "Sair"}));
  EXPECT_FALSE(m["itens"][0]["habilitado"]);
  EXPECT_EQ(m["itens"][1]["tipo"], "separator");
  auto automatico = teste::item_do_menu(m, {"Aprovar: Automático", "Automático (decide)"});
  auto sempre = teste::item_do_menu(m, {"Aprovar: Automático", "Sempre pelo Vantora (painel)"});
  ASSERT_FALSE(automatico.is_null() || sempre.is_null());
  EXPECT_EQ(automatico["marca"], "checkmark");
  EXPECT_TRUE(automatico["marcado"]);
  EXPECT_FALSE(sempre["marcado"]);
  EXPECT_TRUE(teste::item_do_menu(m, {"Iniciar com o computador"})["marcado"]);
  // Ticking items while the menu was made is not a click.
  EXPECT_TRUE(cliques.empty());

  clicar({"Iniciar com o computador"});
  clicar({"Aprovar: Automático", "Sempre pelo Vantora (painel)"});
  clicar({"Sair"});
  EXPECT_EQ(cliques, (std::vector<std::string>{"inicio", "modo:on", "sair"}));

  // The same shape with other texts, states and ticks: the items are changed in place (the
  // tray keeps its item ids), and changing a tick is no click.
  cliques.clear();
  auto id_de = [&](const json& no, std::initializer_list<std::string> caminho) {
    auto i = teste::item_do_menu(no, caminho);
    return i.is_null() ? -1 : i["id"].get<int>();
  };
  int id_cabeca = id_de(m, {"Conectado a central · ana_pc · 1 sessão"});
  int id_sempre = id_de(m, {"Aprovar: Automático", "Sempre pelo Vantora (painel)"});
  Menu mesmo = menu;
  mesmo[0].texto = "Conectado a central · ana · 2 sessões";
  mesmo[2].texto = "Aprovar: Sempre pelo Vantora";
  mesmo[2].itens[0].marcado = false;
  mesmo[2].itens[1].marcado = true;
  mesmo[3].marcado = false;
  mesmo[4].habilitado = false;
  ASSERT_EQ(p->bandeja_menu(mesmo), std::nullopt);
  it = item([](const json& i) {
    auto r = teste::textos_do_menu(i["menu"]);
    return !r.empty() && r[0].ends_with("2 sessões");
  });
  auto& n = it["menu"];
  EXPECT_EQ(id_de(n, {"Conectado a central · ana · 2 sessões"}), id_cabeca);
  EXPECT_EQ(id_de(n, {"Aprovar: Sempre pelo Vantora", "Sempre pelo Vantora (painel)"}), id_sempre);
  EXPECT_TRUE(teste::item_do_menu(
      n, {"Aprovar: Sempre pelo Vantora", "Sempre pelo Vantora (painel)"})["marcado"]);
  EXPECT_FALSE(
      teste::item_do_menu(n, {"Aprovar: Sempre pelo Vantora", "Automático (decide)"})["marcado"]);
  EXPECT_FALSE(teste::item_do_menu(n, {"Iniciar com o computador"})["marcado"]);
  EXPECT_FALSE(teste::item_do_menu(n, {"Sair"})["habilitado"]);
  EXPECT_TRUE(cliques.empty());
  clicar({"Aprovar: Sempre pelo Vantora", "Automático (decide)"});
  EXPECT_EQ(cliques, std::vector<std::string>{"modo:auto"});
  // A changed text with an underscore is shown by a new menu, where it reads as written.
  mesmo[0].texto = "Conectado a central · ana_pc · 3 sessões";
  ASSERT_EQ(p->bandeja_menu(mesmo), std::nullopt);
  it = item([](const json& i) {
    auto r = teste::textos_do_menu(i["menu"]);
    return !r.empty() && r[0].ends_with("3 sessões");
  });
  EXPECT_EQ(teste::textos_do_menu(it["menu"])[0], "Conectado a central · ana_pc · 3 sessões");

  // A new menu replaces the old one as a whole; its ticks are no clicks either.
  cliques.clear();
  Menu outro{ItemMenu::marcavel("avisos", "Avisos do sistema", true),
             ItemMenu::simples("sair", "Sair")};
  ASSERT_EQ(p->bandeja_menu(outro), std::nullopt);
  it = item([](const json& i) { return teste::textos_do_menu(i["menu"]).size() == 2; });
  EXPECT_EQ(teste::textos_do_menu(it["menu"]),
            (std::vector<std::string>{"Avisos do sistema", "Sair"}));
  EXPECT_TRUE(cliques.empty());
}

// Turns the main loop for a while, as the application's loop does between status lines.
void girar_por(std::chrono::milliseconds d) {
  auto fim = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < fim) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(1ms);
  }
}

// Every change of the menu makes the tray read it again: a flood of changes, the loop turning
// between them, reaches the bus at the pace of frames, not one signal per change, and the
// newest menu is what stays. A single change after a quiet spell still lands.
TEST_F(BandejaGtk, EnxurradaDeMenusChegaAoPainelNoPassoDosQuadros) {
  auto menu_com = [](const std::string& cabeca) {
    return Menu{ItemMenu::simples("cabeca", cabeca, false), ItemMenu::separador(),
                ItemMenu::simples("sair", "Sair")};
  };
  auto cabeca_e = [](const std::string& texto) {
    return [texto](const json& i) {
      auto r = teste::textos_do_menu(i["menu"]);
      return !r.empty() && r[0] == texto;
    };
  };
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, menu_com("0 sessões")),
            std::nullopt);
  item(cabeca_e("0 sessões"));
  girar_por(1500ms);
  long antes = teste::sinais_da_bandeja(::getpid());
  ASSERT_GE(antes, 0);

  constexpr int N = 1000;
  auto inicio = std::chrono::steady_clock::now();
  for (int i = 1; i <= N; ++i) {
    ASSERT_EQ(p->bandeja_menu(menu_com(std::to_string(i) + " sessões")), std::nullopt);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  inicio)
                .count();
  EXPECT_EQ(teste::textos_do_menu(item(cabeca_e(std::to_string(N) + " sessões"))["menu"])[0],
            std::to_string(N) + " sessões");
  girar_por(1500ms);
  long durante = teste::sinais_da_bandeja(::getpid()) - antes;
  // A few signals a frame at most (the frames the flood spanned, the first and the last),
  // however slow the machine; one a change would be N.
  EXPECT_LE(durante, 3 * (ms / 16 + 2)) << "em " << ms << " ms";
  EXPECT_LT(durante, N / 4);

  ASSERT_EQ(p->bandeja_menu(menu_com("uma só")), std::nullopt);
  item(cabeca_e("uma só"));
}

// Turns the main loop until `cond` holds (false when it did not within a generous bound).
bool girar_ate(const std::function<bool()>& cond) {
  auto prazo = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > prazo) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
}

// Presentations are at least a frame apart by the pacing's clock; the platform reads its own a
// little later, so the tests allow half a frame for the difference between the two reads.
constexpr auto QUADRO_COM_FOLGA = 8ms;

// A flood of status lines that flip the state between connected and not, the loop turning
// between them: each flip changes the whole item (menu, image, title, tooltip, as a refresh asks
// for them). The panel gets the item at most once a frame, each image is decoded and written
// once, not at every flip, and the item ends on the newest state.
TEST_F(BandejaGtk, EnxurradaQueAlternaOEstadoChegaAoPainelUmaVezPorQuadro) {
  auto menu_com = [](const std::string& cabeca) {
    return Menu{ItemMenu::simples("cabeca", cabeca, false), ItemMenu::separador(),
                ItemMenu::simples("sair", "Sair")};
  };
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, menu_com("Conectando")),
            std::nullopt);
  item();

  // At least a thousand flips over many frames, the last one to connected.
  auto inicio = std::chrono::steady_clock::now();
  int i = 0;
  do {
    ++i;
    const bool ativo = i % 2 == 1;
    const std::string n = std::to_string(i);
    ASSERT_EQ(p->bandeja_menu(menu_com((ativo ? "Conectado " : "Conectando ") + n)), std::nullopt);
    ASSERT_EQ(p->bandeja_imagem(ativo ? imagem_ativa() : imagem_ociosa()), std::nullopt);
    ASSERT_EQ(p->bandeja_modelo(true), std::nullopt);
    ASSERT_EQ(p->bandeja_titulo(ativo ? std::optional<std::string>("2") : std::nullopt),
              std::nullopt);
    ASSERT_EQ(p->bandeja_dica(ativo ? "Vantora: conectado" : "Vantora: sem conexão"), std::nullopt);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  } while (i < 1000 || i % 2 == 0 || std::chrono::steady_clock::now() - inicio < 500ms);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  inicio)
                .count();
  json it = item([&](const json& j) {
    auto r = teste::textos_do_menu(j["menu"]);
    return !r.empty() && r[0] == "Conectado " + std::to_string(i) && j["titulo"] == "2" &&
           j["dica"] == "Vantora: conectado";
  });
  auto ativa = imagem_ativa();
  EXPECT_TRUE(it["icone"].get<std::string>().ends_with("-symbolic")) << it["icone"];
  EXPECT_EQ(teste::ler_arquivo(fs::path(it["pasta_icones"].get<std::string>()) /
                               (it["icone"].get<std::string>() + ".png")),
            std::string(ativa.begin(), ativa.end()));

  auto c = SondaGtk::contas_da_bandeja(*p);
  // The first change at once, then one a frame at most, the last one when its frame ended:
  // one a change would be four a flip.
  EXPECT_LE(c.apresentacoes, static_cast<std::uint64_t>(ms / 16 + 2)) << "em " << ms << " ms";
  EXPECT_GE(c.apresentacoes, 2u);
  // A change that waited for its frame starts the next frame when it is shown.
  EXPECT_GE(c.menor_intervalo, QUADRO_COM_FOLGA);
  // The idle image when the item was made, the active one at the first flip.
  EXPECT_EQ(c.decodificacoes, 2u);
  EXPECT_EQ(c.escritas, 2u);
}

// A change that waited for its frame is shown when the frame ends, and a frame starts again
// there: a change right after it waits for that frame, so two never reach the panel within one.
TEST_F(BandejaGtk, MudancaQueEsperouOQuadroAbreOutroQuadro) {
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, {ItemMenu::simples("sair", "Sair")}),
            std::nullopt);
  item();
  auto apresentacoes = [&] { return SondaGtk::contas_da_bandeja(*p).apresentacoes; };
  ASSERT_EQ(p->bandeja_titulo("1"), std::nullopt);
  // The first change goes as soon as this turn of the loop ends.
  ASSERT_TRUE(girar_ate([&] { return apresentacoes() == 1; }));
  ASSERT_EQ(p->bandeja_titulo("2"), std::nullopt);  // within the frame: it waits for its end
  ASSERT_TRUE(girar_ate([&] { return apresentacoes() == 2; }));
  ASSERT_EQ(p->bandeja_titulo("3"), std::nullopt);
  ASSERT_TRUE(girar_ate([&] { return apresentacoes() == 3; }));
  EXPECT_GE(SondaGtk::contas_da_bandeja(*p).menor_intervalo, QUADRO_COM_FOLGA);
  item([](const json& i) { return i["titulo"] == "3"; });
}

// Menus of other shapes in a flood (connected and not, in turn): each is built in the one menu
// the AppIndicator was handed. A new menu for the AppIndicator makes it register the item with the
// tray's watcher again, a D-Bus call a change that waits the call's whole timeout (and then
// writes a warning) while the watcher does not answer. The tray still reads every shape.
TEST_F(BandejaGtk, MenuDeOutraFormaNaoRegistraOItemDeNovo) {
  auto menu_de = [](int i) {
    if (i % 2 == 0) {
      return Menu{ItemMenu::simples("cabeca", "Conectado " + std::to_string(i), false),
                  ItemMenu::separador(),
                  ItemMenu::submenu("modo", "Aprovar",
                                    {ItemMenu::marcavel("modo:auto", "Automático", i % 4 == 0)}),
                  ItemMenu::simples("sair", "Sair")};
    }
    return Menu{ItemMenu::simples("cabeca", "Conectando " + std::to_string(i), false),
                ItemMenu::simples("sair", "Sair")};
  };
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, menu_de(0)), std::nullopt);
  item([](const json& i) { return teste::textos_do_menu(i["menu"]).size() == 4; });
  const long antes = teste::registros_da_bandeja(::getpid());
  ASSERT_GE(antes, 1);

  constexpr int N = 200;
  for (int i = 1; i <= N; ++i) {
    ASSERT_EQ(p->bandeja_menu(menu_de(i)), std::nullopt);
    girar_por(5ms);  // a few frames go by, each presenting another shape
  }
  json it = item([&](const json& i) {
    auto r = teste::textos_do_menu(i["menu"]);
    return !r.empty() && r[0] == "Conectado " + std::to_string(N);
  });
  EXPECT_EQ(teste::textos_do_menu(it["menu"]),
            (std::vector<std::string>{"Conectado 200", "", "Aprovar", "Sair"}));
  auto automatico = teste::item_do_menu(it["menu"], {"Aprovar", "Automático"});
  ASSERT_FALSE(automatico.is_null());
  EXPECT_TRUE(automatico["marcado"]);
  EXPECT_GE(SondaGtk::contas_da_bandeja(*p).apresentacoes, 10u);
  EXPECT_EQ(teste::registros_da_bandeja(::getpid()), antes);
  // The items of the replaced shapes are gone, and a click reaches the newest one.
  clicar({"Sair"});
  EXPECT_EQ(cliques, std::vector<std::string>{"sair"});
}

// A stopped process, let go however the test ends.
struct Parado {
  pid_t pid;
  explicit Parado(pid_t p) : pid(p) { ::kill(pid, SIGSTOP); }
  Parado(const Parado&) = delete;
  Parado& operator=(const Parado&) = delete;
  ~Parado() { continuar(); }
  void continuar() {
    if (pid > 0) ::kill(std::exchange(pid, 0), SIGCONT);
  }
};

// The session bus stopped while the item keeps changing. The bus connection keeps whatever the
// bus does not take, without bound, so a change a frame would pile up every frame's signals in
// this process: once what the last change sent has not left, no other is presented; the newest
// waits, and reaches the tray when the bus goes on. The test stops a bus of its own (ctest runs
// it on one), never the one the tests beside it use.
TEST_F(BandejaGtk, BarramentoParadoGuardaSoOItemMaisNovo) {
  if (!std::getenv("VANTORA_BARRAMENTO_PROPRIO")) {
    GTEST_SKIP() << "para um barramento próprio: rode pelo ctest";
  }
  auto menu_com = [](const std::string& cabeca) {
    return Menu{ItemMenu::simples("cabeca", cabeca, false), ItemMenu::separador(),
                ItemMenu::simples("sair", "Sair")};
  };
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, menu_com("0")), std::nullopt);
  item([](const json& i) {
    return teste::textos_do_menu(i["menu"]) == std::vector<std::string>{"0", "", "Sair"};
  });

  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  ASSERT_TRUE(bus) << (e ? e->message : "?");
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.DBus"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  ASSERT_TRUE(r) << (e ? e->message : "?");
  guint32 daemon = 0;
  g_variant_get(r, "(u)", &daemon);
  g_variant_unref(r);
  // A small send buffer on this process's connection, so that what the stopped bus does not take
  // stays in the connection at once, not after the hundreds of kilobytes the kernel would hold.
  GIOStream* fluxo = g_dbus_connection_get_stream(bus);
  ASSERT_TRUE(G_IS_SOCKET_CONNECTION(fluxo));
  ASSERT_TRUE(g_socket_set_option(g_socket_connection_get_socket(G_SOCKET_CONNECTION(fluxo)),
                                  SOL_SOCKET, SO_SNDBUF, 4096, nullptr));
  g_object_unref(bus);

  const auto antes = SondaGtk::contas_da_bandeja(*p).apresentacoes;
  int i = 0;
  {
    Parado parado(static_cast<pid_t>(daemon));
    // A second and a half of changes: some ninety frames.
    auto fim = std::chrono::steady_clock::now() + 1500ms;
    while (std::chrono::steady_clock::now() < fim) {
      ASSERT_EQ(p->bandeja_menu(menu_com(std::to_string(++i) + std::string(2000, 'x'))),
                std::nullopt);
      girar_por(2ms);
    }
    EXPECT_LE(SondaGtk::contas_da_bandeja(*p).apresentacoes - antes, 3u)
        << "em " << i << " mudanças";
  }
  const std::string ultima = std::to_string(i) + std::string(2000, 'x');
  item([&](const json& j) {
    auto rr = teste::textos_do_menu(j["menu"]);
    return !rr.empty() && rr[0] == ultima;
  });
  EXPECT_GE(SondaGtk::contas_da_bandeja(*p).apresentacoes - antes, 2u);
}

// The session bus's pid, asked on a connection of the test's own: the process's shared
// connection (the one AppIndicator uses) stays untouched. 0 when it could not be asked.
pid_t pid_do_barramento() {
  GError* e = nullptr;
  TextoG endereco(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  if (!endereco) {
    ADD_FAILURE() << (e ? e->message : "?");
    return 0;
  }
  RefG<GDBusConnection> bus(g_dbus_connection_new_for_address_sync(
      endereco.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e));
  if (!bus) {
    ADD_FAILURE() << (e ? e->message : "?");
    return 0;
  }
  GVariant* r = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.DBus"),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
  if (!r) {
    ADD_FAILURE() << (e ? e->message : "?");
    return 0;
  }
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  (void)g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return static_cast<pid_t>(pid);
}

// AppIndicator fetches the session bus and watches the tray's registry each on its own; when the
// registry's answer came before the bus (another thread of the app was connecting to the bus at
// that moment, as the keychain does at start), it wrote "g_dbus_proxy_new: assertion
// 'G_IS_DBUS_CONNECTION (connection)' failed" and the item never reached the tray. So the item
// is made only once the app's bus connection is there. Asked for while the bus cannot answer, no
// item is made; once the bus answers, it is, and the tray gets it. The test stops a bus of its
// own (ctest runs it on one).
TEST_F(BandejaGtk, ItemFeitoSoDepoisDaConexaoComOBarramento) {
  if (!std::getenv("VANTORA_BARRAMENTO_PROPRIO")) {
    GTEST_SKIP() << "para um barramento próprio: rode pelo ctest";
  }
  const pid_t daemon = pid_do_barramento();
  ASSERT_GT(daemon, 0);
  {
    Parado parado(daemon);
    ASSERT_EQ(
        p->criar_bandeja("vantora", imagem_ociosa(), true, {ItemMenu::simples("sair", "Sair")}),
        std::nullopt);
    // Changes asked for meanwhile are taken, and shown once the item is there.
    ASSERT_EQ(p->bandeja_titulo("5"), std::nullopt);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(SondaGtk::contas_da_bandeja(*p).itens, 0u) << "o item veio antes do barramento";
  }
  json it = item([](const json& i) { return i["titulo"] == "5"; });
  EXPECT_EQ(teste::textos_do_menu(it["menu"]), std::vector<std::string>{"Sair"});
  EXPECT_EQ(SondaGtk::contas_da_bandeja(*p).itens, 1u);
}

// A refresh sets the item field by field on one turn of the loop: the panel gets them together,
// never a new menu beside the old tooltip for a frame.
TEST_F(BandejaGtk, CamposDeUmRefrescoChegamJuntos) {
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, {ItemMenu::simples("sair", "Sair")}),
            std::nullopt);
  item();
  auto apresentacoes = [&] { return SondaGtk::contas_da_bandeja(*p).apresentacoes; };
  // Long after the last presentation, so that the next one may go at once.
  auto calmo = std::chrono::steady_clock::now() + 100ms;
  girar_ate([&] { return std::chrono::steady_clock::now() > calmo; });
  const auto antes = apresentacoes();
  ASSERT_EQ(p->bandeja_menu({ItemMenu::simples("cabeca", "Conectado", false)}), std::nullopt);
  ASSERT_EQ(p->bandeja_titulo("7"), std::nullopt);
  ASSERT_EQ(p->bandeja_dica("Vantora: conectado"), std::nullopt);
  ASSERT_TRUE(girar_ate([&] { return apresentacoes() > antes; }));
  auto depois = std::chrono::steady_clock::now() + 100ms;
  girar_ate([&] { return std::chrono::steady_clock::now() > depois; });
  EXPECT_EQ(apresentacoes(), antes + 1);
  json it = item([](const json& i) { return i["titulo"] == "7"; });
  EXPECT_EQ(it["dica"], "Vantora: conectado");
  EXPECT_EQ(teste::textos_do_menu(it["menu"]), std::vector<std::string>{"Conectado"});
}

TEST_F(BandejaGtk, TituloDicaEImagem) {
  EXPECT_NE(p->bandeja_titulo("1"), std::nullopt);  // before the item exists
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, {ItemMenu::simples("sair", "Sair")}),
            std::nullopt);
  ASSERT_EQ(p->bandeja_titulo("3"), std::nullopt);
  ASSERT_EQ(p->bandeja_dica("Vantora: conectado"), std::nullopt);
  json it = item([](const json& i) { return i["titulo"] == "3"; });
  EXPECT_EQ(it["dica"], "Vantora: conectado");
  std::string pasta = it["pasta_icones"];
  std::string ociosa = it["icone"];

  ASSERT_EQ(p->bandeja_titulo(std::nullopt), std::nullopt);
  ASSERT_EQ(p->bandeja_imagem(imagem_ativa()), std::nullopt);
  it = item([&](const json& i) { return i["titulo"] == "" && i["icone"] != ociosa; });
  auto ativa = imagem_ativa();
  EXPECT_EQ(teste::ler_arquivo(fs::path(pasta) / (it["icone"].get<std::string>() + ".png")),
            std::string(ativa.begin(), ativa.end()));

  // A template image carries the name trays recolour for their panel; the flag off, the same
  // image under a plain name.
  auto simbolico = [](const json& i) {
    return i["icone"].get<std::string>().ends_with("-symbolic");
  };
  EXPECT_TRUE(simbolico(it)) << it["icone"];
  ASSERT_EQ(p->bandeja_modelo(false), std::nullopt);
  json simples = item([&](const json& i) { return !simbolico(i); });
  EXPECT_EQ(teste::ler_arquivo(fs::path(pasta) / (simples["icone"].get<std::string>() + ".png")),
            std::string(ativa.begin(), ativa.end()));
  ASSERT_EQ(p->bandeja_modelo(true), std::nullopt);
  EXPECT_EQ(item(simbolico)["icone"], it["icone"]);

  // An image that does not decode is refused and the old one stays.
  std::vector<unsigned char> ruim{0x89, 'P', 'N', 'G', 0, 1, 2};
  EXPECT_NE(p->bandeja_imagem(ruim), std::nullopt);
  EXPECT_NE(p->bandeja_imagem({}), std::nullopt);
  EXPECT_EQ(item()["icone"], it["icone"]);

  // The images go away with the item.
  p.reset();
  EXPECT_FALSE(fs::exists(pasta));
}

// A refresh asks for every field, and only those that changed are set on the AppIndicator: each
// field asked for again as it is, beside a change of another one, costs nothing more than that
// change.
TEST_F(BandejaGtk, CampoPedidoIgualNaoEPostoDeNovo) {
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, {ItemMenu::simples("sair", "Sair")}),
            std::nullopt);
  // What the item shows: each case changes one field and asks for another one as it is.
  std::string titulo = "0", dica = "Vantora: 0";
  ASSERT_EQ(p->bandeja_titulo(titulo), std::nullopt);
  ASSERT_EQ(p->bandeja_dica(dica), std::nullopt);
  item([&](const json& i) { return i["dica"] == dica && i["titulo"] == titulo; });
  struct Caso {
    const char* igual;
    std::function<Falha(int)> mudar, repetir;
  };
  const std::vector<Caso> casos = {
      {"dica", [&](int i) { return p->bandeja_titulo(titulo = std::to_string(i)); },
       [&](int) { return p->bandeja_dica(dica); }},
      {"título", [&](int i) { return p->bandeja_dica(dica = "Vantora: " + std::to_string(i)); },
       [&](int) { return p->bandeja_titulo(titulo); }},
      {"imagem", [&](int i) { return p->bandeja_dica(dica = "Vantora: " + std::to_string(i)); },
       [&](int) { return p->bandeja_imagem(imagem_ociosa()); }},
  };
  int n = 1;
  for (const auto& c : casos) {
    SCOPED_TRACE(c.igual);
    const auto antes = SondaGtk::contas_da_bandeja(*p);
    // Ten refreshes, each shown before the next.
    for (int k = 0; k < 10; ++k, ++n) {
      const auto apresentadas = SondaGtk::contas_da_bandeja(*p).apresentacoes;
      ASSERT_EQ(c.mudar(n), std::nullopt);
      ASSERT_EQ(c.repetir(n), std::nullopt);
      ASSERT_TRUE(
          girar_ate([&] { return SondaGtk::contas_da_bandeja(*p).apresentacoes > apresentadas; }));
    }
    EXPECT_EQ(SondaGtk::contas_da_bandeja(*p).campos - antes.campos, 10u);
  }
}

// The template flag flipping shows the same image under the name of its other kind: each image
// is decoded once and written once per name, however often the flag and the image flip.
TEST_F(BandejaGtk, CadaImagemDecodificadaUmaVezEEscritaUmaVezPorNome) {
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, {ItemMenu::simples("sair", "Sair")}),
            std::nullopt);
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(p->bandeja_modelo(i % 2 == 1), std::nullopt);
    ASSERT_EQ(p->bandeja_imagem(i % 4 < 2 ? imagem_ativa() : imagem_ociosa()), std::nullopt);
  }
  auto c = SondaGtk::contas_da_bandeja(*p);
  EXPECT_EQ(c.decodificacoes, 2u);
  EXPECT_EQ(c.escritas, 4u);  // each image as a template and as it is
}

// The images live in the runtime folder, which cleaners empty (the one under /tmp is emptied by
// the system itself): an image whose file went away, or whose folder did, is written again before
// the item names it, so the tray never looks for a file that is not there.
TEST_F(BandejaGtk, ImagemApagadaEEscritaDeNovoAntesDeSerUsada) {
  ASSERT_EQ(p->criar_bandeja("vantora", imagem_ociosa(), true, {ItemMenu::simples("sair", "Sair")}),
            std::nullopt);
  const json primeiro = item();
  const fs::path pasta = primeiro["pasta_icones"].get<std::string>();
  ASSERT_FALSE(pasta.empty());
  struct Caso {
    const char* nome;
    std::function<void()> limpar;
  };
  const std::vector<Caso> casos = {
      {"as imagens",
       [&] {
         for (const auto& a : fs::directory_iterator(pasta)) fs::remove(a.path());
       }},
      {"a pasta", [&] { fs::remove_all(pasta); }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // Both images stored, the item on the active one; then the folder is cleaned and the item
    // goes back to an image it had stored before, and then to the other one.
    ASSERT_EQ(p->bandeja_imagem(imagem_ativa()), std::nullopt);
    const std::string ativa =
        item([&](const json& i) { return i["icone"] != primeiro["icone"]; })["icone"];
    c.limpar();
    // Each image named again is on disk, with its bytes, where the item says.
    for (auto [png, nome] : {std::pair{imagem_ociosa(), primeiro["icone"].get<std::string>()},
                             std::pair{imagem_ativa(), ativa}}) {
      ASSERT_EQ(p->bandeja_imagem(png), std::nullopt);
      json it = item([&](const json& i) { return i["icone"] == nome; });
      EXPECT_EQ(it["pasta_icones"], pasta.string());
      const fs::path arquivo = pasta / (nome + ".png");
      EXPECT_EQ(teste::ler_arquivo(arquivo), std::string(png.begin(), png.end())) << arquivo;
    }
  }
}

// ---- the images compiled into the core ----------------------------------------------------------

struct Pixels {
  int largura = 0, altura = 0;
  std::vector<unsigned char> rgba;
};

Pixels decodificar(std::span<const unsigned char> png) {
  GdkPixbufLoader* l = gdk_pixbuf_loader_new_with_type("png", nullptr);
  gdk_pixbuf_loader_write(l, png.data(), png.size(), nullptr);
  gdk_pixbuf_loader_close(l, nullptr);
  Pixels px;
  if (GdkPixbuf* b = gdk_pixbuf_loader_get_pixbuf(l)) {
    px.largura = gdk_pixbuf_get_width(b);
    px.altura = gdk_pixbuf_get_height(b);
    if (gdk_pixbuf_get_has_alpha(b) && gdk_pixbuf_get_bits_per_sample(b) == 8) {
      int passo = gdk_pixbuf_get_rowstride(b);
      const guchar* d = gdk_pixbuf_read_pixels(b);
      for (int y = 0; y < px.altura; ++y) {
        px.rgba.insert(px.rgba.end(), d + y * passo, d + y * passo + px.largura * 4);
      }
    }
  }
  g_object_unref(l);
  return px;
}

// Template images in one neutral grey (it reads on light and dark panels where a tray draws the
// image as it is), each state with its own alphas.
TEST(Imagens, StatusCinzaNeutroComSeteFavosEOAlfaDeCadaEstado) {
  struct Caso {
    std::span<const unsigned char> png;
    int favos, brasa;
  };
  for (const auto& c : {Caso{imagem_ociosa(), 40, 89}, Caso{imagem_ativa(), 115, 255}}) {
    Pixels px = decodificar(c.png);
    ASSERT_EQ(px.largura, 44);
    ASSERT_EQ(px.altura, 44);
    ASSERT_EQ(px.rgba.size(), 44u * 44u * 4u);
    std::map<int, int> alfas;
    for (std::size_t i = 0; i < px.rgba.size(); i += 4) {
      const int cinza = px.rgba[i + 3] == 0 ? 0 : 0x86;
      ASSERT_EQ(px.rgba[i], cinza) << "pixel " << i / 4;
      ASSERT_EQ(px.rgba[i + 1], cinza) << "pixel " << i / 4;
      ASSERT_EQ(px.rgba[i + 2], cinza) << "pixel " << i / 4;
      ++alfas[px.rgba[i + 3]];
    }
    // The hexagons' own alphas are the most common after the transparent background; the
    // upper-right hexagon (its centre at about (35, 12)) carries the stronger one.
    int comum = 0;
    for (auto [alfa, n] : alfas) {
      if (alfa != 0 && (comum == 0 || n > alfas[comum])) comum = alfa;
    }
    EXPECT_EQ(comum, c.favos);
    EXPECT_EQ(alfas.rbegin()->first, c.brasa);
    EXPECT_EQ(px.rgba[(12 * 44 + 35) * 4 + 3], c.brasa);
    EXPECT_EQ(px.rgba[(22 * 44 + 20) * 4 + 3], c.favos);  // the centre hexagon
  }
}

TEST(Imagens, IconeDaJanelaEOSimboloEm32) {
  auto icone = icone_janela();
  ASSERT_EQ(icone.size(), 4096u);
  auto pixel = [&](int x, int y) { return &icone[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  EXPECT_EQ(pixel(0, 0)[3], 0);  // transparent corners of the rounded tile
  EXPECT_EQ(pixel(31, 31)[3], 0);
  EXPECT_EQ(pixel(16, 30)[3], 255);  // the dark tile
  EXPECT_LT(pixel(16, 30)[0], 60);
  const unsigned char* brasa = pixel(24, 11);  // the orange hexagon at the upper right
  EXPECT_GT(brasa[0], 200);
  EXPECT_LT(brasa[2], 150);
  const unsigned char* centro = pixel(15, 16);  // the violet centre hexagon
  EXPECT_GT(centro[2], centro[1]);
  EXPECT_GT(centro[2], 150);
  // The bundle's 32 x 32 icon is the same picture.
  auto png = teste::ler_arquivo(fs::path(VANTORA_PASTA_TESTES) / "../icons/32x32.png");
  Pixels px = decodificar({reinterpret_cast<const unsigned char*>(png.data()), png.size()});
  EXPECT_EQ(px.rgba, std::vector<unsigned char>(icone.begin(), icone.end()));
}

}  // namespace
}  // namespace vantora::plataforma
