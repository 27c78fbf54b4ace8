/*
 * Every approval decision gets the same error text back, and nothing is sent.
 */
#include "main/aprovacoes.hpp"

#include "main/app.hpp"

namespace vantora {

Falha decidir_pedido(App&, const std::string&, const std::string&) {
  return "O coletor não está ligado.";
}

}  // namespace vantora
