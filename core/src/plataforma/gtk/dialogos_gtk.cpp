// Message and confirmation dialogs, the folder picker, notifications and the system opener.
#include <libnotify/notify.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "plataforma/gtk/gtk_interna.hpp"
#include "plataforma/ponteiros_glib.hpp"

namespace vantora::plataforma {

namespace {

constexpr const char* PASTA_NAO_LOCAL = "A pasta escolhida não é uma pasta local.";

// Outside text may hold invalid UTF-8; GTK and D-Bus take only valid text.
std::string utf8(const std::string& texto) {
  TextoG t(g_utf8_make_valid(texto.c_str(), static_cast<gssize>(texto.size())));
  return t.get();
}

// GTK reads "_" in a button label as a mnemonic mark; the label is shown as given.
std::string sem_mnemonico(const std::string& texto) {
  std::string s;
  for (char c : utf8(texto)) {
    if (c == '_') s += '_';
    s += c;
  }
  return s;
}

// A dialog on no parent window, with the text set as a property: never markup, never a format.
GtkWidget* novo_dialogo(const std::string& titulo, const std::string& texto,
                        GtkButtonsType botoes) {
  GtkWidget* d =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, botoes, nullptr);
  g_object_set(d, "text", utf8(texto).c_str(), "use-markup", FALSE, nullptr);
  gtk_window_set_title(GTK_WINDOW(d), utf8(titulo).c_str());
  gtk_window_set_position(GTK_WINDOW(d), GTK_WIN_POS_CENTER);
  return d;
}

}  // namespace

void PlataformaGtk::mensagem(const std::string& titulo, const std::string& texto) {
  no_principal([titulo, texto] {
    GtkWidget* d = novo_dialogo(titulo, texto, GTK_BUTTONS_OK);
    g_signal_connect(d, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_window_present(GTK_WINDOW(d));
  });
}

void PlataformaGtk::confirmar(const std::string& titulo, const std::string& texto,
                              const std::string& sim, const std::string& nao,
                              std::function<void(bool)> resposta) {
  using Resposta = std::function<void(bool)>;
  no_principal([titulo, texto, sim, nao, r = std::move(resposta)]() mutable {
    GtkWidget* d = novo_dialogo(titulo, texto, GTK_BUTTONS_NONE);
    gtk_dialog_add_button(GTK_DIALOG(d), sem_mnemonico(nao).c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(d), sem_mnemonico(sim).c_str(), GTK_RESPONSE_ACCEPT);
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
    // The answer runs here, on the main loop: it hands any work that waits to a worker.
    auto dono = std::make_unique<Resposta>(std::move(r));
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* d, gint id, gpointer dados) {
          Resposta r = std::move(*static_cast<Resposta*>(dados));
          bool aceito = id == GTK_RESPONSE_ACCEPT;
          gtk_widget_destroy(GTK_WIDGET(d));
          if (r) r(aceito);
        }),
        dono.release(),
        +[](gpointer dados, GClosure*) {
          std::unique_ptr<Resposta> fim(static_cast<Resposta*>(dados));
        },
        G_CONNECT_DEFAULT);
    gtk_window_present(GTK_WINDOW(d));
  });
}

Resultado<std::optional<std::string>> PlataformaGtk::escolher_pasta() {
  // Shown by the main thread; the calling worker waits for the answer. The promise is shared
  // with the dialog, so the waiter may go away while the answer is still being set.
  using Escolha = Resultado<std::optional<std::string>>;
  using Prometida = std::promise<Escolha>;
  auto prometida = std::make_shared<Prometida>();
  auto escolhida = prometida->get_future();
  auto mostrar = [prometida] {
    GtkFileChooserNative* seletor = gtk_file_chooser_native_new(
        TITULO_ESCOLHER_PASTA, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    auto dono = std::make_unique<std::shared_ptr<Prometida>>(prometida);
    g_signal_connect_data(
        seletor, "response", G_CALLBACK(+[](GtkNativeDialog* s, gint id, gpointer p) {
          Escolha escolha = std::optional<std::string>();
          if (id == GTK_RESPONSE_ACCEPT) {
            // A folder the picker reaches through a remote location has no file path.
            TextoG nome(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(s)));
            escolha = nome ? Escolha(std::optional<std::string>(nome.get()))
                           : Escolha::erro(PASTA_NAO_LOCAL);
          }
          (*static_cast<std::shared_ptr<Prometida>*>(p))->set_value(std::move(escolha));
          g_object_unref(s);
        }),
        dono.release(),
        +[](gpointer p, GClosure*) {
          std::unique_ptr<std::shared_ptr<Prometida>> fim(
              static_cast<std::shared_ptr<Prometida>*>(p));
        },
        G_CONNECT_DEFAULT);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(seletor));
  };
  if (na_principal()) {
    // Nothing should ask for it here; should it happen, wait without stopping the main loop.
    mostrar();
    while (escolhida.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      g_main_context_iteration(nullptr, TRUE);
    }
    return escolhida.get();
  }
  no_principal(mostrar);
  return escolhida.get();
}

