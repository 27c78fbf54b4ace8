#include "nucleo/comandos.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "nucleo/adocao.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/conexao.hpp"
#include "nucleo/configuracao.hpp"
#include "nucleo/ferramentas.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/log.hpp"
#include "nucleo/pareamento.hpp"
#include "nucleo/pastas.hpp"
#include "nucleo/supervisor.hpp"
#include "nucleo/telas.hpp"

namespace vantora {

using plataforma::Resposta;
using OJson = nlohmann::ordered_json;

namespace {

// A missing or ill-typed argument: the call is answered with the platform's text for it.
struct ArgumentoInvalido {
  std::string chave, motivo;
};

const char* tipo_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "nulo";
    case Json::value_t::boolean:
      return "booleano";
    case Json::value_t::string:
      return "texto";
    case Json::value_t::array:
      return "lista";
    case Json::value_t::object:
      return "objeto";
    case Json::value_t::discarded:
      return "inválido";
    default:
      return "número";
  }
}

// Reads the arguments of one call by their JSON keys, and says when the call came.
class Argumentos {
 public:
  Argumentos(const Json& a, std::uint64_t cancelamentos) : a_(a), cancelamentos_(cancelamentos) {}

  // The sign-in's cancels counted when the call came, on the main thread in the calls' order.
  std::uint64_t cancelamentos() const { return cancelamentos_; }

  std::string texto(const char* chave) const {
    const Json& v = valor(chave);
    if (!v.is_string()) throw ArgumentoInvalido{chave, esperava("um texto", v)};
    return v.get<std::string>();
  }
  bool booleano(const char* chave) const {
    const Json& v = valor(chave);
    if (!v.is_boolean()) throw ArgumentoInvalido{chave, esperava("um booleano", v)};
    return v.get<bool>();
  }
  std::vector<std::string> textos(const char* chave) const {
    const Json& v = valor(chave);
    if (!v.is_array()) throw ArgumentoInvalido{chave, esperava("uma lista de textos", v)};
    std::vector<std::string> r;
    for (const auto& item : v) {
      if (!item.is_string()) throw ArgumentoInvalido{chave, esperava("um texto na lista", item)};
      r.push_back(item.get<std::string>());
    }
    return r;
  }
  std::optional<std::string> texto_opcional(const char* chave) const {
    if (!a_.is_object() || !a_.contains(chave) || a_[chave].is_null()) return std::nullopt;
    return texto(chave);
  }
  // {atual, novo} or [atual, novo]; missing or null: none.
  std::optional<Adicionar> adicionar(const char* chave) const {
    if (!a_.is_object() || !a_.contains(chave) || a_[chave].is_null()) return std::nullopt;
    const Json& v = a_[chave];
    auto lista = [&](const Json& l) {
      if (!l.is_array()) throw ArgumentoInvalido{chave, esperava("uma lista de textos", l)};
      std::vector<std::string> r;
      for (const auto& i : l) {
        if (!i.is_string()) throw ArgumentoInvalido{chave, esperava("um texto na lista", i)};
        r.push_back(i.get<std::string>());
      }
      return r;
    };
    if (v.is_object()) {
      for (const char* k : {"atual", "novo"}) {
        if (!v.contains(k))
          throw ArgumentoInvalido{chave, std::string("falta o campo `") + k + "`"};
      }
      return Adicionar{lista(v["atual"]), lista(v["novo"])};
    }
    if (v.is_array() && v.size() == 2) return Adicionar{lista(v[0]), lista(v[1])};
    throw ArgumentoInvalido{chave, esperava("um objeto {atual, novo}", v)};
  }

 private:
  const Json& valor(const char* chave) const {
    if (!a_.is_object() || !a_.contains(chave)) {
      throw ArgumentoInvalido{chave, std::string("falta a chave `") + chave + "`"};
    }
    return a_[chave];
  }
  static std::string esperava(const char* o_que, const Json& v) {
    return std::string("esperava ") + o_que + ", veio " + tipo_json(v);
  }
  const Json& a_;
  std::uint64_t cancelamentos_;
};

Resposta nulo() {
  return Resposta::sucesso(nullptr);
}

Resposta lista_textos(const std::vector<std::string>& l) {
  return Resposta::sucesso(OJson(l));
}

