#include "nucleo/mensagens.hpp"

#include "comum/json_externo.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/avisos.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/log.hpp"
#include "nucleo/telas.hpp"
#include "nucleo/textos.hpp"

namespace vantora {

namespace {

using std::chrono::seconds;

// How long a read of the dashboard's invitation asked of the configure page is taken to be on its
// way: far more than a page that does it takes, even behind a flood.
constexpr auto ESPERA_PELA_LEITURA = seconds(1);

// Counting characters only pays for a text with more bytes than the limit.
std::string limitado(const std::string& texto) {
  return texto.size() <= LIMITE_TEXTO ? texto : encurtar(texto, LIMITE_TEXTO);
}

std::optional<std::string> texto_ou_nada(const Json& j, const char* chave) {
  auto it = j.find(chave);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return limitado(it->get_ref<const std::string&>());
}

// At most `n` characters (UTF-8 sequences, as `encurtar` counts them), counted no further than
// the answer needs.
bool ate_caracteres(const std::string& texto, std::size_t n) {
  if (texto.size() <= n) return true;
  if (texto.size() / 4 > n) return false;
  std::size_t chars = 0;
  for (char c : texto) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && ++chars > n) return false;
  }
  return true;
}

// An identifier goes back to the collector as it came: a cut one would name another item, so one
// over the limit counts as none.
std::string id_do_campo(const Json& j, const char* chave) {
  if (!j.is_object()) return {};
  auto it = j.find(chave);
  if (it == j.end() || !it->is_string()) return {};
  const auto& id = it->get_ref<const std::string&>();
  return ate_caracteres(id, LIMITE_TEXTO) ? id : std::string();
}

// The length of a string as JSON writes it, quotes included, added to `total`.
void somar_texto(const std::string& t, std::size_t& total, std::size_t limite) {
  total += t.size() + 2;
  if (total > limite) return;  // escapes only make it longer
  for (char c : t) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\' || b == '\b' || b == '\f' || b == '\n' || b == '\r' || b == '\t') {
      total += 1;
    } else if (b < 0x20) {
      total += 5;  // \u00XX
    }
  }
}

// Adds to `total` the length of `v` as `escrever_json` writes it, stopping as soon as the sum
// passes `limite`: a value of megabytes costs no more than the limit to size, and nothing of it
// is written out. Parsed values are at most PROFUNDIDADE_JSON deep.
void somar_escrito(const Json& v, std::size_t& total, std::size_t limite) {
  switch (v.type()) {
    case Json::value_t::string:
      somar_texto(v.get_ref<const std::string&>(), total, limite);
      return;
    case Json::value_t::array:
      total += 2 + (v.empty() ? 0 : v.size() - 1);
      for (const auto& x : v) {
        if (total > limite) return;
        somar_escrito(x, total, limite);
      }
      return;
    case Json::value_t::object:
      total += 2 + (v.empty() ? 0 : 2 * v.size() - 1);  // braces, colons and commas
      for (const auto& [chave, x] : v.items()) {
        if (total > limite) return;
        somar_texto(chave, total, limite);
        somar_escrito(x, total, limite);
      }
      return;
    default:
      total += escrever_json(v).size();  // a number, a boolean or null: a few bytes
  }
}

bool cabe(const Json& v, std::size_t limite) {
  std::size_t total = 0;
  somar_escrito(v, total, limite);
  return total <= limite;
}

// A value kept as the collector wrote it; one past LIMITE_VALOR_LIVRE counts as none.
Json valor_livre(Json& j, const char* chave) {
  auto it = j.find(chave);
  if (it == j.end()) return nullptr;
  if (!cabe(*it, LIMITE_VALOR_LIVRE)) {
    registrar(std::string("coletor: \"") + chave + "\" maior que " +
              std::to_string(LIMITE_VALOR_LIVRE) + " bytes, lido como null");
    return nullptr;
  }
  return std::move(*it);
}