namespace {

// What the notification server did with one notification.
struct Mostrado {
  Falha falha;
  // No answer came: the server may still hold it, and show it whenever it goes on.
  bool sem_resposta = false;
};

// A call that got no answer in time (from our end or the bus's), as opposed to one refused.
bool sem_resposta(const GError* e) {
  return g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT);
}

// Shows one notification; waits for the notification server's answer.
Mostrado mostrar_aviso(const std::string& titulo, const std::string& corpo) {
  guardar_espera("mostrar_aviso");
  static std::once_flag iniciado;
  std::call_once(iniciado, [] { notify_init("Vantora"); });
  if (!notify_is_initted()) return {std::string("as notificações não estão disponíveis")};

  // A server that reads markup in the body gets it escaped, so the body is shown as text.
  bool marcacao = false;
  GList* capacidades = notify_get_server_caps();
  for (GList* c = capacidades; c; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) marcacao = true;
  }
  g_list_free_full(capacidades, g_free);
  std::string texto = utf8(corpo);
  if (marcacao) {
    TextoG escapado(g_markup_escape_text(texto.c_str(), static_cast<gssize>(texto.size())));
    texto = escapado.get();
  }

  NotifyNotification* n = notify_notification_new(utf8(titulo).c_str(), texto.c_str(), nullptr);
  GError* e = nullptr;
  bool ok = notify_notification_show(n, &e);
  ErroG erro(e);
  g_object_unref(n);
  if (!ok) {
    return {std::string(erro ? erro->message : "a notificação não foi mostrada"),
            sem_resposta(erro.get())};
  }
  return {};
}

// Notifications waiting to go out; at most this many while the server does not answer.
constexpr std::size_t LIMITE_AVISOS = 8;
// The desktop never gets two notifications within this, counted from when the server took the
// last one.
constexpr auto INTERVALO_AVISOS = std::chrono::seconds(1);

struct FilaAvisos {
  std::mutex trava;
  std::condition_variable cv;
  std::deque<std::pair<std::string, std::string>> avisos;
  // How many were queued and how many the server has answered for, in order.
  std::uint64_t enfileirados = 0, enviados = 0;
  // When the server last took one.
  std::optional<std::chrono::steady_clock::time_point> tomada;
  bool com_thread = false;
  bool parar = false;
  // Ends a wait for a server that does not answer, when the sender stops.
  RefG<GCancellable> cancelar{g_cancellable_new()};
};

// After a notification got no answer: waits until the server answers a question sent after it,
// which it reads after the notification (one connection's calls reach it in order). That is
// when it took the notification: a stopped server shows it when it goes on, so the next one
// waits for that and not for the call's timeout. A server gone (the name has no owner, or its
// owner left) shows nothing more; neither does one that stops the sender.
void esperar_o_servidor(const std::shared_ptr<FilaAvisos>& fila) {
  GError* e = nullptr;
  RefG<GDBusConnection> barramento(g_bus_get_sync(G_BUS_TYPE_SESSION, fila->cancelar.get(), &e));
  ErroG erro(e);
  while (barramento) {
    e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        barramento.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NO_AUTO_START, G_MAXINT, fila->cancelar.get(), &e);
    erro.reset(e);
    if (r) g_variant_unref(r);
    if (r || !sem_resposta(erro.get())) return;
  }
}

void enviar_avisos(const std::shared_ptr<FilaAvisos>& fila) {
  for (;;) {
    std::pair<std::string, std::string> aviso;
    {
      std::unique_lock t(fila->trava);
      fila->cv.wait(t, [&] { return fila->parar || !fila->avisos.empty(); });
      // Whatever waited here while the server did not answer goes at the desktop's pace.
      if (fila->tomada) {
        fila->cv.wait_until(t, *fila->tomada + INTERVALO_AVISOS, [&] { return fila->parar; });
      }
      if (fila->parar) return;
      aviso = std::move(fila->avisos.front());
      fila->avisos.pop_front();
    }
    auto m = mostrar_aviso(aviso.first, aviso.second);
    if (m.falha) {
      std::fprintf(stderr, "vantora: a notificação não foi mostrada: %s\n", m.falha->c_str());
    }
    if (m.sem_resposta) esperar_o_servidor(fila);
    {
      std::lock_guard t(fila->trava);
      ++fila->enviados;
      fila->tomada = std::chrono::steady_clock::now();
    }
    fila->cv.notify_all();
  }
}

// Waits until the server has answered for notification `numero` (or for a later question, when
// the notification got no answer: see `esperar_o_servidor`), or the sender is stopping. The
// queue is held here, so the platform may go meanwhile.
void esperar_enviado(const std::shared_ptr<FilaAvisos>& fila, std::uint64_t numero) {
  std::unique_lock t(fila->trava);
  fila->cv.wait(t, [&] { return fila->parar || fila->enviados >= numero; });
}

}  // namespace