// `com_estado`: the body runs on the main thread; the answer then waits, off the main loop, for
// the keychain's yes or no under "temToken", and carries the status snapshot taken after it, so
// it leaves in the order of the `estado` events.
// `em_ordem`: they write the keychain, so they run off the main thread, yet one at a time and in
// the order they came, as they did on it.
// `entrada`: the account sign-in, on a worker of its own in the order the calls came, so it never
// queues behind the keychain's commands. Its cancel runs on the main thread and never waits (it
// kills the child and leaves the reaping to a worker): it answers at once, also while a sign-in
// asked for before it still waits (on the keychain, for its turn), and that sign-in, counted
// before the cancel, then starts nothing.
enum class Onde { principal, tarefa, com_estado, em_ordem, entrada };

struct Comando {
  std::string_view nome;
  Onde onde;
  Resposta (*corpo)(App&, const Argumentos&);
};

// ---- the short commands ----

Resposta c_info(App& app, const Argumentos&) {
  return Resposta::sucesso(info(app));
}

Resposta c_ler_pedido(App& app, const Argumentos&) {
  std::optional<Json> convite;
  {
    std::lock_guard t(app.shared.situacao_trava);
    convite.swap(app.shared.situacao.convite_painel);
  }
  return Resposta::sucesso(convite ? OJson(*convite) : OJson(nullptr));
}

Resposta c_abrir_log(App& app, const Argumentos&) {
  (void)app.plataforma.abrir(arquivo_log().string());
  return nulo();
}

// There is no system pane to open on Linux: the command answers null.
Resposta c_abrir_ajustes(App&, const Argumentos&) {
  return nulo();
}

Resposta c_abrir_configurar(App& app, const Argumentos& a) {
  mostrar_configurar(app, a.texto("aba"));
  return nulo();
}

// Restarts the application in place (to take up a new permission): the windows close, the
// children the core records (the collector, a pairing run) are ended and reaped off the main
// loop, and then, back on it, the platform reaps whatever is left before it starts the
// executable again. On the main thread.
void reiniciar_app(App& app) {
  app.plataforma.fechar_janelas();
  auto filhos = std::make_shared<std::vector<Filho>>();
  {
    std::lock_guard t(app.shared.situacao_trava);
    // The supervisor starts no other child; a child it is starting now is ended by its record.
    app.shared.situacao.saindo = true;
    if (auto& c = app.shared.situacao.filho_coletor) {
      (void)c->matar();
      filhos->push_back(std::move(*c));
      c.reset();
    }
  }
  if (auto pareando = soltar_pareamento()) filhos->push_back(std::move(*pareando));
  auto reiniciar = [&app] { app.plataforma.reiniciar(); };
  auto colher = [&app, filhos, reiniciar] {
    for (auto& f : *filhos) (void)f.esperar();
    app.plataforma.no_principal(reiniciar);
  };
  // Without a worker the platform reaps them itself on the way out.
  if (app.comandos.por(colher)) reiniciar();
}

Resposta c_reiniciar_app(App& app, const Argumentos&) {
  registrar("app: reiniciando para valer a permissão das pastas");
  // After this handler has answered: the page's window closes on the way.
  app.plataforma.no_principal([&app] { reiniciar_app(app); });
  return nulo();
}

// ---- sign-in and connection ----

Resposta nulo_ou_falha(const Falha& f) {
  return f ? Resposta::falha(*f) : nulo();
}

Resposta c_conectar(App& app, const Argumentos& a) {
  auto central = a.texto("central");
  auto token = a.texto("token");
  return nulo_ou_falha(conectar(app, central, token));
}

Resposta c_usar_comando(App& app, const Argumentos&) {
  return nulo_ou_falha(usar_comando(app));
}

Resposta c_entrar_com_conta(App& app, const Argumentos& a) {
  auto central = a.texto("central");
  auto adicionar = a.adicionar("adicionar");
  return nulo_ou_falha(entrar_com_conta(app, central, adicionar, a.cancelamentos()));
}

Resposta c_cancelar_entrar(App& app, const Argumentos&) {
  cancelar_entrar(app);
  return nulo();
}

Resposta c_concluir(App&, const Argumentos&) {
  return nulo_ou_falha(concluir());
}

Resposta c_abrir_entrar(App& app, const Argumentos&) {
  abrir_entrar(app);
  return nulo();
}