// A count is a non-negative integer written without fraction or exponent.
std::optional<std::uint64_t> contagem(const Json& j, const char* chave) {
  auto it = j.find(chave);
  // Values built in memory may hold a positive count as a signed integer.
  if (it == j.end() || !it->is_number_integer()) return std::nullopt;
  if (!it->is_number_unsigned() && it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint64_t>();
}

bool verdadeiro(const Json& j, const char* chave) {
  auto it = j.find(chave);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

const Json& membro(const Json& j, const char* chave) {
  static const Json nulo;
  auto it = j.find(chave);
  return it == j.end() ? nulo : *it;
}

// What the lists of one status line may still keep: LIMITE_ITENS items in each, LIMITE_LISTAS
// bytes of text in all. Past either, the rest of that list is left out, with one log line.
class Cota {
 public:
  // Charges the `n`th item of the list `chave`, made of `textos`; false when it does not fit.
  template <class... Textos>
  bool cabe(const char* chave, std::size_t n, const Textos&... textos) {
    // Every item costs something, so that even empty ones are counted.
    const std::size_t bytes = 32 + (std::size_t{0} + ... + tamanho(textos));
    if (n < LIMITE_ITENS && bytes <= restante_) {
      restante_ -= bytes;
      return true;
    }
    if (cortadas_.insert(chave).second) {
      registrar(std::string("coletor: \"") + chave +
                "\" com itens demais para o status; os demais ficam de fora");
    }
    return false;
  }

 private:
  static std::size_t tamanho(const std::string& t) { return t.size(); }
  static std::size_t tamanho(const std::optional<std::string>& t) { return t ? t->size() : 0; }

  std::size_t restante_ = LIMITE_LISTAS;
  std::set<std::string> cortadas_;
};

std::vector<std::string> textos_da_lista(const Json& lista, const char* chave, Cota& cota) {
  std::vector<std::string> r;
  if (!lista.is_array()) return r;
  for (const auto& x : lista) {
    if (!x.is_string()) continue;
    std::string t = limitado(x.get_ref<const std::string&>());
    if (!cota.cabe(chave, r.size(), t)) break;
    r.push_back(std::move(t));
  }
  return r;
}

// Walks the "approvals" array: the next request with an id, skipping the others.
std::optional<Pedido> proximo_pedido(Json::const_iterator& it, Json::const_iterator fim) {
  for (; it != fim; ++it) {
    const Json& item = *it;
    std::string id = id_do_campo(item, "id");
    if (id.empty()) continue;
    Pedido p{std::move(id),
             texto_do_campo(item, "sessionId"),
             texto_do_campo(item, "tool"),
             texto_do_campo(item, "summary"),
             texto_do_campo(item, "title"),
             item.is_object() ? texto_ou_nada(item, "policy") : std::nullopt};
    ++it;
    return p;
  }
  return std::nullopt;
}

PredioEstado predio_da_ligacao(const Json& item, Cota& cota) {
  PredioEstado p;
  p.id = texto_do_campo(item, "id");
  p.central = texto_do_campo(item, "central");
  if (!item.is_object()) {
    p.modo = "auto";
    return p;
  }
  p.conectado = verdadeiro(item, "connected");
  p.maquina = texto_ou_nada(item, "machine");
  p.predio = texto_ou_nada(item, "org");
  p.pastas = textos_da_lista(membro(item, "folders"), "links.folders", cota);
  p.erro = texto_ou_nada(item, "error");
  p.modo = texto_ou_nada(item, "away").value_or("auto");
  return p;
}

// `app.json` read at most once per line, and only when a rule needs it.
class ConfigDaLinha {
 public:
  const std::optional<ConfigApp>& obter() {
    if (!lido_) {
      config_ = ler_config_app();
      lido_ = true;
    }
    return config_;
  }

 private:
  bool lido_ = false;
  std::optional<ConfigApp> config_;
};

void aplicar_status(Estado& e, Json& j, ConfigDaLinha& config) {
  Cota cota;
  e.conectado = verdadeiro(j, "connected");
  e.maquina = texto_ou_nada(j, "machine");
  e.sessoes = contagem(j, "sessions").value_or(0);
  e.aprovacao = contagem(j, "waiting").value_or(0);
  e.suaVez = contagem(j, "ready").value_or(0);
  e.maquinaId = texto_ou_nada(j, "machineId");
  e.hooks = valor_livre(j, "hooks");

  e.hookPort = contagem(j, "hookPort");
  e.portaMudou = false;
  if (e.hookPort) {
    if (const auto& c = config.obter()) e.portaMudou = std::to_string(*e.hookPort) != c->hookPort;
  }

  e.pedem.clear();
  if (const Json& need = membro(j, "need"); need.is_array()) {
    for (const auto& item : need) {
      SessaoPedindo s{id_do_campo(item, "id"), texto_do_campo(item, "title"),
                      texto_do_campo(item, "status")};
      if (s.id.empty()) continue;
      if (!cota.cabe("need", e.pedem.size(), s.id, s.titulo, s.status)) break;
      e.pedem.push_back(std::move(s));
    }
  }

  e.uso = valor_livre(j, "usage");
  const Json& custo = membro(j, "costToday");
  e.custoHoje = custo.is_number() ? std::optional<double>(custo.get<double>()) : std::nullopt;
  e.orcamento = textos_da_lista(membro(j, "budget"), "budget", cota);

  e.pedidos.clear();
  if (const Json& aprovacoes = membro(j, "approvals"); aprovacoes.is_array()) {
    auto it = aprovacoes.cbegin();
    while (auto p = proximo_pedido(it, aprovacoes.cend())) {
      if (!cota.cabe("approvals", e.pedidos.size(), p->id, p->sessao, p->ferramenta, p->resumo,
                     p->titulo, p->regra))
        break;
      e.pedidos.push_back(std::move(*p));
    }
  }

  e.modo = texto_ou_nada(j, "away").value_or("auto");
  e.pastas = textos_da_lista(membro(j, "folders"), "folders", cota);

  e.predios.clear();
  e.predio.reset();
  if (const Json& links = membro(j, "links"); links.is_array() && !links.empty()) {
    if (links.front().is_object()) e.predio = texto_ou_nada(links.front(), "org");
    if (links.size() >= 2) {
      for (const auto& item : links) {
        PredioEstado p = predio_da_ligacao(item, cota);
        if (!cota.cabe("links", e.predios.size(), p.id, p.central, p.maquina, p.predio, p.erro,
                       p.modo))
          break;
        e.predios.push_back(std::move(p));
      }
    }
  }
  if (!e.predios.empty()) {
    e.conectado = false;
    for (const auto& p : e.predios) e.conectado = e.conectado || p.conectado;
  }

  e.agentes = valor_livre(j, "agents");
  const Json& python = membro(j, "python");
  e.python = python.is_boolean() ? std::optional<bool>(python.get<bool>()) : std::nullopt;
  e.ultimoContato = contagem(j, "lastContact");
  e.build = texto_ou_nada(j, "build");
  e.buildCentral = texto_ou_nada(j, "centralBuild");

  if (e.conectado) {
    e.erro.reset();
    e.precisaEntrar = false;
  }
}

}  // namespace

void avisos_da_linha(Situacao& s, std::vector<Aviso>& avisos) {
  std::set<std::string> chaves;
  for (const auto& sessao : s.estado.pedem) {
    std::string chave = sessao.id + ":" + sessao.status;
    if (s.avisos_prontos && !s.ja_avisados.count(chave) && sessao.status == "ready") {
      avisos.push_back({"Sua vez",
                        "“" + encurtar(sessao.titulo, 70) +
                            "” terminou e espera você. Abra pelo menu do Vantora.",
                        1});
    }
    chaves.insert(std::move(chave));
  }
  for (const auto& p : s.estado.pedidos) {
    std::string chave = "pedido:" + p.id;
    if (s.avisos_prontos && !s.ja_avisados.count(chave) && s.estado.modo == "on") {
      std::string detalhe =
          p.resumo.empty() ? p.ferramenta : p.ferramenta + ": " + encurtar(p.resumo, 80);
      avisos.push_back(
          {"Pedido de permissão",
           encurtar(p.titulo, 50) + " · " + detalhe + ". Aprove ou negue pelo menu do Vantora.",
           1});
    }
    chaves.insert(std::move(chave));
  }
  s.ja_avisados = std::move(chaves);
  s.avisos_prontos = true;
  if (avisos.size() > 3) {
    auto mais = avisos.size() - 2;
    avisos.resize(2);
    avisos.push_back(aviso_de_mais(mais));
  }
}

namespace {

// The invitation is state: only the newest counts, and the page takes it out of its slot when it
// reads it. While one still waits there, a read is already on its way (the script sent for it,
// or the page's own read as it opens) and finds the newest, so no other script is sent: a flood
// of invitations costs the page one read, and it still ends on the newest. A read is on its way to
// the page it was asked of, and only for a while: a page gone with its windows process (killed,
// or ended for not reading) took it along, and a page that let it go (its call refused in a
// flood of its own) has had a second; the page there now is asked again.
void guardar_convite_do_painel(App& app, Json convite) {
  const auto janela = app.plataforma.numero_da_janela("configurar");
  const auto agora = app.plataforma.agora();
  bool chamar_a_pagina = false;
  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& s = app.shared.situacao;
    const auto& lida = s.leitura_do_convite;
    chamar_a_pagina = janela && (!s.convite_painel || !lida || lida->janela != *janela ||
                                 agora - lida->quando >= ESPERA_PELA_LEITURA);
    s.convite_painel = std::move(convite);
    if (chamar_a_pagina) s.leitura_do_convite = Situacao::LeituraDoConvite{*janela, agora};
  }
  // The page's function keeps its name, `pedidoPredio`: the app calls it by that name.
  if (chamar_a_pagina) (void)app.plataforma.avaliar_script("configurar", "pedidoPredio()");
  mostrar_configurar(app, "pastas");
}

// Five minutes without contact (not paused, not quitting, token not refused) give one notice;
// contact again arms it anew.
void vigiar_sem_contato(Situacao& s, plataforma::Instante agora, std::vector<Aviso>& avisos) {
  const auto& e = s.estado;
  if (e.conectado || s.pausa_ate || s.saindo || s.token_recusado) {
    s.sem_contato_desde.reset();
    s.aviso_sem_contato = false;
    return;
  }
  if (!s.sem_contato_desde) s.sem_contato_desde = agora;
  if (!s.aviso_sem_contato && agora - *s.sem_contato_desde >= seconds(300)) {
    s.aviso_sem_contato = true;
    avisos.push_back(
        {"Vantora sem conexão", "O coletor está sem contato com a central há 5 minutos" +
                                    (e.erro ? ": " + encurtar(*e.erro, 90) : std::string()) +
                                    ". As sessões desta máquina não aparecem no painel."});
  }
}

// The notices go through the pacing, which lives on the main loop.
void entregar_avisos(App& app, std::vector<Aviso> avisos) {
  if (avisos.empty()) return;
  if (app.plataforma.na_principal()) {
    app.avisos_coletor.por(std::move(avisos));
  } else {
    app.plataforma.no_principal([&app, avisos = std::move(avisos)]() mutable {
      app.avisos_coletor.por(std::move(avisos));
    });
  }
}

}  // namespace

