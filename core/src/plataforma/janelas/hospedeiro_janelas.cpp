// The windows process: WebKit windows with the embedded pages, the `vantora` scheme, and the
// page interface, driven by the application over the channel.
//
// Every window shows pages of the app origin only: its web context serves the scheme from the
// embedded pages, with the page policy on every HTML page, and refuses any navigation or new
// window that would leave the origin. The windows the capability names get the page interface,
// whose messages arrive here as JSON text; commands go to the application, and their replies
// come back the same way, so no outside text is ever written into a script.
//
// What goes to a page travels on two kinds of road, each bounded by its rule:
//
// - State (status snapshots): only the newest counts. A snapshot goes to a page at most about
//   once a frame, through the shared pacing (comum/mais_novo.hpp); a page still busy with the
//   last one gets the newest of those that came meanwhile, once it is done or after a second.
//   Anything else for a page (an answer, another event, a script) first hands it the snapshot
//   still waiting, so it never sees them out of the order the application sent them in.
// - Requests (scripts, show and focus requests, the pages' commands): each one counts, so they
//   are never dropped for a newer one; only a request identical to the LAST one waiting merges
//   into it, so merging never changes what the page ends on (A, B, A stays A, B, A).
//   - Scripts run one at a time per page, the next once WebKit has finished the last (or it has
//     taken too long). While a script waits, whatever comes after it for that page waits behind
//     it, so nothing overtakes what was sent before it.
//   - A request to show or focus a window that is already waiting is done once, though each one
//     is still confirmed.
//   - A page's commands: per window, at most a few are with the application at a time and a
//     bounded number wait here, in order; past that a command is refused at once with an error,
//     so its promise settles and a page's flood of them fills neither process. A command whose
//     answer waits for a person (the folder picker) has its own bound per window and never
//     takes the place of the others: any number of pickers left open hold back nothing else.
#include "plataforma/janelas/hospedeiro_janelas.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "comum/json_externo.hpp"
#include "comum/mais_novo.hpp"
#include "plataforma/canal/agendar_glib.hpp"
#include "plataforma/canal/canal_janelas.hpp"
#include "plataforma/icone_janelas_gtk.hpp"
#include "plataforma/ponteiros_glib.hpp"

namespace vantora::plataforma {

namespace {

using namespace std::chrono_literals;

// About one frame between two snapshots handed to a page; a page that has not finished with the
// last one for a second gets the next one anyway.
constexpr Compasso<std::string>::Regras COMPASSO_INSTANTANEO{16ms, 1s};
// A script that WebKit has not finished for this long no longer holds back the next one.
constexpr gint64 ESPERA_MAXIMA_SCRIPT_US = 1'000'000;

gboolean rodar_uma_vez(gpointer d) {
  std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(d));
  (*f)();
  return G_SOURCE_REMOVE;
}

// Runs on the main loop's next turn, never inline.
void depois(std::function<void()> f) {
  auto dono = std::make_unique<std::function<void()>>(std::move(f));
  g_idle_add_full(G_PRIORITY_DEFAULT, rodar_uma_vez, dono.release(), nullptr);
}

// A page's pending command: answered exactly once. One that is never answered (its window went
// away first) still settles the promise.
class RespostaPendente {
 public:
  RespostaPendente(WebKitScriptMessageReply* r, JSCContext* c, std::string nome,
                   const ProvedorPaginas& p)
      : resposta_(webkit_script_message_reply_ref(r)),
        contexto_(JSC_CONTEXT(g_object_ref(c))),
        nome_(std::move(nome)),
        provedor_(p) {}
  RespostaPendente(const RespostaPendente&) = delete;
  RespostaPendente& operator=(const RespostaPendente&) = delete;
  ~RespostaPendente() {
    responder(Resposta::falha("o comando " + nome_ + " terminou sem resposta"));
  }

  void responder(const Resposta& r) {
    if (!resposta_) return;
    std::string texto = provedor_.texto_da_resposta(r);
    RefG<JSCValue> valor(jsc_value_new_string(contexto_, texto.c_str()));
    webkit_script_message_reply_return_value(resposta_, valor.get());
    webkit_script_message_reply_unref(std::exchange(resposta_, nullptr));
    g_object_unref(std::exchange(contexto_, nullptr));
  }

