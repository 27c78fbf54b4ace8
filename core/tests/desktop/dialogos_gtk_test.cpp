// Dialogs, the folder picker, notifications and the opener on the real desktop platform.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ajuda.hpp"
#include "gtk_teste.hpp"
#include "nucleo/app.hpp"
#include "nucleo/avisos.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/telas.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"
#include "plataforma/gtk/sonda_gtk.hpp"

namespace vantora {
namespace {

using namespace std::chrono_literals;

bool esperar(const std::function<bool()>& cond, std::chrono::milliseconds limite = 10s) {
  return teste::esperar(cond, limite);
}

template <class T>
std::vector<T*> janelas_do_tipo(GType tipo) {
  std::vector<T*> achadas;
  GList* todas = gtk_window_list_toplevels();
  for (GList* l = todas; l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, tipo) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      achadas.push_back(static_cast<T*>(l->data));
    }
  }
  g_list_free(todas);
  return achadas;
}

std::string texto_de(GtkMessageDialog* d) {
  gchar* t = nullptr;
  g_object_get(d, "text", &t, nullptr);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

std::string texto_do_botao(GtkDialog* d, int resposta) {
  GtkWidget* b = gtk_dialog_get_widget_for_response(d, resposta);
  return b ? gtk_button_get_label(GTK_BUTTON(b)) : "";
}

class DialogosGtk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto erro = plataforma.construir({})) FAIL() << *erro;
  }
  void TearDown() override {
    for (auto* d : janelas_do_tipo<GtkWidget>(GTK_TYPE_DIALOG)) gtk_widget_destroy(d);
    esperar([] { return false; }, 50ms);
  }

  teste::HomeTemporaria home;
  std::unique_ptr<plataforma::Plataforma> dona = plataforma::criar_plataforma_gtk(0, nullptr);
  plataforma::Plataforma& plataforma = *dona;
};

TEST_F(DialogosGtk, MensagemComOTextoComoEleESemEsperar) {
  const std::string texto = "%s %n %d <b>não</b> & \xff fim";
  plataforma.mensagem("Vantora", texto);  // returns at once: nobody answers this dialog here
  ASSERT_TRUE(
      esperar([] { return !janelas_do_tipo<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG).empty(); }));
  auto* d = janelas_do_tipo<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG)[0];
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Vantora");
  EXPECT_EQ(texto_de(d), "%s %n %d <b>não</b> & \xEF\xBF\xBD fim");
  gboolean marcacao = TRUE;
  g_object_get(d, "use-markup", &marcacao, nullptr);
  EXPECT_FALSE(marcacao);
  gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_OK);
  EXPECT_TRUE(
      esperar([] { return janelas_do_tipo<GtkMessageDialog>(GTK_TYPE_MESSAGE_DIALOG).empty(); }));
}

TEST_F(DialogosGtk, ConfirmacaoRespondeNoLacoPrincipal) {
  struct Caso {
    int resposta;
    bool esperado;
  };
  for (const Caso& caso : {Caso{GTK_RESPONSE_ACCEPT, true}, Caso{GTK_RESPONSE_CANCEL, false},
                           Caso{GTK_RESPONSE_DELETE_EVENT, false}}) {
    auto resposta = std::make_shared<std::promise<std::pair<bool, std::thread::id>>>();
    auto futura = resposta->get_future();
    plataforma.confirmar("Sair do prédio?", "Esse prédio deixa de ver esta máquina.",
                         "Sair do prédio", "Cancelar_já", [resposta](bool sim) {
                           resposta->set_value({sim, std::this_thread::get_id()});
                         });
    ASSERT_TRUE(
        esperar([] { return !janelas_do_tipo<GtkDialog>(GTK_TYPE_MESSAGE_DIALOG).empty(); }));
    auto* d = janelas_do_tipo<GtkDialog>(GTK_TYPE_MESSAGE_DIALOG)[0];
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Sair do prédio?");
    EXPECT_EQ(texto_de(GTK_MESSAGE_DIALOG(d)), "Esse prédio deixa de ver esta máquina.");
    EXPECT_EQ(texto_do_botao(d, GTK_RESPONSE_ACCEPT), "Sair do prédio");
    // The label is shown as given, not read as a mnemonic.
    EXPECT_EQ(texto_do_botao(d, GTK_RESPONSE_CANCEL), "Cancelar__já");
    EXPECT_EQ(futura.wait_for(0s), std::future_status::timeout);
    gtk_dialog_response(d, caso.resposta);
    ASSERT_TRUE(esperar([&] { return futura.wait_for(0s) == std::future_status::ready; }));
    auto [sim, thread] = futura.get();
    EXPECT_EQ(sim, caso.esperado);
    EXPECT_EQ(thread, std::this_thread::get_id());  // the main loop's: the answer never waits
    EXPECT_TRUE(
        esperar([] { return janelas_do_tipo<GtkDialog>(GTK_TYPE_MESSAGE_DIALOG).empty(); }));
  }
}