Resposta c_ler_pastas(App&, const Argumentos&) {
  return lista_textos(ler_arquivo_pastas());
}

Resposta c_ler_predios(App& app, const Argumentos&) {
  return Resposta::sucesso(predios_json(ler_predios(app)));
}

// ---- folders and agent tools ----

template <class T>
Resposta responder_com(const Resultado<T>& r, OJson (*como)(const T&)) {
  return r ? Resposta::sucesso(como(r.valor())) : Resposta::falha(r.erro());
}

OJson json_lista(const std::vector<std::string>& l) {
  return OJson(l);
}
OJson json_valor(const Json& v) {
  return OJson(v);
}
OJson json_texto(const std::string& t) {
  return OJson(t);
}
OJson json_pasta_escolhida(const std::optional<std::string>& p) {
  return p ? OJson(*p) : OJson(nullptr);
}
OJson json_pastas_mac(const std::vector<PastaMac>& l) {
  return OJson::parse(pastas_mac_json(l));
}

Resposta c_remover_pasta(App& app, const Argumentos& a) {
  auto pasta = a.texto("pasta");
  auto predio = a.texto_opcional("predio");
  return responder_com(remover_pasta(app, pasta, predio), json_lista);
}
Resposta c_todas_as_pastas(App& app, const Argumentos&) {
  return responder_com(todas_as_pastas(app), json_lista);
}
Resposta c_adicionar_pasta(App& app, const Argumentos& a) {
  return responder_com(adicionar_pasta(app, a.texto_opcional("predio")), json_lista);
}
Resposta c_escolher_pasta(App& app, const Argumentos&) {
  return responder_com(escolher_pasta(app), json_pasta_escolhida);
}
Resposta c_pedir_pastas(App& app, const Argumentos&) {
  return Resposta::sucesso(json_pastas_mac(pedir_pastas(app)));
}
Resposta c_ignorar_pasta(App& app, const Argumentos& a) {
  auto nome = a.texto("nome");
  auto ignorar = a.booleano("ignorar");
  return responder_com(ignorar_pasta(app, nome, ignorar), json_pastas_mac);
}
Resposta c_instalar_hooks(App& app, const Argumentos& a) {
  return responder_com(instalar_hooks(app, a.textos("quais")), json_texto);
}
Resposta c_diagnostico(App& app, const Argumentos&) {
  return responder_com(diagnostico(app), json_valor);
}
Resposta c_instalar_item(App& app, const Argumentos& a) {
  return responder_com(instalar_item(app, a.texto("id")), json_valor);
}

// The commands a page calls by name. `tratar_comando` finds one with a plain scan, so their
// order does not matter; a name listed twice would leave its second entry unreachable.
constexpr auto COMANDOS = std::to_array<Comando>({
    {"info", Onde::com_estado, c_info},
    {"conectar", Onde::em_ordem, c_conectar},
    {"concluir", Onde::principal, c_concluir},
    {"abrir_log", Onde::principal, c_abrir_log},
    {"ler_pastas", Onde::principal, c_ler_pastas},
    {"ler_pedido", Onde::principal, c_ler_pedido},
    {"ler_predios", Onde::principal, c_ler_predios},
    {"diagnostico", Onde::tarefa, c_diagnostico},
    {"abrir_entrar", Onde::principal, c_abrir_entrar},
    {"usar_comando", Onde::em_ordem, c_usar_comando},
    {"pedir_pastas", Onde::tarefa, c_pedir_pastas},
    {"ignorar_pasta", Onde::tarefa, c_ignorar_pasta},
    {"reiniciar_app", Onde::principal, c_reiniciar_app},
    {"abrir_ajustes", Onde::principal, c_abrir_ajustes},
    {"instalar_item", Onde::tarefa, c_instalar_item},
    {"remover_pasta", Onde::tarefa, c_remover_pasta},
    {"escolher_pasta", Onde::tarefa, c_escolher_pasta},
    {"instalar_hooks", Onde::tarefa, c_instalar_hooks},
    {"cancelar_entrar", Onde::principal, c_cancelar_entrar},
    {"adicionar_pasta", Onde::tarefa, c_adicionar_pasta},
    {"todas_as_pastas", Onde::tarefa, c_todas_as_pastas},
    {"abrir_configurar", Onde::principal, c_abrir_configurar},
    {"entrar_com_conta", Onde::entrada, c_entrar_com_conta},
});
static_assert(std::ranges::all_of(COMANDOS, [](const Comando& c) {
  return std::ranges::count(COMANDOS, c.nome, &Comando::nome) == 1;
}));
static_assert(std::ranges::all_of(COMANDOS_QUE_ESPERAM_PESSOA, [](std::string_view nome) {
  return std::ranges::any_of(COMANDOS, [&](const Comando& c) { return c.nome == nome; });
}));