 private:
  WebKitScriptMessageReply* resposta_;
  JSCContext* contexto_;
  std::string nome_;
  const ProvedorPaginas& provedor_;
};

struct Hospedeiro;
struct Janela;

// Something for a page that waits behind a script still running there.
struct Entrega {
  enum class Tipo { script, instantaneo, outra };
  Tipo tipo;
  std::string texto;                   // the script, or the snapshot
  std::function<void(Janela*)> fazer;  // anything else: an event, an answer

  // Into the last entry waiting (`juntar_no_fim`): a snapshot takes a snapshot's place, a
  // script is already there when it is the very same script. Nothing else merges.
  static bool juntar(Entrega& ultima, Entrega& nova) {
    if (ultima.tipo != nova.tipo) return false;
    if (nova.tipo == Tipo::instantaneo) {
      ultima.texto = std::move(nova.texto);
      return true;
    }
    return nova.tipo == Tipo::script && ultima.texto == nova.texto;
  }
};

// A page's command not yet sent to the application.
struct ComandoEsperando {
  std::uint64_t id;
  JsonCanal mensagem;
  std::shared_ptr<RespostaPendente> resposta;
  bool espera_pessoa;  // counts against its own bound, not the others'
};

struct Janela {
  Hospedeiro* h = nullptr;
  std::uint64_t numero = 0;  // tells this window from a later one with the same label
  std::string rotulo;
  GtkWidget* janela = nullptr;     // the toplevel, owned by GTK until destroyed
  WebKitWebView* vista = nullptr;  // its only child
  RefG<WebKitUserContentManager> conteudo;
  gulong sinal_mensagem = 0;

  // The snapshots for the page: the newest not yet handed over, and their pacing.
  std::optional<Compasso<std::string>> instantaneos;

  // What waits for the page, in order, while a script runs there.
  std::deque<Entrega> fila;
  int scripts_em_curso = 0;  // scripts WebKit has not finished yet
  gint64 ultimo_script = 0;  // monotonic, microseconds
  guint fonte_fila = 0;      // a timer for a script that takes too long

  // Requests to show and focus the window not yet done, and how many to confirm once done.
  bool mostrar = false;
  bool focar = false;
  int mostradas_devidas = 0;
  guint fonte_mostrar = 0;

  // The page's commands waiting for their turn, and how many are with the application.
  std::deque<ComandoEsperando> comandos;
  std::size_t comandos_no_app = 0;
  std::size_t esperam_pessoa_no_app = 0;
};

// A window as a later callback finds it again: by its label, and only while it is the same
// window, told by its number, which is never reused (it may have closed meanwhile, or another
// taken its label, maybe at the very address it had).
struct RefJanela {
  Hospedeiro* h;
  std::string rotulo;
  std::uint64_t numero;

  static RefJanela de(const Janela* j) { return {j->h, j->rotulo, j->numero}; }
  Janela* achar() const;
};

// A page's command with the application, until its answer comes or its window goes.
struct Pendente {
  RefJanela janela;
  bool espera_pessoa;
  std::shared_ptr<RespostaPendente> resposta;
};

// Everything here, the windows included, is touched on this process's main thread only.
struct Hospedeiro {
  Hospedeiro(ProvedorPaginas p, ConsultasExtras v) : provedor(std::move(p)), extras(std::move(v)) {}

  WebKitWebContext* contexto_web();
  void receber(const JsonCanal& m);
  void abrir(const JsonCanal& m);
  Janela* achar(const std::string& rotulo);
  void ao_destruir(Janela* j);
  void ao_receber(Janela* j, JSCValue* valor, WebKitScriptMessageReply* resposta);
  void entregar_evento(const std::string& evento, const std::string& dados);
  void chamar_ouvintes(Janela* j, const char* evento, const char* dados);
  void por_script(Janela* j, std::string script);
  void avancar(Janela* j);
  void rodar_script(Janela* j, const std::string& script);
  void pedir_mostrar(Janela* j, bool focar);
  void fazer_mostrar(Janela* j);
  // Runs `fazer` on the window later (after `ms`, or on the next idle turn without), unless it
  // went away first; `fonte` holds the source until then.
  void mais_tarde(Janela* j, std::optional<guint> ms, guint Janela::*fonte,
                  void (Hospedeiro::*fazer)(Janela*));
  void enviar_comandos(Janela* j);
  void enviar_ao_app(Janela* j, ComandoEsperando c);
  // Tells the application that the window is on screen after it asked to see it: a request
  // this process ends before answering is made again in the next one.
  void mostrada(const std::string& rotulo) {
    canal->enviar({{"tipo", "mostrada"}, {"rotulo", rotulo}});
  }
  void resultado(std::uint64_t id, JsonCanal valor) {
    valor["tipo"] = "resultado";
    valor["id"] = id;
    canal->enviar(valor);
  }

