// Windows with the embedded pages (WebKitGTK), the command bridge and the events.
//
// Every window shows pages of the app origin only: its web context serves the `vantora`
// scheme from the embedded pages, with the page policy on every HTML page, and refuses any
// navigation or new window that would leave the origin. The windows the capability names get
// the page interface (main/paginas.hpp), whose messages arrive here as JSON text; replies go
// back the same way, so no outside text is ever written into a script.
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <map>
#include <mutex>

#include "main/imagens.hpp"
#include "main/paginas.hpp"
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

namespace {

struct SoltaObjeto {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, SoltaObjeto>;

struct SoltaTexto {
  void operator()(char* p) const { g_free(p); }
};
using Texto = std::unique_ptr<char, SoltaTexto>;

gboolean rodar_uma_vez(gpointer d) {
  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(d));
  (*f)();
  return G_SOURCE_REMOVE;
}

// Runs on the main thread: inline when called there, posted otherwise (the main thread owns
// the main context). Used where no PlataformaGtk is at hand: replies that outlive the window.
void na_principal(std::function<void()> f) {
  auto dono = std::make_unique<std::function<void()>>(std::move(f));
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, rodar_uma_vez, dono.release(), nullptr);
}

// Runs on the main loop's next turn, never inline.
void depois(std::function<void()> f) {
  auto dono = std::make_unique<std::function<void()>>(std::move(f));
  g_idle_add_full(G_PRIORITY_DEFAULT, rodar_uma_vez, dono.release(), nullptr);
}

// A page's pending command: answered exactly once, on the main thread, whichever thread the
// core answers from. A command the core drops without answering still settles the promise.
class RespostaPendente {
 public:
  RespostaPendente(WebKitScriptMessageReply* r, JSCContext* c, std::string nome)
      : resposta_(webkit_script_message_reply_ref(r)),
        contexto_(JSC_CONTEXT(g_object_ref(c))),
        nome_(std::move(nome)) {}
  RespostaPendente(const RespostaPendente&) = delete;
  RespostaPendente& operator=(const RespostaPendente&) = delete;
  ~RespostaPendente() {
    responder(Resposta::falha("o comando " + nome_ + " terminou sem resposta"));
  }

  void responder(const Resposta& r) {
    if (respondida_.exchange(true)) return;
    enviar(texto_da_resposta(r));
  }

 private:
  void enviar(std::string texto) {
    WebKitScriptMessageReply* resposta = std::exchange(resposta_, nullptr);
    JSCContext* contexto = std::exchange(contexto_, nullptr);
    na_principal([resposta, contexto, texto = std::move(texto)] {
      Ref<JSCValue> valor(jsc_value_new_string(contexto, texto.c_str()));
      webkit_script_message_reply_return_value(resposta, valor.get());
      webkit_script_message_reply_unref(resposta);
      g_object_unref(contexto);
    });
  }

  std::atomic<bool> respondida_{false};
  WebKitScriptMessageReply* resposta_;
  JSCContext* contexto_;
  std::string nome_;
};

