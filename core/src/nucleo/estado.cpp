/*
 * Turns the status snapshot and its prédio list into ordered JSON, then into text. Each key is
 * inserted in the order its member is declared, and ordered_json keeps that insertion order. Small
 * helpers turn an absent optional into null and a vector into an array. `estado_json` and
 * `predios_json` build the values, and the `serializar` functions dump them compactly through the
 * one writer, which never throws on invalid UTF-8.
 */
#include "nucleo/estado.hpp"

#include <cmath>

namespace vantora {

using OJson = nlohmann::ordered_json;

namespace {

// An absent value becomes null rather than a missing key, so the key is still written.
OJson texto_ou_nulo(const std::optional<std::string>& t) {
  return t ? OJson(*t) : OJson(nullptr);
}

template <class T>
OJson numero_ou_nulo(const std::optional<T>& n) {
  return n ? OJson(*n) : OJson(nullptr);
}

OJson lista_textos(const std::vector<std::string>& v) {
  OJson a = OJson::array();
  for (const auto& s : v) a.push_back(s);
  return a;
}

// A list of records as a JSON array, each record made an object by `objeto`.
template <class T, class F>
OJson lista_objetos(const std::vector<T>& v, F objeto) {
  OJson a = OJson::array();
  for (const auto& item : v) a.push_back(objeto(item));
  return a;
}

// A free-form value (hooks, uso, agentes) as ordered JSON, keeping the reader's own key order.
OJson livre_ordenado(const Json& j) {
  return OJson(j);
}

}  // namespace

std::string escrever_json(const OJson& j, int recuo) {
  // A recuo of -1 gives compact text. ensure_ascii is false, so UTF-8 passes through unescaped,
  // and the replace handler writes U+FFFD for each invalid byte sequence instead of throwing.
  return j.dump(recuo, ' ', false, OJson::error_handler_t::replace);
}

std::string escrever_json(const Json& j, int recuo) {
  return j.dump(recuo, ' ', false, Json::error_handler_t::replace);
}

// A plain copy is enough: every member of Estado, the Json fields included, is held by value.
Estado clonar_estado(const Estado& e) {
  return e;
}

// Each prédio becomes an object with eight keys in PredioEstado's member order.
OJson predios_json(const std::vector<PredioEstado>& predios) {
  return lista_objetos(predios, [](const PredioEstado& p) {
    OJson o = OJson::object();
    o["id"] = p.id;
    o["central"] = p.central;
    o["conectado"] = p.conectado;
    o["maquina"] = texto_ou_nulo(p.maquina);
    o["predio"] = texto_ou_nulo(p.predio);
    o["pastas"] = lista_textos(p.pastas);
    o["erro"] = texto_ou_nulo(p.erro);
    o["modo"] = p.modo;
    return o;
  });
}

// Insertion order is output order here, so a new member of Estado needs its key added at the
// matching place among these lines.
OJson estado_json(const Estado& e) {
  OJson o = OJson::object();
  o["conectado"] = e.conectado;
  o["central"] = e.central;
  o["maquina"] = texto_ou_nulo(e.maquina);
  o["sessoes"] = e.sessoes;
  o["aprovacao"] = e.aprovacao;
  o["suaVez"] = e.suaVez;
  o["erro"] = texto_ou_nulo(e.erro);
  o["pausado"] = e.pausado;
  o["pausadoAte"] = texto_ou_nulo(e.pausadoAte);
  o["precisaEntrar"] = e.precisaEntrar;
  o["maquinaId"] = texto_ou_nulo(e.maquinaId);
  o["pedem"] = lista_objetos(e.pedem, [](const SessaoPedindo& s) {
    OJson x = OJson::object();
    x["id"] = s.id;
    x["titulo"] = s.titulo;
    x["status"] = s.status;
    return x;
  });
  o["hooks"] = livre_ordenado(e.hooks);
  o["hookPort"] = numero_ou_nulo(e.hookPort);
  o["portaMudou"] = e.portaMudou;
  o["uso"] = livre_ordenado(e.uso);
  // A NaN or infinite cost is written as null, the same as an absent one, since JSON has no
  // literal for those numbers.
  if (e.custoHoje && std::isfinite(*e.custoHoje)) {
    o["custoHoje"] = *e.custoHoje;
  } else {
    o["custoHoje"] = nullptr;
  }
  o["orcamento"] = lista_textos(e.orcamento);
  o["pedidos"] = lista_objetos(e.pedidos, [](const Pedido& p) {
    OJson x = OJson::object();
    x["id"] = p.id;
    x["sessao"] = p.sessao;
    x["ferramenta"] = p.ferramenta;
    x["resumo"] = p.resumo;
    x["titulo"] = p.titulo;
    x["regra"] = texto_ou_nulo(p.regra);
    return x;
  });
  o["modo"] = e.modo;
  o["pastas"] = lista_textos(e.pastas);
  o["predios"] = predios_json(e.predios);
  o["predio"] = texto_ou_nulo(e.predio);
  o["versaoNova"] = texto_ou_nulo(e.versaoNova);
  o["agentes"] = livre_ordenado(e.agentes);
  // Written as true or false when set, and null when absent.
  o["python"] = e.python ? OJson(*e.python) : OJson(nullptr);
  o["ultimoContato"] = numero_ou_nulo(e.ultimoContato);
  o["build"] = texto_ou_nulo(e.build);
  o["buildCentral"] = texto_ou_nulo(e.buildCentral);
  return o;
}

// Compact output, since the default recuo is -1.
std::string serializar_estado(const Estado& e) {
  return escrever_json(estado_json(e));
}

std::string serializar_predio_estado(const std::vector<PredioEstado>& predios) {
  return escrever_json(predios_json(predios));
}

}  // namespace vantora