  ProvedorPaginas provedor;
  ConsultasExtras extras;
  std::unique_ptr<CanalJanelas> canal;
  RefG<WebKitWebContext> contexto;
  std::map<std::string, std::unique_ptr<Janela>> janelas;
  std::map<std::uint64_t, Pendente> pendentes;
  std::uint64_t proximo_id = 1;
  std::uint64_t proxima_janela = 1;
};

Janela* RefJanela::achar() const {
  Janela* j = h->achar(rotulo);
  return j && j->numero == numero ? j : nullptr;
}

void Hospedeiro::mais_tarde(Janela* j, std::optional<guint> ms, guint Janela::*fonte,
                            void (Hospedeiro::*fazer)(Janela*)) {
  struct Adiado {
    RefJanela ref;
    guint Janela::*fonte;
    void (Hospedeiro::*fazer)(Janela*);
  };
  auto rodar = +[](gpointer d) -> gboolean {
    auto* a = static_cast<Adiado*>(d);
    if (Janela* j = a->ref.achar()) {
      j->*(a->fonte) = 0;
      (a->ref.h->*(a->fazer))(j);
    }
    return G_SOURCE_REMOVE;
  };
  auto soltar = +[](gpointer d) { std::unique_ptr<Adiado>(static_cast<Adiado*>(d)); };
  auto* dados = std::make_unique<Adiado>(Adiado{RefJanela::de(j), fonte, fazer}).release();
  j->*fonte = ms ? g_timeout_add_full(G_PRIORITY_DEFAULT, *ms, rodar, dados, soltar)
                 : g_idle_add_full(G_PRIORITY_DEFAULT, rodar, dados, soltar);
}

// Serves a requisição for an embedded page; anything outside the table gets an empty 404.
void servir(WebKitURISchemeRequest* requisicao, gpointer dados) {
  const ProvedorPaginas& p = static_cast<Hospedeiro*>(dados)->provedor;
  const char* uri = webkit_uri_scheme_request_get_uri(requisicao);
  std::optional<std::string> chave = p.chave_do_endereco(uri ? uri : "");
  std::optional<std::string> corpo = chave ? p.ler(*chave) : std::nullopt;
  std::string tipo = corpo ? p.tipo_de_midia(*chave) : "text/plain; charset=utf-8";
  if (!corpo) corpo.emplace();

  GBytes* bytes = g_bytes_new(corpo->data(), corpo->size());
  RefG<GInputStream> fluxo(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  RefG<WebKitURISchemeResponse> resposta(
      webkit_uri_scheme_response_new(fluxo.get(), static_cast<gint64>(corpo->size())));
  webkit_uri_scheme_response_set_status(resposta.get(), chave && !corpo->empty() ? 200 : 404,
                                        nullptr);
  webkit_uri_scheme_response_set_content_type(resposta.get(), tipo.c_str());
  SoupMessageHeaders* cabecalhos = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(cabecalhos, "Content-Type", tipo.c_str());
  soup_message_headers_append(cabecalhos, "X-Content-Type-Options", "nosniff");
  if (chave && p.html(*chave)) {
    soup_message_headers_append(cabecalhos, "Content-Security-Policy", p.politica().c_str());
  }
  webkit_uri_scheme_response_set_http_headers(resposta.get(), cabecalhos);
  webkit_uri_scheme_request_finish_with_response(requisicao, resposta.get());
}

// Navigation stays inside the app origin; pages open no windows of their own.
gboolean decidir(WebKitWebView*, WebKitPolicyDecision* decisao, WebKitPolicyDecisionType tipo,
                 gpointer dados) {
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decisao);
    return TRUE;
  }
  if (tipo == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* acao = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decisao));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(acao));
    if (!uri || !static_cast<Hospedeiro*>(dados)->provedor.endereco_do_app(uri)) {
      webkit_policy_decision_ignore(decisao);
      return TRUE;
    }
  }
  return FALSE;
}

