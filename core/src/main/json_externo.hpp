#pragma once
// JSON from outside the program (the collector, the central, files a user can edit, pages,
// another instance): parsed with a nesting limit, and no parser error ever escapes as an
// exception.
#include <functional>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "main/resultado.hpp"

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

}  // namespace vantora
