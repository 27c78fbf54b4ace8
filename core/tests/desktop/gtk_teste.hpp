#pragma once
// Helpers of the desktop tests that run the real backend in the test process: turning the main
// loop while waiting, finding windows by label, and running script in a window's page.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantora::teste {

// Turns the main loop until the condition holds or the time is up.
inline bool esperar(const std::function<bool()>& cond,
                    std::chrono::milliseconds limite = std::chrono::seconds(15)) {
  auto fim = std::chrono::steady_clock::now() + limite;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A test's screenshots land beside the build's application folder.
inline std::filesystem::path pasta_artefatos() {
  return std::filesystem::path(VANTORA_APP_EXE).parent_path().parent_path() / "artefatos";
}

// The visible window with that label (its role), or null.
inline GtkWindow* janela(const std::string& rotulo) {
  GtkWindow* achada = nullptr;
  GList* todas = gtk_window_list_toplevels();
  for (GList* l = todas; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_widget_get_visible(GTK_WIDGET(w)) &&
        g_strcmp0(gtk_window_get_role(w), rotulo.c_str()) == 0) {
      achada = w;
    }
  }
  g_list_free(todas);
  return achada;
}

inline WebKitWebView* vista(const std::string& rotulo) {
  GtkWindow* w = janela(rotulo);
  if (!w) return nullptr;
  GtkWidget* filho = gtk_bin_get_child(GTK_BIN(w));
  return filho && WEBKIT_IS_WEB_VIEW(filho) ? WEBKIT_WEB_VIEW(filho) : nullptr;
}

// Runs a function body (which may await) in the window's page; the JSON of what it returns,
// or "erro: " and the exception's text.
inline std::string js(const std::string& rotulo, const std::string& corpo) {
  WebKitWebView* v = vista(rotulo);
  if (!v) return "erro: sem janela " + rotulo;
  struct Estado {
    bool feito = false;
    std::string texto;
  };
  auto estado = std::make_shared<Estado>();
  auto dono = std::make_unique<std::shared_ptr<Estado>>(estado);
  webkit_web_view_call_async_javascript_function(
      v, corpo.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* o, GAsyncResult* r, gpointer d) {
        std::unique_ptr<std::shared_ptr<Estado>> e(static_cast<std::shared_ptr<Estado>*>(d));
        GError* erro = nullptr;
        JSCValue* valor =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, &erro);
        if (!valor) {
          (*e)->texto = std::string("erro: ") + (erro ? erro->message : "?");
          if (erro) g_error_free(erro);
        } else {
          char* j = jsc_value_to_json(valor, 0);
          (*e)->texto = j ? j : "undefined";
          g_free(j);
          g_object_unref(valor);
        }
        (*e)->feito = true;
      },
      dono.release());
  if (!esperar([&] { return estado->feito; })) return "erro: o script não terminou";
  return estado->texto;
}

inline nlohmann::json js_json(const std::string& rotulo, const std::string& corpo) {
  std::string t = js(rotulo, corpo);
  auto j = nlohmann::json::parse(t, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << t;
  return j;
}

}  // namespace vantora::teste