GtkWidget* recusar_janela_nova(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

WebKitWebContext* Hospedeiro::contexto_web() {
  if (contexto) return contexto.get();
  // Ephemeral: the pages keep nothing on disk, and every page comes from the executable.
  contexto.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(contexto.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(contexto.get(), provedor.esquema.c_str(), servir, this,
                                         nullptr);
  auto* seguranca = webkit_web_context_get_security_manager(contexto.get());
  webkit_security_manager_register_uri_scheme_as_secure(seguranca, provedor.esquema.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(seguranca, provedor.esquema.c_str());
  return contexto.get();
}

Janela* Hospedeiro::achar(const std::string& rotulo) {
  auto it = janelas.find(rotulo);
  return it == janelas.end() ? nullptr : it->second.get();
}

void Hospedeiro::abrir(const JsonCanal& m) {
  auto rotulo = campo_texto(m, "rotulo");
  auto endereco = campo_texto(m, "endereco");
  auto titulo = campo_texto(m, "titulo");
  auto largura = m.find("largura"), altura = m.find("altura");
  if (!rotulo || !endereco || !titulo || largura == m.end() || !largura->is_number() ||
      altura == m.end() || !altura->is_number()) {
    return;
  }
  if (Janela* j = achar(*rotulo)) {
    gtk_window_present(GTK_WINDOW(j->janela));
    mostrada(*rotulo);
    return;
  }
  auto j = std::make_unique<Janela>();
  j->h = this;
  j->numero = proxima_janela++;
  j->rotulo = *rotulo;
  // Its timer goes with the window.
  j->instantaneos.emplace(COMPASSO_INSTANTANEO, agendar_glib(),
                          [this, janela = j.get()](const std::string& dados) {
                            chamar_ouvintes(janela, EVENTO_ESTADO, dados.c_str());
                          });
  j->conteudo.reset(webkit_user_content_manager_new());
  if (provedor.com_interface(*rotulo)) {
    // Only pages of the app origin get the interface, before any script of theirs runs.
    std::string padrao = provedor.origem + "*";
    const char* const origens[] = {padrao.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(
        provedor.script_interface.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, origens, nullptr);
    webkit_user_content_manager_add_script(j->conteudo.get(), script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        j->conteudo.get(), provedor.canal.c_str(), nullptr);
    std::string sinal = "script-message-with-reply-received::" + provedor.canal;
    j->sinal_mensagem = g_signal_connect(
        j->conteudo.get(), sinal.c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* valor,
                       WebKitScriptMessageReply* resposta, gpointer dados) -> gboolean {
          auto* j = static_cast<Janela*>(dados);
          j->h->ao_receber(j, valor, resposta);
          return TRUE;
        }),
        j.get());
  }

  j->vista = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", contexto_web(),
                                          "user-content-manager", j->conteudo.get(), nullptr));
  g_signal_connect(j->vista, "decide-policy", G_CALLBACK(decidir), this);
  g_signal_connect(j->vista, "create", G_CALLBACK(recusar_janela_nova), nullptr);
  // A non-resizable GTK window takes its child's size: the view asks for the inner size.
  auto lado = [](const JsonCanal& v) {
    return static_cast<int>(std::lround(std::clamp(v.get<double>(), 0.0, 10000.0)));
  };
  gtk_widget_set_size_request(GTK_WIDGET(j->vista), lado(*largura), lado(*altura));

  j->janela = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* janela = GTK_WINDOW(j->janela);
  gtk_window_set_title(janela, titulo->c_str());
  gtk_window_set_role(janela, rotulo->c_str());
  gtk_window_set_resizable(janela, FALSE);
  gtk_window_set_position(janela, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(j->janela), GTK_WIDGET(j->vista));
  g_signal_connect(j->janela, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer dados) {
                     auto* j = static_cast<Janela*>(dados);
                     j->h->ao_destruir(j);
                   }),
                   j.get());

  std::string uri = provedor.origem + *endereco;
  webkit_web_view_load_uri(j->vista, uri.c_str());
  Janela* nova = j.get();
  janelas.emplace(*rotulo, std::move(j));
  gtk_widget_show_all(nova->janela);
  gtk_window_present(janela);
  gtk_widget_grab_focus(GTK_WIDGET(nova->vista));
  mostrada(*rotulo);
}