// The picker through the command the pages call: it blocks only the worker that asked, and a
// choice with no file path (a remote folder) rejects the page's call with a clear text.
TEST_F(DialogosGtk, SeletorDePastaBloqueiaSoQuemPediuERecusaPastaRemota) {
  auto pasta = home.pasta() / "projetos";
  std::filesystem::create_directories(pasta);
  App app(plataforma);
  enum class Fim { local, cancelar, remota };
  for (Fim fim : {Fim::local, Fim::cancelar, Fim::remota}) {
    auto resposta = std::make_shared<std::promise<plataforma::Resposta>>();
    auto escolhida = resposta->get_future();
    ASSERT_TRUE(tratar_comando(app, "escolher_pasta", nlohmann::json::object(), "configurar",
                               [resposta](plataforma::Resposta r) { resposta->set_value(r); }));
    ASSERT_TRUE(
        esperar([] { return !janelas_do_tipo<GtkDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG).empty(); }));
    auto* d = janelas_do_tipo<GtkDialog>(GTK_TYPE_FILE_CHOOSER_DIALOG)[0];
    auto* seletor = GTK_FILE_CHOOSER(d);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Pasta que o prédio pode ver");
    EXPECT_EQ(gtk_file_chooser_get_action(seletor), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    EXPECT_EQ(escolhida.wait_for(0s), std::future_status::timeout);
    auto ir_para = [&](const std::string& uri) {
      gtk_file_chooser_set_current_folder_uri(seletor, uri.c_str());
      ASSERT_TRUE(esperar([&] {
        gchar* atual = gtk_file_chooser_get_current_folder_uri(seletor);
        bool ok = atual && uri == atual;
        g_free(atual);
        return ok;
      })) << uri;
      gtk_dialog_response(d, GTK_RESPONSE_ACCEPT);
    };
    if (fim == Fim::local) {
      ir_para("file://" + pasta.string());
    } else if (fim == Fim::remota) {
      // A location GIO reaches without a file path, as a network share would be.
      gtk_file_chooser_set_local_only(seletor, FALSE);
      ir_para("resource:///org/gtk/libgtk");
    } else {
      gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
    }
    ASSERT_TRUE(esperar([&] { return escolhida.wait_for(0s) == std::future_status::ready; }));
    auto r = escolhida.get();
    if (fim == Fim::local) {
      ASSERT_TRUE(r.ok) << r.erro;
      EXPECT_EQ(r.valor, pasta.string());
    } else if (fim == Fim::cancelar) {
      ASSERT_TRUE(r.ok) << r.erro;
      EXPECT_TRUE(r.valor.is_null());
    } else {
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.erro, "A pasta escolhida não é uma pasta local.");
    }
  }
}

TEST_F(DialogosGtk, AbridorSoParaWebEArquivos) {
  for (const char* recusado :
       {"javascript:alert(1)", "ftp://exemplo.com/x", "smb://servidor/pasta",
        "x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles",
        "relativo/arquivo.txt", "", "-e", "sh -c 'touch /tmp/x'", "https://exem plo.com",
        "data:text/html,<b>x</b>", "mailto:a@b.c"}) {
    auto erro = plataforma.abrir(recusado);
    EXPECT_TRUE(erro) << recusado;
  }
}