// The notifications' sender. Setting the library up and showing a notification are D-Bus calls
// that wait for the notification server, which may not answer for the whole D-Bus timeout (a
// stopped server): they go out from one thread of their own, in order, never from the caller's
// loop, one at a time and a second after the server took the last one, and what does not fit in
// the short queue meanwhile is refused rather than kept.
struct ParteAvisos {
  std::shared_ptr<FilaAvisos> fila = std::make_shared<FilaAvisos>();

  ~ParteAvisos() {
    // The thread is not joined: it may be waiting on a server that does not answer. It owns
    // the queue with us and ends after the notification it is sending.
    {
      std::lock_guard t(fila->trava);
      fila->parar = true;
      fila->avisos.clear();
    }
    g_cancellable_cancel(fila->cancelar.get());
    fila->cv.notify_all();
  }

  // The notification's number in the queue's order, or why it was refused.
  Resultado<std::uint64_t> enfileirar(std::string titulo, std::string corpo) {
    std::lock_guard t(fila->trava);
    if (fila->avisos.size() >= LIMITE_AVISOS) {
      return Resultado<std::uint64_t>::erro(
          "notificações demais esperando o servidor de notificações");
    }
    if (!fila->com_thread) {
      try {
        std::thread([f = fila] { enviar_avisos(f); }).detach();
      } catch (const std::system_error& e) {
        return Resultado<std::uint64_t>::erro("não consegui iniciar o envio de notificações: " +
                                              std::string(e.what()));
      }
      fila->com_thread = true;
    }
    fila->avisos.emplace_back(std::move(titulo), std::move(corpo));
    fila->cv.notify_all();
    return ++fila->enfileirados;
  }
};

std::unique_ptr<ParteAvisos, ApagaParte> nova_parte_avisos() {
  return std::unique_ptr<ParteAvisos, ApagaParte>(std::make_unique<ParteAvisos>().release());
}

void ApagaParte::operator()(ParteAvisos* p) const {
  std::default_delete<ParteAvisos>()(p);
}

Falha PlataformaGtk::notificar(const std::string& titulo, const std::string& corpo) {
  auto r = avisos_->enfileirar(titulo, corpo);
  if (!r) return r.erro();
  return std::nullopt;
}

Falha PlataformaGtk::notificar_e_esperar(const std::string& titulo, const std::string& corpo) {
  guardar_espera("notificar_e_esperar");
  auto fila = avisos_->fila;
  auto r = avisos_->enfileirar(titulo, corpo);
  if (!r) return r.erro();
  esperar_enviado(fila, r.valor());
  return std::nullopt;
}

Falha PlataformaGtk::abrir(const std::string& endereco) {
  // Only web addresses and local files, handed to the desktop's default application: no
  // shell, no other scheme (a page or a link can never run a command through here).
  std::string uri;
  if (!endereco.empty() && endereco.front() == '/') {
    GError* e = nullptr;
    TextoG u(g_filename_to_uri(endereco.c_str(), nullptr, &e));
    ErroG erro(e);
    if (!u) return std::string(erro ? erro->message : "caminho inválido");
    uri = u.get();
  } else {
    // The launch, later and elsewhere, would refuse an address with a space or a control
    // character in it; refused here, the caller hears of it.
    bool com_branco = std::ranges::any_of(endereco, [](char c) {
      auto b = static_cast<unsigned char>(c);
      return b <= 0x20 || b == 0x7f;
    });
    if (com_branco || !g_uri_is_valid(endereco.c_str(), G_URI_FLAGS_NONE, nullptr)) {
      return "endereço inválido: " + endereco;
    }
    TextoG esquema(g_uri_parse_scheme(endereco.c_str()));
    std::string e = esquema ? esquema.get() : "";
    for (char& c : e) c = static_cast<char>(g_ascii_tolower(c));
    if (e != "http" && e != "https" && e != "file") return "endereço não permitido: " + endereco;
    uri = endereco;
  }
  // Finding and starting the default application may wait on other processes (the desktop
  // portal over D-Bus, an application started through D-Bus, a slow file system): never on the
  // caller's loop. Only the checks above are answered; a launch that fails is written to the
  // error output.
  // The same address asked for again while it waits or is being launched joins that launch.
  {
    std::lock_guard t(abrindo_trava_);
    if (!abrindo_.insert(uri).second) return std::nullopt;
  }
  auto falha = abridor_.por([this, uri] {
    guardar_espera("g_app_info_launch_default_for_uri");
    GError* e = nullptr;
    bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e);
    ErroG erro(e);
    {
      std::lock_guard t(abrindo_trava_);
      abrindo_.erase(uri);
    }
    if (!ok) {
      std::fprintf(stderr, "vantora: não consegui abrir %s: %s\n", uri.c_str(),
                   erro ? erro->message : "erro desconhecido");
    }
  });
  if (falha) {
    std::lock_guard t(abrindo_trava_);
    abrindo_.erase(uri);
  }
  return falha;
}

}  // namespace vantora::plataforma
