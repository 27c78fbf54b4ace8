/*
 * Reads the ligacoes file into Ligacao records and offers helpers over them: the prédio id inside
 * a token, and the list minus one id. Reading is all-or-nothing: an unreadable file, invalid
 * UTF-8, bad JSON or any malformed item yields nullopt rather than a partial list.
 */
#include "main/ligacoes.hpp"

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "main/ajustes.hpp"
#include "main/cofre.hpp"
#include "main/processo.hpp"

namespace vantora {

namespace {
// Only an array of strings passes; any non-string element rejects the whole array, and [] gives an
// empty list.
std::optional<std::vector<std::string>> textos(const nlohmann::json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> r;
  for (const auto& x : j) {
    if (!x.is_string()) return std::nullopt;
    r.push_back(x.get<std::string>());
  }
  return r;
}
}  // namespace

std::optional<std::vector<Ligacao>> ler_ligacoes() {
  std::ifstream f(arquivo_ligacoes(), std::ios::binary);
  if (!f) return std::nullopt;
  std::string texto((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // bad() catches a read that failed part way; the text must also be valid UTF-8 before it is
  // parsed.
  if (f.bad() || !utf8_valido(texto)) return std::nullopt;
  // With no callback and exceptions off, a syntax error comes back as a discarded value instead of
  // throwing.
  auto j = nlohmann::json::parse(texto, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto l = j.find("ligacoes");
  if (l == j.end() || !l->is_array()) return std::nullopt;
  std::vector<Ligacao> r;
  for (const auto& item : *l) {
    nlohmann::json id, central, pastas;
    if (item.is_object()) {
      // A missing key becomes null, which then fails the string checks below.
      id = item.value("id", nlohmann::json());
      central = item.value("central", nlohmann::json());
      pastas = item.value("pastas", nlohmann::json());
    } else if (item.is_array() && item.size() == 3) {
      id = item[0];
      central = item[1];
      pastas = item[2];
    } else {
      // An item that is neither an object nor a 3-element array refuses the whole file, not just
      // this item.
      return std::nullopt;
    }
    auto p = textos(pastas);
    if (!id.is_string() || !central.is_string() || !p) return std::nullopt;
    r.push_back({id.get<std::string>(), central.get<std::string>(), std::move(*p)});
  }
  return r;
}
Falha gravar_ligacoes(const std::vector<Ligacao>&) {
  return "ainda não";
}
Resultado<std::vector<Ligacao>> incluir_predio(const Adicionar&, const std::string&,
                                               const std::string&) {
  return Resultado<std::vector<Ligacao>>::erro("ainda não");
}
std::optional<std::string> predio_do_token(const std::string& token) {
  if (!token_no_formato(token)) return std::nullopt;
  auto a = token.find('_');
  // token_no_formato has already proved that 8 lowercase hex digits follow the first '_', so
  // "vt_0a1b2c3d_…" gives "0a1b2c3d".
  return token.substr(a + 1, 8);
}
Falha validar_ligacoes(const std::vector<Ligacao>&) {
  return std::nullopt;
}
bool pasta_dentro_de(const std::string& a, const std::string& b) {
  return a == b;
}
// Keeps the order and drops every entry with that id, duplicates included.
std::vector<Ligacao> outras_ligacoes(const std::vector<Ligacao>& ligacoes, const std::string& id) {
  std::vector<Ligacao> r;
  for (const auto& l : ligacoes)
    if (l.id != id) r.push_back(l);
  return r;
}

}  // namespace vantora
