#include "janelas/consultas_de_teste.hpp"

#include <gtk/gtk.h>
#include <poll.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "plataforma/canal/canal_janelas.hpp"
#include "plataforma/ponteiros_glib.hpp"

namespace vantora::teste {

namespace {

using plataforma::JsonCanal;
using Responder = std::function<void(JsonCanal)>;

using plataforma::TextoG;

// The page of the window with that label (the host gives each window its label as its role).
WebKitWebView* vista_de(const std::string& rotulo) {
  WebKitWebView* achada = nullptr;
  GList* todas = gtk_window_list_toplevels();
  for (GList* l = todas; l; l = l->next) {
    const char* papel = gtk_window_get_role(GTK_WINDOW(l->data));
    GtkWidget* filho = gtk_bin_get_child(GTK_BIN(l->data));
    if (papel && rotulo == papel && filho && WEBKIT_IS_WEB_VIEW(filho)) {
      achada = WEBKIT_WEB_VIEW(filho);
    }
  }
  g_list_free(todas);
  return achada;
}

// What a function body run in a page returned, as JSON text, or "erro: " and the exception.
void chamar_funcao(WebKitWebView* vista, const std::string& corpo, Responder responder) {
  auto dono = std::make_unique<Responder>(std::move(responder));
  webkit_web_view_call_async_javascript_function(
      vista, corpo.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* o, GAsyncResult* r, gpointer d) {
        std::unique_ptr<Responder> responder(static_cast<Responder*>(d));
        GError* erro = nullptr;
        JSCValue* valor =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &erro);
        std::string texto;
        if (!valor) {
          texto = std::string("erro: ") + (erro ? erro->message : "?");
          if (erro) g_error_free(erro);
        } else {
          TextoG j(jsc_value_to_json(valor, 0));
          texto = j ? j.get() : "undefined";
          g_object_unref(valor);
        }
        (*responder)({{"texto", texto}});
      },
      dono.release());
}

void fotografar(WebKitWebView* vista, const std::string& arquivo, Responder responder) {
  struct Dados {
    Responder responder;
    std::string arquivo;
  };
  auto dono = std::make_unique<Dados>(Dados{std::move(responder), arquivo});
  webkit_web_view_get_snapshot(
      vista, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      +[](GObject* o, GAsyncResult* r, gpointer d) {
        std::unique_ptr<Dados> dados(static_cast<Dados*>(d));
        cairo_surface_t* imagem =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
        bool ok = imagem && cairo_surface_write_to_png(imagem, dados->arquivo.c_str()) ==
                                CAIRO_STATUS_SUCCESS;
        if (imagem) cairo_surface_destroy(imagem);
        dados->responder({{"ok", ok}});
      },
      dono.release());
}

// The toplevel window with that label, or null.
GtkWidget* janela_de(const std::string& rotulo) {
  WebKitWebView* vista = vista_de(rotulo);
  return vista ? gtk_widget_get_toplevel(GTK_WIDGET(vista)) : nullptr;
}

// The page asks to close its window. Right after its request is taken (before anything it left
// for a later turn runs), the user closes the window too, and this process's loop is held until
// the application's next message has come (at most ten seconds): the application, told of the
// close, opens the window again at once, so the new window is made before what the page's request
// left for later. {"ok": whether the application's message came}.
struct FecharEReabrir {
  WebKitUserContentManager* conteudo;  // the page's: only its messages count
  std::string rotulo;
  Responder responder;
  guint sinal = 0;
  gulong gancho = 0;
};

