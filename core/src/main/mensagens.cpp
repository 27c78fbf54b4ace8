/*
 * texto_do_campo returns the string under a key, or an empty string for a non-object, a missing
 * key or a non-string value.
 */
#include "main/mensagens.hpp"

#include "main/app.hpp"

namespace vantora {

void tratar_mensagem_do_coletor(App&, std::string_view, bool&) {}

std::string texto_do_campo(const nlohmann::json& valor, const char* chave) {
  if (!valor.is_object()) return {};
  auto it = valor.find(chave);
  if (it == valor.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

}  // namespace vantora
