#pragma once
// JSON from outside the program (the collector, the central, files a user can edit, pages,
// another instance): parsed with a nesting limit, and no parser error ever escapes as an
// exception.
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "comum/resultado.hpp"

namespace vantora {

// Deep enough for every message the program reads; shallow enough that copying, printing or
// comparing a value (all recursive) never runs deep on a thread's stack.
inline constexpr int PROFUNDIDADE_JSON = 64;

// Sees the parse events as nlohmann's parser callback does (returning false drops the value).
using ObservadorJson =
    std::function<bool(int profundidade, nlohmann::json::parse_event_t, nlohmann::json&)>;

// The value, or why not: the JSON library's reason ("parse error at line 1, column 6: …",
// "number overflow parsing '1e400'"), or "nested deeper than 64 levels". A value nested too
// deep is refused as soon as the parser reaches the limit, before any of it is built. For a
// syntax error `byte_do_erro` (when given) receives the byte where the parser stopped.
Resultado<nlohmann::json> ler_json_externo(std::string_view texto,
                                           const ObservadorJson& observador = {},
                                           std::optional<std::size_t>* byte_do_erro = nullptr);

// For readers where any failure simply means "no value".
std::optional<nlohmann::json> json_externo(std::string_view texto);

// The one depth rule of every reader: opening an array or object at `PROFUNDIDADE_JSON` levels
// stops the parse at once (thrown from the parser callback, before anything of it is built).
struct FundoDemais {};
template <class Json>
void barrar_fundo_demais(int profundidade, typename Json::parse_event_t evento) {
  bool abre =
      evento == Json::parse_event_t::object_start || evento == Json::parse_event_t::array_start;
  if (abre && profundidade >= PROFUNDIDADE_JSON) throw FundoDemais{};
}

// `json_externo` for another JSON type (an ordered one keeps the keys' order).
template <class Json>
std::optional<Json> json_externo_como(std::string_view texto) {
  auto limite = [](int profundidade, typename Json::parse_event_t evento, Json&) {
    barrar_fundo_demais<Json>(profundidade, evento);
    return true;
  };
  try {
    return Json::parse(texto.begin(), texto.end(), limite);
  } catch (const FundoDemais&) {
    return std::nullopt;
  } catch (const typename Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace vantora