// Serves the embedded pages; anything outside the table gets an empty 404.
void servir(WebKitURISchemeRequest* pedido, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(pedido);
  std::optional<std::string> chave = chave_do_endereco(uri ? uri : "");
  std::optional<std::string> corpo = chave ? ler_pagina(*chave) : std::nullopt;
  std::string tipo = corpo ? tipo_de_midia(*chave) : "text/plain; charset=utf-8";
  if (!corpo) corpo.emplace();

  GBytes* bytes = g_bytes_new(corpo->data(), corpo->size());
  Ref<GInputStream> fluxo(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  Ref<WebKitURISchemeResponse> resposta(
      webkit_uri_scheme_response_new(fluxo.get(), static_cast<gint64>(corpo->size())));
  webkit_uri_scheme_response_set_status(resposta.get(), chave && !corpo->empty() ? 200 : 404,
                                        nullptr);
  webkit_uri_scheme_response_set_content_type(resposta.get(), tipo.c_str());
  SoupMessageHeaders* cabecalhos = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(cabecalhos, "Content-Type", tipo.c_str());
  soup_message_headers_append(cabecalhos, "X-Content-Type-Options", "nosniff");
  if (chave && pagina_html(*chave)) {
    soup_message_headers_append(cabecalhos, "Content-Security-Policy", politica_paginas().c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resposta.get(), cabecalhos);
  webkit_uri_scheme_request_finish_with_response(pedido, resposta.get());
}

// Navigation stays inside the app origin; pages open no windows of their own.
gboolean decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                 gpointer) {
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decisao);
    return TRUE;
  }
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* acao = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    if (!uri || !endereco_do_app(uri)) {
      webkit_policy_decision_ignore(decisao);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* recusar_janela_nova(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

}  // namespace

struct JanelaGtk {
  struct ParteJanelas* parte = nullptr;
  std::string rotulo;
  GtkWidget* janela = nullptr;     // the toplevel, owned by GTK until destroyed
  WebKitWebView* vista = nullptr;  // its only child
  Ref<WebKitUserContentManager> conteudo;
  gulong sinal_mensagem = 0;
};

struct ParteJanelas {
  explicit ParteJanelas(PlataformaGtk& p) : plataforma(p) {}
  ~ParteJanelas();

  // ---- main thread only ----
  WebKitWebContext* contexto_web();
  Falha criar(const ConfigJanela& c);
  JanelaGtk* achar(const std::string& rotulo);
  void fechar(JanelaGtk* j);
  void ao_destruir(JanelaGtk* j);
  void ao_receber(JanelaGtk* j, JSCValue* valor, WebKitScriptMessageReply* resposta);

  bool existe(const std::string& rotulo) {
    std::lock_guard t(trava);
    return janelas.count(rotulo) > 0;
  }

  PlataformaGtk& plataforma;
  Ref<WebKitWebContext> contexto;
  bool encerrando = false;
  // The windows by label. Changed on the main thread only; the lock lets other threads ask
  // whether a label is in use. Never held across a toolkit call (destroy handlers take it).
  std::mutex trava;
  std::map<std::string, std::unique_ptr<JanelaGtk>> janelas;
};

std::unique_ptr<ParteJanelas, ApagaParte> nova_parte_janelas(PlataformaGtk& p) {
  return std::unique_ptr<ParteJanelas, ApagaParte>(std::make_unique<ParteJanelas>(p).release());
}

void ApagaParte::operator()(ParteJanelas* p) const {
  std::default_delete<ParteJanelas>()(p);
}

ParteJanelas::~ParteJanelas() {
  encerrando = true;
  std::map<std::string, std::unique_ptr<JanelaGtk>> restantes;
  {
    std::lock_guard t(trava);
    restantes.swap(janelas);
  }
  for (auto& [rotulo, j] : restantes) {
    g_signal_handlers_disconnect_by_data(j->janela, j.get());
    if (j->sinal_mensagem) g_signal_handler_disconnect(j->conteudo.get(), j->sinal_mensagem);
    gtk_widget_destroy(j->janela);
  }
}

WebKitWebContext* ParteJanelas::contexto_web() {
  if (contexto) return contexto.get();
  // Ephemeral: the pages keep nothing on disk, and every page comes from the executable.
  contexto.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(contexto.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(contexto.get(), ESQUEMA_APP, servir, nullptr, nullptr);
  auto* seguranca = webkit_web_context_get_security_manager(contexto.get());
  webkit_security_manager_register_uri_scheme_as_secure(seguranca, ESQUEMA_APP);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, ESQUEMA_APP);

  auto icone = icone_janela();
  if (icone.size() == 32u * 32u * 4u) {
    GBytes* bytes = g_bytes_new(icone.data(), icone.size());
    Ref<GdkPixbuf> imagem(
        gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
    g_bytes_unref(bytes);
    gtk_window_set_default_icon(imagem.get());
  }
  return contexto.get();
}

JanelaGtk* ParteJanelas::achar(const std::string& rotulo) {
  std::lock_guard t(trava);
  auto it = janelas.find(rotulo);
  return it == janelas.end() ? nullptr : it->second.get();
}

Falha ParteJanelas::criar(const ConfigJanela& c) {
  if (existe(c.rotulo)) return "já existe uma janela com o rótulo " + c.rotulo;
  auto j = std::make_unique<JanelaGtk>();
  j->parte = this;
  j->rotulo = c.rotulo;
  j->conteudo.reset(webkit_user_content_manager_new());
  if (janela_com_interface(c.rotulo)) {
    // Only pages of the app origin get the interface, before any script of theirs runs.
    const char* const origens[] = {"vantora://app/*", nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(SCRIPT_INTERFACE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, origens, nullptr);
    webkit_user_content_manager_add_script(j->conteudo.get(), script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(j->conteudo.get(),
                                                                           CANAL_PAGINA, nullptr);
    std::string sinal = std::string("script-message-with-reply-received::") + CANAL_PAGINA;
    j->sinal_mensagem = g_signal_connect(
        j->conteudo.get(), sinal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* valor,
                       WebKitScriptMessageReply* resposta, gpointer dados) -> gboolean {
          auto* j = static_cast<JanelaGtk*>(dados);
          j->parte->ao_receber(j, valor, resposta);
          return TRUE;
        }),
        j.get());
  }

  j->vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto_web(),
                                          "user-content-manager", j->conteudo.get(), nullptr));
  g_signal_connect(j->vista, "decide-policy", G_CALLBACK(decidir), nullptr);
  g_signal_connect(j->vista, "create", G_CALLBACK(recusar_janela_nova), nullptr);
  // A non-resizable GTK window takes its child's size: the view asks for the inner size.
  gtk_widget_set_size_request(GTK_WIDGET(j->vista), static_cast<int>(std::lround(c.largura)),
                              static_cast<int>(std::lround(c.altura)));

  j->janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* janela = GTK_WINDOW(j->janela);
  gtk_window_set_title(janela, c.titulo.c_str());
  gtk_window_set_role(janela, c.rotulo.c_str());
  gtk_window_set_resizable(janela, FALSE);
  gtk_window_set_position(janela, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(j->janela), GTK_WIDGET(j->vista));
  g_signal_connect(j->janela, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer dados) {
                     auto* j = static_cast<JanelaGtk*>(dados);
                     j->parte->ao_destruir(j);
                   }),
                   j.get());

  std::string uri = std::string(ORIGEM_APP) + c.endereco;
  webkit_web_view_load_uri(j->vista, uri.c_str());
  JanelaGtk* nova = j.get();
  {
    std::lock_guard t(trava);
    janelas.emplace(c.rotulo, std::move(j));
  }
  gtk_widget_show_all(nova->janela);
  gtk_window_present(janela);
  gtk_widget_grab_focus(GTK_WIDGET(nova->vista));
  return std::nullopt;
}