void tratar_mensagem_do_coletor(App& app, std::string_view linha, bool& recusa_vista) {
  // A line too deep, with a number out of range or not JSON at all is ignored like any other
  // line that is not a message.
  auto lida = json_externo(linha);
  if (!lida || !lida->is_object()) return;
  Json j = std::move(*lida);
  auto tipo_it = j.find("type");
  if (tipo_it == j.end() || !tipo_it->is_string()) return;
  const auto& tipo = tipo_it->get_ref<const std::string&>();

  if (tipo == "ask") {
    // The dashboard's invitation to add a prédio, kept whole for the configure page: sized
    // here, once, like every value from outside.
    if (!cabe(j, LIMITE_VALOR_LIVRE)) {
      registrar("coletor: convite do painel maior que " + std::to_string(LIMITE_VALOR_LIVRE) +
                " bytes, ignorado");
      return;
    }
    guardar_convite_do_painel(app, std::move(j));
    return;
  }
  bool status = tipo == "status";
  if (!status && tipo != "error") return;
  if (!status && texto_ou_nada(j, "link")) return;

  std::vector<Aviso> avisos;
  bool abrir_passos = false;
  ConfigDaLinha config;
  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& s = app.shared.situacao;
    auto& e = s.estado;
    if (status) {
      aplicar_status(e, j, config);
    } else {
      e.conectado = false;
      e.erro = texto_ou_nada(j, "message");
      if (texto_ou_nada(j, "code") == "token") {
        recusa_vista = true;
        e.erro =
            "A central recusou o token desta máquina (revogado?). Conecte de novo com um token "
            "novo.";
      }
    }

    if (e.conectado && !s.passos_aberto) {
      const auto& c = config.obter();
      if (!c || !c->configurado) {
        s.passos_aberto = true;
        abrir_passos = true;
      }
    }

    if (status) avisos_da_linha(s, avisos);

    vigiar_sem_contato(s, app.plataforma.agora(), avisos);
  }

  atualizar_bandeja(app);
  entregar_avisos(app, std::move(avisos));
  if (abrir_passos) mostrar_configurar(app, "passos");
}

std::string texto_do_campo(const nlohmann::json& valor, const char* chave) {
  if (!valor.is_object()) return {};
  auto it = valor.find(chave);
  if (it == valor.end() || !it->is_string()) return {};
  return limitado(it->get_ref<const std::string&>());
}

}  // namespace vantora