// The notification service's object and name on a session bus connection of its own, made in
// the calling thread's default main context, where its calls then run. A `Notify` call goes to
// `ao_notificar`, which answers it now or later; the other calls are answered here. The name
// goes to whoever asked for it last.
class ServicoDeAvisos {
 public:
  using AoNotificar = std::function<void(GVariant* parametros, GDBusMethodInvocation* inv)>;

  ServicoDeAvisos(bool le_marcacao, AoNotificar ao_notificar, std::function<void()> ao_ter_nome)
      : le_marcacao_(le_marcacao),
        ao_notificar_(std::move(ao_notificar)),
        ao_ter_nome_(std::move(ao_ter_nome)) {
    gchar* endereco = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!endereco) return;
    conexao_ = g_dbus_connection_new_for_address_sync(
        endereco,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(endereco);
    if (!conexao_) return;
    GDBusNodeInfo* no = g_dbus_node_info_new_for_xml(XML, nullptr);
    static const GDBusInterfaceVTable tabela = {chamada, nullptr, nullptr, {}};
    registro_ =
        g_dbus_connection_register_object(conexao_, "/org/freedesktop/Notifications",
                                          no->interfaces[0], &tabela, this, nullptr, nullptr);
    g_dbus_node_info_unref(no);
    dono_ = g_bus_own_name_on_connection(
        conexao_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_REPLACE,
        +[](GDBusConnection*, const gchar*, gpointer d) {
          static_cast<ServicoDeAvisos*>(d)->ao_ter_nome_();
        },
        nullptr, this, nullptr);
  }
  ServicoDeAvisos(const ServicoDeAvisos&) = delete;
  ServicoDeAvisos& operator=(const ServicoDeAvisos&) = delete;
  ~ServicoDeAvisos() {
    if (dono_) g_bus_unown_name(dono_);
    if (registro_) g_dbus_connection_unregister_object(conexao_, registro_);
    if (conexao_) {
      g_dbus_connection_close_sync(conexao_, nullptr, nullptr);
      g_object_unref(conexao_);
    }
  }

  bool conectado() const { return conexao_ != nullptr; }

 private:
  static void chamada(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* metodo, GVariant* parametros, GDBusMethodInvocation* inv,
                      gpointer d) {
    auto* s = static_cast<ServicoDeAvisos*>(d);
    std::string m = metodo;
    if (m == "GetCapabilities") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      g_variant_builder_add(&b, "s", "body");
      if (s->le_marcacao_) g_variant_builder_add(&b, "s", "body-markup");
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &b));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(ssss)", "teste", "vantora", "1", "1.2"));
    } else if (m == "Notify") {
      s->ao_notificar_(parametros, inv);
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  static constexpr const char* XML =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
      "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
      "<arg type='s' direction='out'/></method>"
      "</interface></node>";

  bool le_marcacao_;
  AoNotificar ao_notificar_;
  std::function<void()> ao_ter_nome_;
  GDBusConnection* conexao_ = nullptr;
  guint registro_ = 0, dono_ = 0;
};

// A notification server on the test's session bus that records what it is asked to show.
class ServidorDeAvisos {
 public:
  explicit ServidorDeAvisos(bool le_marcacao) : le_marcacao_(le_marcacao) {}

  bool iniciar() {
    servico_.emplace(
        le_marcacao_,
        [this](GVariant* parametros, GDBusMethodInvocation* inv) {
          const gchar *titulo = nullptr, *corpo = nullptr;
          g_variant_get_child(parametros, 3, "&s", &titulo);
          g_variant_get_child(parametros, 4, "&s", &corpo);
          {
            std::lock_guard t(trava);
            recebidas.emplace_back(titulo, corpo);
            if (segurar) {
              seguradas.push_back(inv);
              return;
            }
          }
          g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
        },
        [this] { nome_ = true; });
    if (!servico_->conectado()) return false;
    return esperar([this] { return nome_.load(); }, 5s);
  }

  std::mutex trava;
  std::vector<std::pair<std::string, std::string>> recebidas;
  // While held, `Notify` calls are recorded but not answered, as by a server that hangs.
  bool segurar = false;
  std::vector<GDBusMethodInvocation*> seguradas;

