#include "comum/json_externo.hpp"

#include <optional>
#include <string>

namespace vantora {

namespace {

using Json = nlohmann::json;

// The reason of a library error without its "[json.exception.…] " prefix.
std::string motivo(const Json::exception& e) {
  std::string_view t = e.what();
  if (auto i = t.find("] "); i != std::string_view::npos) t.remove_prefix(i + 2);
  return std::string(t);
}

// Whether the text's arrays and objects nest at most PROFUNDIDADE_JSON deep, counted as the
// parser counts them (brackets outside strings); a text that is not JSON may count wrong, and
// then the parser, which checks the depth itself, decides.
bool raso(std::string_view texto) {
  int profundidade = 0;
  bool em_texto = false, escape = false;
  for (char c : texto) {
    if (em_texto) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        em_texto = false;
      }
    } else if (c == '"') {
      em_texto = true;
    } else if (c == '[' || c == '{') {
      if (++profundidade > PROFUNDIDADE_JSON) return false;
    } else if (c == ']' || c == '}') {
      --profundidade;
    }
  }
  return true;
}

}  // namespace

Resultado<Json> ler_json_externo(std::string_view texto, const ObservadorJson& observador,
                                 std::optional<std::size_t>* byte_do_erro) {
  using R = Resultado<Json>;
  auto limite = [&observador](int profundidade, Json::parse_event_t evento, Json& valor) {
    barrar_fundo_demais<Json>(profundidade, evento);
    return observador ? observador(profundidade, evento, valor) : true;
  };
  try {
    // The library's parser with a callback looks through the whole enclosing array after each
    // object it ends, so an array of a million objects took minutes: without an observer, the
    // depth is counted first and the parse runs without one.
    if (!observador && raso(texto)) return Json::parse(texto.begin(), texto.end());
    return Json::parse(texto.begin(), texto.end(), limite);
  } catch (const FundoDemais&) {
    return R::erro("nested deeper than " + std::to_string(PROFUNDIDADE_JSON) + " levels");
  } catch (const Json::parse_error& e) {
    if (byte_do_erro) *byte_do_erro = e.byte;
    return R::erro(motivo(e));
  } catch (const Json::exception& e) {
    // A number too large for a double, and whatever else the library reports.
    return R::erro(motivo(e));
  }
}

std::optional<Json> json_externo(std::string_view texto) {
  auto r = ler_json_externo(texto);
  if (!r) return std::nullopt;
  return std::move(r).valor();
}

}  // namespace vantora
