/*
 * Checks the shape of machine tokens and reads them from the platform keychain under the
 * SERVICO_COFRE service. The default token lives under the home path as account; each prédio's
 * token lives under home path, '#', id. Reading first opens the entry, and a set Falha from
 * opening or a failed read gives no token.
 */
#include "main/cofre.hpp"

#include "main/ajustes.hpp"
#include "main/app.hpp"
#include "main/ligacoes.hpp"

namespace vantora {

// Accepts PREFIXO_TOKEN, '_', exactly 8 lowercase hex digits, '_', then 20 or more of A–Z, a–z,
// 0–9, '-' or '_'. The tail may hold more underscores, because only the first two are split on.
bool token_no_formato(std::string_view texto) {
  auto a = texto.find('_');
  if (a == std::string_view::npos) return false;
  auto b = texto.find('_', a + 1);
  if (b == std::string_view::npos) return false;
  if (texto.substr(0, a) != PREFIXO_TOKEN) return false;
  auto id = texto.substr(a + 1, b - a - 1);
  if (id.size() != 8) return false;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  auto resto = texto.substr(b + 1);
  if (resto.size() < 20) return false;
  for (char c : resto) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}
std::string conta_cofre() {
  return pasta_home().string();
}
std::string conta_cofre_predio(const std::string& id) {
  return pasta_home().string() + "#" + id;
}
Falha entrada_cofre(App& app) {
  return app.plataforma.cofre_abrir(SERVICO_COFRE, conta_cofre());
}
Falha entrada_cofre_predio(App& app, const std::string& id) {
  return app.plataforma.cofre_abrir(SERVICO_COFRE, conta_cofre_predio(id));
}
std::optional<std::string> ler_token(App& app) {
  if (entrada_cofre(app)) return std::nullopt;
  auto r = app.plataforma.cofre_ler(SERVICO_COFRE, conta_cofre());
  if (!r) return std::nullopt;
  return r.valor();
}
Falha guardar_token(App&, const std::string&) {
  return "ainda não";
}
std::optional<std::string> token_do_predio(App& app, const std::string& id) {
  // The prédio's own entry wins. Otherwise the default token serves only when its 8-digit id from
  // predio_do_token equals id, so one prédio never gets another's token.
  if (!entrada_cofre_predio(app, id)) {
    auto r = app.plataforma.cofre_ler(SERVICO_COFRE, conta_cofre_predio(id));
    if (r) return r.valor();
  }
  auto padrao = ler_token(app);
  if (padrao && predio_do_token(*padrao) == id) return padrao;
  return std::nullopt;
}

}  // namespace vantora
