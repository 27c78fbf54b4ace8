#include "plataforma/gtk/cofre_secret.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <mutex>

#include "comum/laco_principal.hpp"
#include "plataforma/gtk/gtk_interna.hpp"
#include "plataforma/ponteiros_glib.hpp"

namespace vantora::plataforma {

namespace {

const SecretSchema* esquema() {
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

struct SoltaValor {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using Valor = std::unique_ptr<SecretValue, SoltaValor>;
using Servico = RefG<SecretService>;
using Atributos = TabelaG;

constexpr const char* CONTA_VAZIA = "a conta do cofre está vazia";

std::string texto(const GError* e) {
  if (g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return COFRE_TRANCADO;
  return e && e->message ? e->message : "erro desconhecido do cofre de senhas";
}

Falha endereco_valido(const std::string& servico, const std::string& conta) {
  if (conta.empty() || servico.empty()) return std::string(CONTA_VAZIA);
  return std::nullopt;
}

Atributos atributos(const std::string& servico, const std::string& conta) {
  return Atributos(secret_attributes_build(esquema(), "service", servico.c_str(), "account",
                                           conta.c_str(), nullptr));
}

// The one connection to the Secret Service that every call shares, opened at first use. It names
// the daemon that answered then and the session it opened there: after that daemon is restarted
// both are gone ("The session wrapping the secret does not exist"), so a call that fails drops
// it and the next one opens a new one. Each call holds a reference of its own, so a connection
// dropped by one thread stays whole for a call still running on it in another.
class Conexao {
 public:
  Conexao() = default;
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;
  // Left to the end of the process, as libsecret leaves its own shared one: closing it then
  // would talk to the bus while the process is going away.
  ~Conexao() { (void)atual_.release(); }

  Servico pegar(ErroG& erro) {
    {
      std::lock_guard t(trava_);
      if (atual_) return Servico(static_cast<SecretService*>(g_object_ref(atual_.get())));
    }
    // Opened with no lock held: the daemon may take long to answer.
    GError* bruto = nullptr;
    Servico novo(secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                          nullptr, &bruto));
    erro.reset(bruto);
    if (!novo) return nullptr;
    std::lock_guard t(trava_);
    if (!atual_) atual_.reset(static_cast<SecretService*>(g_object_ref(novo.get())));
    return Servico(static_cast<SecretService*>(g_object_ref(atual_.get())));
  }
  // Drops `qual` when it is still the shared one (another thread may have opened a new one).
  void largar(SecretService* qual) {
    Servico velho;
    std::lock_guard t(trava_);
    if (atual_.get() == qual) velho = std::move(atual_);
  }

 private:
  std::mutex trava_;
  Servico atual_;
};

Conexao& CONEXAO() {
  static Conexao c;
  return c;
}

// A failure that another try on a new connection would only repeat: the whole wait for an answer
// taken (it would wait as long again), or a locked store (it would put up its prompt again).
bool sem_outra_tentativa(const GError* e) {
  return g_error_matches(e, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
         g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
         g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY);
}

// Runs `chamada(servico, erro)` on the shared connection; when it fails, drops the connection
// and, unless another try would only repeat the failure, runs it once more on a new one. The
// call's result, with `erro` set when the last try failed.
template <class Chamada>
auto com_conexao(ErroG& erro, Chamada chamada) -> decltype(chamada(nullptr, erro)) {
  for (int tentativa = 0;; ++tentativa) {
    erro.reset();
    Servico servico = CONEXAO().pegar(erro);
    if (!servico) return {};
    auto r = chamada(servico.get(), erro);
    if (!erro) return r;
    CONEXAO().largar(servico.get());
    if (tentativa > 0 || sem_outra_tentativa(erro.get())) return r;
  }
}

// Runs a libsecret call that reports through a GError**.
template <class F>
auto pegando_erro(ErroG& erro, F f) {
  GError* bruto = nullptr;
  auto r = f(&bruto);
  erro.reset(bruto);
  return r;
}

void soltar_itens(GList* l) {
  g_list_free_full(l, g_object_unref);
}
using Itens = std::unique_ptr<GList, Solta<soltar_itens>>;

// What the store holds for an entry, seen without unlocking anything.
struct Achado {
  RefG<SecretItem> item;  // the entry's item, an unlocked one when there is one
  RefG<GDBusProxy>
      trancado;  // what is locked and may hold it: that item, or the default collection
};

// Looks for the entry's item. Found locked, or not found while the default collection is locked,
// it names what to unlock.
Achado procurar(SecretService* s, GHashTable* attr, ErroG& erro) {
  Achado r;
  Itens itens(pegando_erro(erro, [&](GError** bruto) {
    return secret_service_search_sync(s, esquema(), attr, SECRET_SEARCH_NONE, nullptr, bruto);
  }));
  if (erro) return r;
  if (itens) {
    auto* item = static_cast<SecretItem*>(itens->data);
    r.item.reset(static_cast<SecretItem*>(g_object_ref(item)));
    if (secret_item_get_locked(item)) r.trancado.reset(G_DBUS_PROXY(g_object_ref(item)));
    return r;
  }
  RefG<SecretCollection> padrao(pegando_erro(erro, [&](GError** bruto) {
    return secret_collection_for_alias_sync(s, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                            nullptr, bruto);
  }));
  if (padrao && secret_collection_get_locked(padrao.get()))
    r.trancado.reset(G_DBUS_PROXY(padrao.release()));
  return r;
}

// Unlocks `alvo` through the store's prompt, waiting for the person however long it takes: true
// once unlocked, false when the prompt was dismissed. The prompt is never dismissed from here,
// not even when another program unlocks the store meanwhile: gnome-keyring 42 ends on an
// assertion when a caller dismisses a prompt that is on the screen.
bool destrancar_alvo(SecretService* s, GDBusProxy* alvo, ErroG& erro) {
  GList objetos{alvo, nullptr, nullptr};
  return pegando_erro(erro, [&](GError** bruto) {
           return secret_service_unlock_sync(s, &objetos, nullptr, nullptr, bruto);
         }) > 0;
}

}  // namespace

Falha CofreSecret::abrir(const std::string& servico, const std::string& conta) {
  return endereco_valido(servico, conta);
}

Falha CofreSecret::gravar(const std::string& servico, const std::string& conta,
                          const std::string& segredo) {
  if (auto e = endereco_valido(servico, conta)) return e;
  Valor valor(secret_value_new(segredo.data(), static_cast<gssize>(segredo.size()), "text/plain"));
  auto attr = atributos(servico, conta);
  ErroG erro;
  bool ok = com_conexao(erro, [&](SecretService* s, ErroG& e) {
    return pegando_erro(e, [&](GError** bruto) {
      return secret_service_store_sync(s, esquema(), attr.get(), SECRET_COLLECTION_DEFAULT,
                                       "Vantora", valor.get(), nullptr, bruto) != FALSE;
    });
  });
  if (!ok || erro) return texto(erro.get());
  return std::nullopt;
}

Resultado<std::string> CofreSecret::ler(const std::string& servico, const std::string& conta) {
  if (auto e = endereco_valido(servico, conta)) return Resultado<std::string>::erro(*e);
  auto attr = atributos(servico, conta);
  ErroG erro;
  struct Lido {
    bool trancado = false;
    Valor valor;
  };
  Lido lido = com_conexao(erro, [&](SecretService* s, ErroG& e) {
    Lido r;
    auto achado = procurar(s, attr.get(), e);
    r.trancado = achado.trancado != nullptr;
    if (e || r.trancado || !achado.item) return r;
    // Loaded on its own, not with the search: the search would leave a failed load unsaid.
    if (pegando_erro(e, [&](GError** bruto) {
          return secret_item_load_secret_sync(achado.item.get(), nullptr, bruto);
        })) {
      r.valor.reset(secret_item_get_secret(achado.item.get()));
    }
    return r;
  });
  if (erro) return Resultado<std::string>::erro(texto(erro.get()));
  if (lido.trancado) return Resultado<std::string>::erro(COFRE_TRANCADO);
  const Valor& valor = lido.valor;
  if (!valor) return Resultado<std::string>::erro(COFRE_SEM_ITEM);
  gsize tamanho = 0;
  const gchar* dados = secret_value_get(valor.get(), &tamanho);
  return std::string(dados, tamanho);
}

Falha CofreSecret::apagar(const std::string& servico, const std::string& conta) {
  if (auto e = endereco_valido(servico, conta)) return e;
  auto attr = atributos(servico, conta);
  ErroG erro;
  bool apagou = com_conexao(erro, [&](SecretService* s, ErroG& e) {
    return pegando_erro(e, [&](GError** bruto) {
      return secret_service_clear_sync(s, esquema(), attr.get(), nullptr, bruto) != FALSE;
    });
  });
  if (erro) return texto(erro.get());
  if (apagou) return std::nullopt;
  // The store deletes unlocked items only: a locked one is not a missing one.
  bool trancado = com_conexao(erro, [&](SecretService* s, ErroG& e) {
    return procurar(s, attr.get(), e).trancado != nullptr;
  });
  if (erro) return texto(erro.get());
  return std::string(trancado ? COFRE_TRANCADO : COFRE_SEM_ITEM);
}

Falha CofreSecret::destrancar(const std::string& servico, const std::string& conta) {
  if (auto e = endereco_valido(servico, conta)) return e;
  auto attr = atributos(servico, conta);
  ErroG erro;
  bool aberto = com_conexao(erro, [&](SecretService* s, ErroG& e) {
    auto achado = procurar(s, attr.get(), e);
    if (e || !achado.trancado) return true;
    if (destrancar_alvo(s, achado.trancado.get(), e) || e) return !e;
    // Dismissed (or its prompter gone): unlocked all the same when another program did it.
    return !procurar(s, attr.get(), e).trancado;
  });
  if (erro) return texto(erro.get());
  if (!aberto) return std::string(COFRE_TRANCADO);
  return std::nullopt;
}

Falha PlataformaGtk::cofre_abrir(const std::string& s, const std::string& c) {
  guardar_espera("cofre_abrir");
  return CofreSecret().abrir(s, c);
}
Falha PlataformaGtk::cofre_gravar(const std::string& s, const std::string& c,
                                  const std::string& v) {
  guardar_espera("cofre_gravar");
  return CofreSecret().gravar(s, c, v);
}
Resultado<std::string> PlataformaGtk::cofre_ler(const std::string& s, const std::string& c) {
  guardar_espera("cofre_ler");
  return CofreSecret().ler(s, c);
}
Falha PlataformaGtk::cofre_apagar(const std::string& s, const std::string& c) {
  guardar_espera("cofre_apagar");
  return CofreSecret().apagar(s, c);
}
Falha PlataformaGtk::cofre_destrancar(const std::string& s, const std::string& c) {
  guardar_espera("cofre_destrancar");
  return CofreSecret().destrancar(s, c);
}

}  // namespace vantora::plataforma