void Hospedeiro::ao_destruir(Janela* j) {
  if (j->fonte_fila) g_source_remove(j->fonte_fila);
  if (j->fonte_mostrar) g_source_remove(j->fonte_mostrar);
  if (j->sinal_mensagem) g_signal_handler_disconnect(j->conteudo.get(), j->sinal_mensagem);
  j->sinal_mensagem = 0;
  const std::string rotulo = j->rotulo;
  const std::uint64_t numero = j->numero;
  janelas.erase(rotulo);  // frees j, and with it the commands that wait their turn there
  // Its commands with the application settle now too; their answers, when they come, find
  // nothing, and its counts went with it.
  std::erase_if(pendentes, [&](const auto& p) { return p.second.janela.numero == numero; });
  canal->enviar({{"tipo", "fechada"}, {"rotulo", rotulo}});
}

void Hospedeiro::ao_receber(Janela* j, JSCValue* valor, WebKitScriptMessageReply* resposta) {
  JSCContext* contexto = jsc_value_get_context(valor);
  const char* uri = webkit_web_view_get_uri(j->vista);
  std::optional<MensagemDaPagina> m;
  if (uri && provedor.endereco_do_app(uri) && jsc_value_is_string(valor)) {
    TextoG texto(jsc_value_to_string(valor));
    m = provedor.ler_mensagem(texto.get());
  }
  auto pendente =
      std::make_shared<RespostaPendente>(resposta, contexto, m ? m->nome : "", provedor);
  if (!m) {
    pendente->responder(Resposta::falha("mensagem inválida da página"));
    return;
  }
  if (m->fechar) {
    pendente->responder(Resposta::sucesso(nullptr));
    // Closed after this handler returns: the view must not go away while it reports. Found
    // again by its number: this one may be gone by then, and another opened under its label.
    depois([ref = RefJanela::de(j)] {
      if (Janela* j = ref.achar()) gtk_widget_destroy(j->janela);
    });
    return;
  }
  // One that waits for a person goes now or is refused now: it neither waits behind the others
  // nor takes their places. Any other waits its turn while there is room.
  const bool pessoa = provedor.espera_pessoa && provedor.espera_pessoa(m->nome);
  if (pessoa ? j->esperam_pessoa_no_app >= MAXIMO_ESPERAM_PESSOA
             : j->comandos.size() >= MAXIMO_COMANDOS_ESPERANDO) {
    pendente->responder(Resposta::falha(pessoa ? ERRO_ESCOLHA_ABERTA : ERRO_COMANDOS_DEMAIS));
    return;
  }
  std::uint64_t id = proximo_id++;
  ComandoEsperando c{id,
                     {{"tipo", "comando"},
                      {"id", id},
                      {"rotulo", j->rotulo},
                      {"nome", m->nome},
                      {"argumentos", JsonCanal(m->argumentos)}},
                     std::move(pendente),
                     pessoa};
  if (pessoa) {
    enviar_ao_app(j, std::move(c));
    return;
  }
  j->comandos.push_back(std::move(c));
  enviar_comandos(j);
}

// Sends the window's waiting commands, in order, while fewer than its limit are with the
// application.
void Hospedeiro::enviar_comandos(Janela* j) {
  while (j->comandos_no_app < MAXIMO_COMANDOS_NO_APP && !j->comandos.empty()) {
    ComandoEsperando c = std::move(j->comandos.front());
    j->comandos.pop_front();
    enviar_ao_app(j, std::move(c));
  }
}

void Hospedeiro::enviar_ao_app(Janela* j, ComandoEsperando c) {
  if (!canal->enviar(c.mensagem)) {
    c.resposta->responder(Resposta::falha("mensagem grande demais da página"));
    return;
  }
  ++(c.espera_pessoa ? j->esperam_pessoa_no_app : j->comandos_no_app);
  pendentes.emplace(c.id, Pendente{RefJanela::de(j), c.espera_pessoa, std::move(c.resposta)});
}