void ParteJanelas::fechar(JanelaGtk* j) {
  gtk_widget_destroy(j->janela);
}

void ParteJanelas::ao_destruir(JanelaGtk* j) {
  if (j->sinal_mensagem) g_signal_handler_disconnect(j->conteudo.get(), j->sinal_mensagem);
  j->sinal_mensagem = 0;
  const std::string rotulo = j->rotulo;
  bool nenhuma;
  {
    std::lock_guard t(trava);
    janelas.erase(rotulo);  // frees j
    nenhuma = janelas.empty();
  }
  // As the shell does when its last window goes: an exit request without a code, which the
  // core refuses so that the app stays in the menu bar.
  if (nenhuma && !encerrando && plataforma.manipuladores().evento) {
    plataforma.terminar(std::nullopt, false);
  }
}

void ParteJanelas::ao_receber(JanelaGtk* j, JSCValue* valor, WebKitScriptMessageReply* resposta) {
  JSCContext* contexto = jsc_value_get_context(valor);
  const char* uri = webkit_web_view_get_uri(j->vista);
  std::optional<MensagemPagina> m;
  if (uri && endereco_do_app(uri) && jsc_value_is_string(valor)) {
    Texto texto(jsc_value_to_string(valor));
    m = ler_mensagem_pagina(texto.get());
  }
  auto pendente = std::make_shared<RespostaPendente>(resposta, contexto, m ? m->nome : "");
  if (!m) {
    pendente->responder(Resposta::falha("mensagem inválida da página"));
    return;
  }
  if (m->tipo == MensagemPagina::Tipo::fechar) {
    pendente->responder(Resposta::sucesso(nullptr));
    // Closed after this handler returns: the view must not go away while it reports.
    std::string rotulo = j->rotulo;
    depois([this, rotulo, j] {
      if (achar(rotulo) == j) fechar(j);
    });
    return;
  }
  Responder responder = [pendente](Resposta r) { pendente->responder(r); };
  auto& comando = plataforma.manipuladores().comando;
  bool conhecido = comando && comando(m->nome, m->argumentos, j->rotulo, responder);
  if (!conhecido) pendente->responder(Resposta::falha(texto_comando_desconhecido(m->nome)));
}

