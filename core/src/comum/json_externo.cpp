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

}  // namespace

Resultado<Json> ler_json_externo(std::string_view texto, const ObservadorJson& observador,
                                 std::optional<std::size_t>* byte_do_erro) {
  using R = Resultado<Json>;
  auto limite = [&observador](int profundidade, Json::parse_event_t evento, Json& valor) {
    barrar_fundo_demais<Json>(profundidade, evento);
    return observador ? observador(profundidade, evento, valor) : true;
  };
  try {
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
