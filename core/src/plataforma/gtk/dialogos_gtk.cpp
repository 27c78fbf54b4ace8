// Message and confirmation dialogs, the folder picker, notifications and the system opener.
#include <libnotify/notify.h>

#include <future>
#include <mutex>

#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

namespace {

struct SoltaTexto {
  void operator()(char* p) const { g_free(p); }
};
using Texto = std::unique_ptr<char, SoltaTexto>;

struct SoltaErro {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using Erro = std::unique_ptr<GError, SoltaErro>;

constexpr const char* PASTA_NAO_LOCAL = "A pasta escolhida não é uma pasta local.";

// Outside text may hold invalid UTF-8; GTK and D-Bus take only valid text.
std::string utf8(const std::string& texto) {
  Texto t(g_utf8_make_valid(texto.c_str(), static_cast<gssize>(texto.size())));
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
    // The answer goes to a thread of its own, so whatever it does never holds the main loop.
    auto dono = std::make_unique<Resposta>(std::move(r));
    g_signal_connect_data(
        d, "response", G_CALLBACK(+[](GtkDialog* d, gint id, gpointer dados) {
          Resposta r = std::move(*static_cast<Resposta*>(dados));
          bool aceito = id == GTK_RESPONSE_ACCEPT;
          gtk_widget_destroy(GTK_WIDGET(d));
          if (r) std::thread([r = std::move(r), aceito] { r(aceito); }).detach();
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
            Texto nome(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(s)));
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

Falha PlataformaGtk::notificar(const std::string& titulo, const std::string& corpo) {
  static std::once_flag iniciado;
  std::call_once(iniciado, [] { notify_init("Vantora"); });
  if (!notify_is_initted()) return std::string("as notificações não estão disponíveis");

  // A server that reads markup in the body gets it escaped, so the body is shown as text.
  bool marcacao = false;
  GList* capacidades = notify_get_server_caps();
  for (GList* c = capacidades; c; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) marcacao = true;
  }
  g_list_free_full(capacidades, g_free);
  std::string texto = utf8(corpo);
  if (marcacao) {
    Texto escapado(g_markup_escape_text(texto.c_str(), static_cast<gssize>(texto.size())));
    texto = escapado.get();
  }

  NotifyNotification* n = notify_notification_new(utf8(titulo).c_str(), texto.c_str(), nullptr);
  GError* e = nullptr;
  bool ok = notify_notification_show(n, &e);
  Erro erro(e);
  g_object_unref(n);
  if (!ok) return std::string(erro ? erro->message : "a notificação não foi mostrada");
  return std::nullopt;
}

Falha PlataformaGtk::abrir(const std::string& endereco) {
  // Only web addresses and local files, handed to the desktop's default application: no
  // shell, no other scheme (a page or a link can never run a command through here).
  std::string uri;
  if (!endereco.empty() && endereco.front() == '/') {
    GError* e = nullptr;
    Texto u(g_filename_to_uri(endereco.c_str(), nullptr, &e));
    Erro erro(e);
    if (!u) return std::string(erro ? erro->message : "caminho inválido");
    uri = u.get();
  } else {
    if (!g_uri_is_valid(endereco.c_str(), G_URI_FLAGS_NONE, nullptr)) {
      return "endereço inválido: " + endereco;
    }
    Texto esquema(g_uri_parse_scheme(endereco.c_str()));
    std::string e = esquema ? esquema.get() : "";
    for (char& c : e) c = static_cast<char>(g_ascii_tolower(c));
    if (e != "http" && e != "https" && e != "file") return "endereço não permitido: " + endereco;
    uri = endereco;
  }
  GError* e = nullptr;
  bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e);
  Erro erro(e);
  if (!ok) return std::string(erro ? erro->message : "não consegui abrir " + endereco);
  return std::nullopt;
}

}  // namespace vantora::plataforma