void Hospedeiro::entregar_evento(const std::string& evento, const std::string& dados) {
  // GVariant strings must be UTF-8.
  TextoG nome(g_utf8_make_valid(evento.c_str(), static_cast<gssize>(evento.size())));
  TextoG texto(g_utf8_make_valid(dados.c_str(), static_cast<gssize>(dados.size())));
  bool instantaneo = evento == EVENTO_ESTADO;
  for (auto& [rotulo, j] : janelas) {
    if (!j->sinal_mensagem) continue;
    if (!j->fila.empty()) {
      // Behind a script still waiting: a snapshot replaces one that waits last.
      Entrega e = instantaneo
                      ? Entrega{Entrega::Tipo::instantaneo, texto.get(), {}}
                      : Entrega{Entrega::Tipo::outra,
                                {},
                                [this, n = std::string(nome.get()), t = std::string(texto.get())](
                                    Janela* j) { chamar_ouvintes(j, n.c_str(), t.c_str()); }};
      juntar_no_fim(j->fila, std::move(e), Entrega::juntar);
    } else if (instantaneo) {
      j->instantaneos->por(texto.get());
    } else {
      j->instantaneos->ja();
      chamar_ouvintes(j.get(), nome.get(), texto.get());
    }
  }
}

void Hospedeiro::chamar_ouvintes(Janela* j, const char* evento, const char* dados) {
  GVariantDict dicionario;
  g_variant_dict_init(&dicionario, nullptr);
  g_variant_dict_insert(&dicionario, "evento", "s", evento);
  g_variant_dict_insert(&dicionario, "dados", "s", dados);
  // WebKit only reads the arguments (they are copied into the call), and never takes the
  // floating reference: ours to drop, or every event's payload would stay in this process.
  VarianteG argumentos(g_variant_ref_sink(g_variant_dict_end(&dicionario)));
  webkit_web_view_call_async_javascript_function(
      j->vista, provedor.corpo_entrega_evento.c_str(), -1, argumentos.get(), nullptr, nullptr,
      nullptr,
      +[](GObject* o, GAsyncResult* r, gpointer d) {
        std::unique_ptr<RefJanela> ref(static_cast<RefJanela*>(d));
        JSCValue* valor =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(o), r, nullptr);
        if (valor) g_object_unref(valor);
        Janela* j = ref->achar();
        if (!j) return;
        j->instantaneos->pronto();
      },
      std::make_unique<RefJanela>(RefJanela::de(j)).release());
}

// A script for the page: merged only into the very same script waiting last (running it twice
// in a row changes nothing), never into an earlier one, so A, B, A still ends on A.
void Hospedeiro::por_script(Janela* j, std::string script) {
  juntar_no_fim(j->fila, Entrega{Entrega::Tipo::script, std::move(script), {}}, Entrega::juntar);
  avancar(j);
}

// Hands the page what waits for it, in order, up to a script that must wait for the one before
// it: until WebKit has finished that one, or it has taken too long.
void Hospedeiro::avancar(Janela* j) {
  while (!j->fila.empty()) {
    Entrega& e = j->fila.front();
    if (e.tipo == Entrega::Tipo::script && j->scripts_em_curso > 0) {
      gint64 falta = j->ultimo_script + ESPERA_MAXIMA_SCRIPT_US - g_get_monotonic_time();
      if (falta > 0) {
        if (j->fonte_fila) return;
        mais_tarde(j, static_cast<guint>((falta + 999) / 1000), &Janela::fonte_fila,
                   &Hospedeiro::avancar);
        return;
      }
    }
    Entrega proxima = std::move(e);
    j->fila.pop_front();
    if (proxima.tipo == Entrega::Tipo::instantaneo) {
      j->instantaneos->por(std::move(proxima.texto));
      continue;
    }
    j->instantaneos->ja();
    if (proxima.tipo == Entrega::Tipo::script) {
      rodar_script(j, proxima.texto);
    } else {
      proxima.fazer(j);
    }
  }
  if (j->fonte_fila) g_source_remove(std::exchange(j->fonte_fila, 0));
}

void Hospedeiro::rodar_script(Janela* j, const std::string& script) {
  ++j->scripts_em_curso;
  j->ultimo_script = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(
      j->vista, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* o, GAsyncResult* r, gpointer d) {
        std::unique_ptr<RefJanela> ref(static_cast<RefJanela*>(d));
        GError* erro = nullptr;
        JSCValue* valor = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(o), r, &erro);
        if (valor) g_object_unref(valor);
        if (erro) g_error_free(erro);
        Janela* j = ref->achar();
        if (!j) return;
        if (j->scripts_em_curso > 0) --j->scripts_em_curso;
        ref->h->avancar(j);
      },
      std::make_unique<RefJanela>(RefJanela::de(j)).release());
}