  // Answers the held calls (on the main thread).
  void soltar() {
    std::vector<GDBusMethodInvocation*> lista;
    {
      std::lock_guard t(trava);
      segurar = false;
      lista.swap(seguradas);
    }
    for (auto* inv : lista) g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
  }

 private:
  bool le_marcacao_;
  std::atomic<bool> nome_{false};
  // Last: gone first, before what its calls write to.
  std::optional<ServicoDeAvisos> servico_;
};

// `notificar` of the core over the real platform; the server answers on this (main) thread, so
// the notification is sent from another one, as the core's threads do.
void notificar_de_outra_thread(App& app, const std::string& titulo, const std::string& corpo) {
  auto feito = std::async(std::launch::async, [&] { notificar(app, titulo, corpo); });
  ASSERT_TRUE(esperar([&] { return feito.wait_for(0s) == std::future_status::ready; }));
}

// A notification server that does not answer once held the caller for the whole D-Bus timeout
// per notification. The calls return at once, from this very thread, which runs the server; what
// waits is bounded (one with the server and eight in the queue), and goes out in order once the
// server answers.
TEST_F(DialogosGtk, ServidorDeNotificacoesQueNaoRespondeNaoPrendeQuemNotifica) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) FAIL() << "sem barramento de sessão";
  ServidorDeAvisos servidor(false);
  ASSERT_TRUE(servidor.iniciar());
  servidor.segurar = true;
  // The first is with the server, which holds it: the queue behind it is empty.
  ASSERT_EQ(plataforma.notificar("Vantora", "0"), std::nullopt);
  ASSERT_TRUE(esperar([&] {
    std::lock_guard t(servidor.trava);
    return !servidor.seguradas.empty();
  }));
  constexpr int AVISOS = 100;
  std::vector<std::string> aceitos{"0"};
  for (int i = 1; i < AVISOS; ++i) {
    if (!plataforma.notificar("Vantora", std::to_string(i))) aceitos.push_back(std::to_string(i));
  }
  // Eight wait; the rest were refused rather than kept.
  EXPECT_EQ(aceitos, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8"}));
  servidor.soltar();
  // They go one a second once the server took the first.
  ASSERT_TRUE(esperar(
      [&] {
        std::lock_guard t(servidor.trava);
        return servidor.recebidas.size() >= aceitos.size();
      },
      30s));
  // One more, waited for: the server has taken every one sent before it by then.
  auto fim = std::async(std::launch::async,
                        [&] { return plataforma.notificar_e_esperar("Vantora", "fim"); });
  ASSERT_TRUE(esperar([&] { return fim.wait_for(0s) == std::future_status::ready; }, 30s));
  EXPECT_EQ(fim.get(), std::nullopt);
  aceitos.push_back("fim");
  std::lock_guard t(servidor.trava);
  std::vector<std::string> corpos;
  for (const auto& r : servidor.recebidas) corpos.push_back(r.second);
  EXPECT_EQ(corpos, aceitos);
}

// The collector's notices are paced from when the server took the last one: a worker that asks
// to wait is let go only once the server has answered for its notification.
TEST_F(DialogosGtk, QuemEsperaANotificacaoSoSegueQuandoOServidorResponde) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) FAIL() << "sem barramento de sessão";
  ServidorDeAvisos servidor(false);
  ASSERT_TRUE(servidor.iniciar());
  servidor.segurar = true;
  auto feito = std::async(std::launch::async,
                          [&] { return plataforma.notificar_e_esperar("Vantora", "Sua vez"); });
  ASSERT_TRUE(esperar([&] {
    std::lock_guard t(servidor.trava);
    return !servidor.seguradas.empty();
  }));
  esperar([] { return false; }, 300ms);
  EXPECT_NE(feito.wait_for(0s), std::future_status::ready);
  servidor.soltar();
  ASSERT_TRUE(esperar([&] { return feito.wait_for(0s) == std::future_status::ready; }));
  EXPECT_FALSE(feito.get());
}

// A notification server in a thread and main context of its own, as in a process of its own:
// stopped, it takes nothing, and what comes meanwhile waits for it; when it goes on it takes all
// that waited at once, as a stopped process does. It notes when it took each notification.
class ServidorParavel {
 public:
  using Relogio = std::chrono::steady_clock;
  struct Tomada {
    Relogio::time_point quando;
    std::string corpo;
  };