Resposta executar_corpo(App& app, const Comando& c, const Json& argumentos,
                        std::uint64_t cancelamentos) {
  try {
    return c.corpo(app, Argumentos(argumentos, cancelamentos));
  } catch (const ArgumentoInvalido& e) {
    return Resposta::falha(
        plataforma::texto_argumento_invalido(std::string(c.nome), e.chave, e.motivo));
  } catch (const nlohmann::json::exception& e) {
    // A page's arguments converted the wrong way must fail the call, not end the program.
    return Resposta::falha("o comando `" + std::string(c.nome) + "` falhou: " + e.what());
  }
}

}  // namespace

OJson info(App&) {
  OJson r = OJson::object();
  r["estado"] = nullptr;  // its place: the snapshot is taken after the keychain's answer
  r["central"] = endereco_central();
  r["temToken"] = nullptr;  // its place: the keychain is read off the main loop
  auto agente = ler_agente_do_comando();
  r["comando"] = agente ? OJson(agente->central.value_or("")) : OJson(nullptr);
  auto config = ler_config_app();
  r["configurado"] = config ? config->configurado : false;
  r["versao"] = VERSAO.texto();
  r["plataforma"] = PLATAFORMA;
  return r;
}

std::vector<std::string_view> nomes_dos_comandos() {
  std::vector<std::string_view> nomes;
  nomes.reserve(COMANDOS.size());
  for (const auto& c : COMANDOS) nomes.push_back(c.nome);
  return nomes;
}

bool tratar_comando(App& app, const std::string& nome, const nlohmann::json& argumentos,
                    const std::string&, plataforma::Responder responder) {
  const Comando* comando = nullptr;
  for (const auto& c : COMANDOS) {
    if (c.nome == nome) {
      comando = &c;
      break;
    }
  }
  if (!comando) return false;
  // Where the call comes in, in the order of the calls: a sign-in cancelled after this never
  // starts.
  const std::uint64_t cancelamentos = cancelamentos_de_entrada();
  if (comando->onde == Onde::com_estado) {
    auto r = executar_corpo(app, *comando, argumentos, cancelamentos);
    if (!r.ok) {
      responder(std::move(r));
      return true;
    }
    // A keychain daemon that does not answer must not hold the main loop: the answer is
    // completed where the keychain's answer comes, and sent from the main thread.
    tem_token_sem_esperar(app, [&app, valor = std::move(r.valor),
                                responder = std::move(responder)](std::optional<bool> tem) mutable {
      // Unknown (no thread for the read) stays null: the page never hears a made-up "no".
      if (tem) valor["temToken"] = *tem;
      auto enviar = [&app, valor = std::move(valor), responder = std::move(responder)]() mutable {
        responder_com_estado(app, std::move(valor),
                             [responder](OJson v) { responder(Resposta::sucesso(std::move(v))); });
      };
      if (app.plataforma.na_principal()) {
        enviar();
      } else {
        app.plataforma.no_principal(std::move(enviar));
      }
    });
  } else if (comando->onde == Onde::principal) {
    responder(executar_corpo(app, *comando, argumentos, cancelamentos));
  } else {
    auto& trabalhadores = comando->onde == Onde::em_ordem  ? app.em_ordem
                          : comando->onde == Onde::entrada ? app.entrada
                                                           : app.comandos;
    // The responder is shared: the work may be dropped unrun, and the caller still answered.
    auto r = std::make_shared<plataforma::Responder>(std::move(responder));
    if (auto e = trabalhadores.por([&app, comando, argumentos, cancelamentos, r] {
          (*r)(executar_corpo(app, *comando, argumentos, cancelamentos));
        })) {
      (*r)(Resposta::falha(*e));
    }
  }
  return true;
}

}  // namespace vantora