void fechar_e_reabrir(const std::string& rotulo, Responder responder) {
  WebKitWebView* vista = vista_de(rotulo);
  if (!vista) {
    responder({{"ok", false}});
    return;
  }
  auto* f = std::make_unique<FecharEReabrir>(
                FecharEReabrir{webkit_web_view_get_user_content_manager(vista), rotulo,
                               std::move(responder)})
                .release();
  f->sinal =
      g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  // Runs as the page's message is handed out, before the host's handler; the idle it adds runs
  // ahead of anything at the default priority that the handler leaves for the next turn.
  f->gancho = g_signal_add_emission_hook(
      f->sinal, 0,
      +[](GSignalInvocationHint*, guint, const GValue* valores, gpointer d) -> gboolean {
        auto* f = static_cast<FecharEReabrir*>(d);
        if (g_value_get_object(&valores[0]) != f->conteudo) return TRUE;
        g_idle_add_full(
            G_PRIORITY_HIGH,
            +[](gpointer d) -> gboolean {
              std::unique_ptr<FecharEReabrir> f(static_cast<FecharEReabrir*>(d));
              if (GtkWidget* janela = janela_de(f->rotulo)) gtk_widget_destroy(janela);
              pollfd p{plataforma::FD_CANAL_JANELAS, POLLIN, 0};
              f->responder({{"ok", ::poll(&p, 1, 10'000) == 1}});
              return G_SOURCE_REMOVE;
            },
            f, nullptr);
        return FALSE;  // once
      },
      f, nullptr);
  webkit_web_view_call_async_javascript_function(vista, "window.vantora.fecharJanela(); return 1",
                                                 -1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

// The toplevel windows as the tests look at them.
JsonCanal examinar() {
  JsonCanal lista = JsonCanal::array();
  GList* todas = gtk_window_list_toplevels();
  for (GList* l = todas; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* papel = gtk_window_get_role(w);
    JsonCanal e = {{"rotulo", papel ? papel : ""},
                   {"visivel", static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))},
                   {"titulo", gtk_window_get_title(w) ? gtk_window_get_title(w) : ""},
                   {"redimensionavel", static_cast<bool>(gtk_window_get_resizable(w))},
                   {"ativa", static_cast<bool>(gtk_window_is_active(w))}};
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    e["x"] = x;
    e["y"] = y;
    GtkWidget* filho = gtk_bin_get_child(GTK_BIN(w));
    if (filho && WEBKIT_IS_WEB_VIEW(filho)) {
      GtkAllocation a;
      gtk_widget_get_allocation(filho, &a);
      e["largura"] = a.width;
      e["altura"] = a.height;
      const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(filho));
      e["uri"] = uri ? uri : "";
      e["carregando"] = static_cast<bool>(webkit_web_view_is_loading(WEBKIT_WEB_VIEW(filho)));
    }
    lista.push_back(std::move(e));
  }
  g_list_free(todas);
  GdkRectangle tela{};
  if (GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0)) {
    gdk_monitor_get_geometry(monitor, &tela);
  }
  return {
      {"janelas", std::move(lista)},
      {"tela", {{"x", tela.x}, {"y", tela.y}, {"largura", tela.width}, {"altura", tela.height}}}};
}

}  // namespace

plataforma::ConsultasExtras consultas_de_teste() {
  return [](const JsonCanal& m, Responder responder) {
    auto tipo = plataforma::campo_texto(m, "tipo");
    auto rotulo = plataforma::campo_texto(m, "rotulo");
    WebKitWebView* vista = rotulo ? vista_de(*rotulo) : nullptr;
    if (tipo == "funcao") {
      auto corpo = plataforma::campo_texto(m, "corpo");
      if (vista && corpo) {
        chamar_funcao(vista, *corpo, std::move(responder));
      } else {
        responder({{"texto", "erro: sem janela " + rotulo.value_or("")}});
      }
    } else if (tipo == "fotografar") {
      auto arquivo = plataforma::campo_texto(m, "arquivo");
      if (vista && arquivo) {
        fotografar(vista, *arquivo, std::move(responder));
      } else {
        responder({{"ok", false}});
      }
    } else if (tipo == "examinar") {
      responder(examinar());
    } else if (tipo == "fechar_e_reabrir" && rotulo) {
      fechar_e_reabrir(*rotulo, std::move(responder));
    } else {
      return false;
    }
    return true;
  };
}

}  // namespace vantora::teste