  ~ServidorParavel() {
    continuar();
    if (contexto_) {
      g_main_context_invoke(
          contexto_,
          +[](gpointer d) -> gboolean {
            g_main_loop_quit(static_cast<ServidorParavel*>(d)->laco_);
            return G_SOURCE_REMOVE;
          },
          this);
    }
    if (thread_.joinable()) thread_.join();
  }

  bool iniciar() {
    thread_ = std::thread([this] { rodar(); });
    return esperar([this] { return nome_.load() || fim_.load(); }, 10s) && nome_;
  }

  // Stops taking anything (once this returns), until `continuar`.
  void parar() {
    {
      std::lock_guard t(trava_);
      parado_ = true;
    }
    g_main_context_invoke(
        contexto_,
        +[](gpointer d) -> gboolean {
          auto* s = static_cast<ServidorParavel*>(d);
          std::unique_lock t(s->trava_);
          s->preso_ = true;
          s->cv_.notify_all();
          s->cv_.wait(t, [s] { return !s->parado_; });
          s->preso_ = false;
          return G_SOURCE_REMOVE;
        },
        this);
    std::unique_lock t(trava_);
    cv_.wait(t, [this] { return preso_; });
  }
  void continuar() {
    std::lock_guard t(trava_);
    parado_ = false;
    cv_.notify_all();
  }
  std::vector<Tomada> tomadas() {
    std::lock_guard t(trava_);
    return tomadas_;
  }

 private:
  void rodar() {
    contexto_ = g_main_context_new();
    g_main_context_push_thread_default(contexto_);
    laco_ = g_main_loop_new(contexto_, FALSE);
    {
      ServicoDeAvisos servico(
          false,
          [this](GVariant* parametros, GDBusMethodInvocation* inv) {
            const gchar* corpo = nullptr;
            g_variant_get_child(parametros, 4, "&s", &corpo);
            {
              std::lock_guard t(trava_);
              tomadas_.push_back({Relogio::now(), corpo});
            }
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
          },
          [this] { nome_ = true; });
      if (servico.conectado()) g_main_loop_run(laco_);
    }
    fim_ = true;
    g_main_loop_unref(laco_);
    g_main_context_pop_thread_default(contexto_);
    g_main_context_unref(contexto_);
  }

  std::thread thread_;
  GMainContext* contexto_ = nullptr;
  GMainLoop* laco_ = nullptr;
  std::atomic<bool> nome_{false}, fim_{false};
  std::mutex trava_;
  std::condition_variable cv_;
  bool parado_ = false, preso_ = false;
  std::vector<Tomada> tomadas_;
};

// The shortest gap between two notifications the server took, and their bodies in order.
std::pair<std::chrono::milliseconds, std::vector<std::string>> ritmo(
    const std::vector<ServidorParavel::Tomada>& tomadas) {
  auto menor = std::chrono::milliseconds::max();
  std::vector<std::string> corpos;
  for (std::size_t i = 0; i < tomadas.size(); ++i) {
    corpos.push_back(tomadas[i].corpo);
    if (i > 0) {
      menor = std::min(menor, std::chrono::duration_cast<std::chrono::milliseconds>(
                                  tomadas[i].quando - tomadas[i - 1].quando));
    }
  }
  return {menor, corpos};
}

bool em_barramento_proprio() {
  return std::getenv("VANTORA_BARRAMENTO_PROPRIO") != nullptr;
}