// A request to show (or focus) the window: done on the main loop's next turn, once for every
// such request that came meanwhile, and each one confirmed.
void Hospedeiro::pedir_mostrar(Janela* j, bool focar) {
  (focar ? j->focar : j->mostrar) = true;
  ++j->mostradas_devidas;
  if (j->fonte_mostrar) return;
  mais_tarde(j, std::nullopt, &Janela::fonte_mostrar, &Hospedeiro::fazer_mostrar);
}

void Hospedeiro::fazer_mostrar(Janela* j) {
  if (std::exchange(j->mostrar, false)) {
    gtk_widget_show(j->janela);
    gtk_window_deiconify(GTK_WINDOW(j->janela));
  }
  if (std::exchange(j->focar, false)) {
    gtk_window_present(GTK_WINDOW(j->janela));
    gtk_widget_grab_focus(GTK_WIDGET(j->vista));
  }
  for (int n = std::exchange(j->mostradas_devidas, 0); n > 0; --n) mostrada(j->rotulo);
}

void Hospedeiro::receber(const JsonCanal& m) {
  auto tipo = campo_texto(m, "tipo");
  if (!tipo) return;
  auto rotulo = campo_texto(m, "rotulo");
  Janela* j = rotulo ? achar(*rotulo) : nullptr;
  auto id = campo_id(m);
  if (*tipo == "abrir") {
    abrir(m);
  } else if (*tipo == "mostrar" && j) {
    pedir_mostrar(j, false);
  } else if (*tipo == "focar" && j) {
    pedir_mostrar(j, true);
  } else if (*tipo == "script" && j) {
    if (auto script = campo_texto(m, "script")) por_script(j, std::move(*script));
  } else if (*tipo == "evento") {
    auto evento = campo_texto(m, "evento");
    auto dados = campo_texto(m, "dados");
    if (evento && dados) entregar_evento(*evento, *dados);
  } else if (*tipo == "resposta" && id) {
    auto it = pendentes.find(*id);
    if (it == pendentes.end()) return;  // its window has gone, and its place with it
    Pendente p = std::move(it->second);
    pendentes.erase(it);
    auto pendente = std::move(p.resposta);
    Janela* dona = p.janela.achar();
    if (dona) {
      // Its place with the application is free: the window's next command goes.
      --(p.espera_pessoa ? dona->esperam_pessoa_no_app : dona->comandos_no_app);
      enviar_comandos(dona);
    }
    // The page waits for this answer: one that cannot be read still settles its promise.
    auto ok = m.find("ok");
    auto valor = campo_texto(m, "valor");
    std::optional<JsonCanal> lido;
    if (ok != m.end() && ok->is_boolean() && ok->get<bool>() && valor) {
      lido = json_externo_como<JsonCanal>(*valor);
    }
    Resposta r = lido ? Resposta::sucesso(std::move(*lido))
                 : ok != m.end() && ok->is_boolean() && !ok->get<bool>()
                     ? Resposta::falha(campo_texto(m, "erro").value_or(""))
                     : Resposta::falha("resposta ilegível do app");
    if (dona && !dona->fila.empty()) {
      dona->fila.push_back({Entrega::Tipo::outra, {}, [pendente, r = std::move(r)](Janela*) {
                              pendente->responder(r);
                            }});
      return;
    }
    if (dona) dona->instantaneos->ja();
    pendente->responder(r);
  } else if (id) {
    // A query this build does not serve is still answered: nothing waits for it forever.
    auto responder = [this, id = *id](JsonCanal valor) { resultado(id, std::move(valor)); };
    if (!extras || !extras(m, responder)) {
      resultado(*id, {{"erro", "consulta desconhecida: " + *tipo}});
    }
  }
}

}  // namespace

int rodar_hospedeiro_janelas(int fd, ProvedorPaginas provedor, ConsultasExtras extras) {
  if (!gtk_init_check(nullptr, nullptr)) {
    ::close(fd);
    return 1;
  }
  auto h = std::make_unique<Hospedeiro>(std::move(provedor), std::move(extras));
  definir_icone_das_janelas(h->provedor.icone);
  // The application closed the channel (or ended): the windows go with this process.
  h->canal = std::make_unique<CanalJanelas>(
      fd, [p = h.get()](const JsonCanal& m) { p->receber(m); }, [] { gtk_main_quit(); });
  gtk_main();
  return 0;
}

}  // namespace vantora::plataforma