// ---- Plataforma ----------------------------------------------------------------------------

bool PlataformaGtk::janela_existe(const std::string& rotulo) {
  return janelas_->existe(rotulo);
}

Falha PlataformaGtk::mostrar_janela(const std::string& rotulo) {
  if (!janelas_->existe(rotulo)) return "janela não encontrada: " + rotulo;
  no_principal([p = janelas_.get(), rotulo] {
    if (JanelaGtk* j = p->achar(rotulo)) {
      gtk_widget_show(j->janela);
      gtk_window_deiconify(GTK_WINDOW(j->janela));
    }
  });
  return std::nullopt;
}

Falha PlataformaGtk::focar_janela(const std::string& rotulo) {
  if (!janelas_->existe(rotulo)) return "janela não encontrada: " + rotulo;
  no_principal([p = janelas_.get(), rotulo] {
    if (JanelaGtk* j = p->achar(rotulo)) {
      gtk_window_present(GTK_WINDOW(j->janela));
      gtk_widget_grab_focus(GTK_WIDGET(j->vista));
    }
  });
  return std::nullopt;
}

void PlataformaGtk::fechar_janelas() {
  std::vector<JanelaGtk*> abertas;
  {
    std::lock_guard t(janelas_->trava);
    for (auto& [rotulo, j] : janelas_->janelas) abertas.push_back(j.get());
  }
  // Each close takes only its own window out of the map: the other pointers stay valid.
  for (JanelaGtk* j : abertas) janelas_->fechar(j);
}

Falha PlataformaGtk::criar_janela(const ConfigJanela& config) {
  Falha erro;
  no_principal_e_esperar([&] { erro = janelas_->criar(config); });
  return erro;
}

Falha PlataformaGtk::avaliar_script(const std::string& rotulo, const std::string& script) {
  if (!janelas_->existe(rotulo)) return "janela não encontrada: " + rotulo;
  no_principal([p = janelas_.get(), rotulo, script] {
    if (JanelaGtk* j = p->achar(rotulo)) {
      webkit_web_view_evaluate_javascript(j->vista, script.c_str(),
                                          static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  });
  return std::nullopt;
}

Falha PlataformaGtk::emitir(const std::string& evento, const std::string& json) {
  no_principal([p = janelas_.get(), evento, json] {
    std::vector<JanelaGtk*> alvos;
    {
      std::lock_guard t(p->trava);
      for (auto& [rotulo, j] : p->janelas) {
        if (j->sinal_mensagem) alvos.push_back(j.get());
      }
    }
    // GVariant strings must be UTF-8; the payload is JSON text made by the core.
    Texto nome(g_utf8_make_valid(evento.c_str(), static_cast<gssize>(evento.size())));
    Texto dados(g_utf8_make_valid(json.c_str(), static_cast<gssize>(json.size())));
    for (JanelaGtk* j : alvos) {
      GVariantDict argumentos;
      g_variant_dict_init(&argumentos, nullptr);
      g_variant_dict_insert(&argumentos, "evento", "s", nome.get());
      g_variant_dict_insert(&argumentos, "dados", "s", dados.get());
      webkit_web_view_call_async_javascript_function(j->vista, CORPO_ENTREGA_EVENTO, -1,
                                                     g_variant_dict_end(&argumentos), nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
    }
  });
  return std::nullopt;
}

}  // namespace vantora::plataforma