// Notifications that waited in the sender while the server was stopped go out one a second
// once it goes on, counted from when it took the one before: it never gets them at once. The
// server holds its name on a bus of its own (ctest runs it on one).
TEST_F(DialogosGtk, AvisosQueEsperaramOServidorParadoSaemUmPorSegundo) {
  if (!em_barramento_proprio()) GTEST_SKIP() << "para um barramento próprio: rode pelo ctest";
  ServidorParavel servidor;
  ASSERT_TRUE(servidor.iniciar());
  ASSERT_FALSE(plataforma.notificar("Vantora", "0"));
  ASSERT_TRUE(esperar([&] { return servidor.tomadas().size() == 1; }));
  servidor.parar();
  for (const char* corpo : {"1", "2", "3"}) ASSERT_FALSE(plataforma.notificar("Vantora", corpo));
  esperar([] { return false; }, 2s);
  servidor.continuar();
  ASSERT_TRUE(esperar([&] { return servidor.tomadas().size() == 4; }, 30s));
  auto [menor, corpos] = ritmo(servidor.tomadas());
  EXPECT_EQ(corpos, (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_GE(menor, 1s);
}

// The collector's notices with the server stopped for longer than a call waits for it (the
// capabilities' call and then the notification's time out): it shows the one it was handed
// when it goes on, the next a second after that, and those that came meanwhile joined into that
// one. Handed more while it was stopped, it would show them all at once.
TEST_F(DialogosGtk, ServidorDeNotificacoesParadoAlemDoTempoDaChamadaMostraUmPorSegundo) {
  if (!em_barramento_proprio()) GTEST_SKIP() << "para um barramento próprio: rode pelo ctest";
  ServidorParavel servidor;
  ASSERT_TRUE(servidor.iniciar());
  App app(plataforma);
  app.avisos_coletor.por({{"Vantora", "A", 1}});
  ASSERT_TRUE(esperar([&] { return servidor.tomadas().size() == 1; }));
  servidor.parar();
  app.avisos_coletor.por({{"Vantora", "B", 1}});  // handed to the server a second after A
  // Past both calls' timeouts (25 s each), the notices coming all along.
  const auto volta = std::chrono::steady_clock::now() + 55s;
  int depois = 0;
  while (std::chrono::steady_clock::now() < volta) {
    esperar([] { return false; }, 5s);
    app.avisos_coletor.por({{"Vantora", "C", 1}});
    ++depois;
  }
  servidor.continuar();
  ASSERT_TRUE(esperar([&] { return servidor.tomadas().size() >= 3; }, 30s));
  // Whatever else would come, comes within this.
  esperar([] { return false; }, 3s);
  ASSERT_TRUE(esperar([&] { return app.avisos_coletor.entregues(); }, 30s));
  auto [menor, corpos] = ritmo(servidor.tomadas());
  ASSERT_EQ(corpos.size(), 3u) << testing::PrintToString(corpos);
  EXPECT_EQ(corpos[0], "A");
  EXPECT_EQ(corpos[1], "B");
  EXPECT_EQ(corpos[2], aviso_de_mais(static_cast<std::size_t>(depois)).corpo);
  EXPECT_GE(menor, 1s);
}

TEST_F(DialogosGtk, NotificacaoMostraOCorpoComoTexto) {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) FAIL() << "sem barramento de sessão";
  App app(plataforma);
  const std::string corpo = "<b>Pedido</b> & <i>rm -rf</i> \xff";
  {
    ServidorDeAvisos servidor(true);
    ASSERT_TRUE(servidor.iniciar());
    notificar_de_outra_thread(app, "Vantora <b>", corpo);
    ASSERT_TRUE(esperar([&] {
      std::lock_guard t(servidor.trava);
      return !servidor.recebidas.empty();
    }));

    // Switched off by the flag file: nothing reaches the server.
    teste::escrever_arquivo(home / ".vantora/avisos-desligados", "");
    notificar_de_outra_thread(app, "Vantora", "não aparece");
    std::filesystem::remove(home / ".vantora/avisos-desligados");

    std::lock_guard t(servidor.trava);
    ASSERT_EQ(servidor.recebidas.size(), 1u);
    EXPECT_EQ(servidor.recebidas[0].first, "Vantora <b>");
    EXPECT_EQ(servidor.recebidas[0].second,
              "&lt;b&gt;Pedido&lt;/b&gt; &amp; &lt;i&gt;rm -rf&lt;/i&gt; \xEF\xBF\xBD");
  }
  {
    // A server that shows the body as plain text gets it unchanged.
    ServidorDeAvisos servidor(false);
    ASSERT_TRUE(servidor.iniciar());
    notificar_de_outra_thread(app, "Vantora", corpo);
    ASSERT_TRUE(esperar([&] {
      std::lock_guard t(servidor.trava);
      return !servidor.recebidas.empty();
    }));
    std::lock_guard t(servidor.trava);
    ASSERT_EQ(servidor.recebidas.size(), 1u);
    EXPECT_EQ(servidor.recebidas[0].second, "<b>Pedido</b> & <i>rm -rf</i> \xEF\xBF\xBD");
  }
}

// The opener's launches reach the desktop's default application for web addresses: here a
// handler of the test's own, the default of this test's HOME only, which appends each address it
// is given to a file.
class Abridor : public DialogosGtk {
 protected:
  void SetUp() override {
    DialogosGtk::SetUp();
    namespace fs = std::filesystem;
    const fs::path config = g_get_user_config_dir();
    // The association must stay the test's own: never written where another program reads it.
    ASSERT_EQ(config.string().rfind(home.pasta().string(), 0), 0u) << config;
    const std::string nome = "vantora-abridor-" + std::to_string(::getpid()) + ".desktop";
    const fs::path script = home / "abridor.sh";
    teste::escrever_arquivo(
        script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + (home / "abertos").string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    // Listing no type of its own, the handler is no other test's default.
    desktop_ = fs::path(g_get_user_data_dir()) / "applications" / nome;
    teste::escrever_arquivo(desktop_,
                            "[Desktop Entry]\nType=Application\nName=Abridor de teste\n"
                            "NoDisplay=true\nExec=" +
                                script.string() + " %u\n");
    teste::escrever_arquivo(config / "mimeapps.list",
                            "[Added Associations]\nx-scheme-handler/https=" + nome +
                                ";\n[Default Applications]\nx-scheme-handler/https=" + nome +
                                ";\n");
  }
  void TearDown() override {
    // Nothing may still use the platform when the test ends.
    EXPECT_TRUE(esperar([&] { return plataforma::SondaGtk::abridor_ocioso(plataforma); }));
    std::error_code ec;
    std::filesystem::remove(desktop_, ec);
    DialogosGtk::TearDown();
  }
  std::vector<std::string> abertos() {
    std::istringstream f(teste::ler_arquivo(home / "abertos"));
    std::vector<std::string> r;
    for (std::string l; std::getline(f, l);) r.push_back(l);
    std::sort(r.begin(), r.end());
    return r;
  }

  std::filesystem::path desktop_;
};

// A burst of one address while the opener is busy launches it once; different addresses all go,
// each once; past the queue's bound the opener answers an error rather than dropping the address
// unsaid, and an address already waiting is still joined.
TEST_F(Abridor, RajadaDoMesmoEnderecoAbreUmaVezEOsOutrosTodos) {
  const std::string base = "https://abridor.invalid/";
  std::promise<void> soltar;
  ASSERT_EQ(plataforma::SondaGtk::ocupar_abridor(plataforma, soltar.get_future().share()),
            std::nullopt);
  for (int i = 0; i < 68; ++i) ASSERT_EQ(plataforma.abrir(base + "log"), std::nullopt);
  std::vector<std::string> esperados{base + "log"};
  for (int i = 0; i < 15; ++i) {  // with the log, the 16 the opener keeps waiting
    esperados.push_back(base + "pagina/" + std::to_string(i));
    ASSERT_EQ(plataforma.abrir(esperados.back()), std::nullopt);
  }
  EXPECT_EQ(plataforma.abrir(base + "mais"),
            "trabalho demais esperando (abrir); tente de novo daqui a pouco");
  EXPECT_EQ(plataforma.abrir(base + "log"), std::nullopt);
  soltar.set_value();

  std::sort(esperados.begin(), esperados.end());
  ASSERT_TRUE(esperar([&] {
    return plataforma::SondaGtk::abridor_ocioso(plataforma) && abertos().size() >= 16;
  })) << abertos().size();
  EXPECT_EQ(abertos(), esperados);

  // Room again: the one refused is taken now.
  ASSERT_EQ(plataforma.abrir(base + "mais"), std::nullopt);
  esperados.push_back(base + "mais");
  std::sort(esperados.begin(), esperados.end());
  ASSERT_TRUE(esperar([&] { return abertos().size() >= 17; }));
  EXPECT_EQ(abertos(), esperados);
}

}  // namespace
}  // namespace vantora
