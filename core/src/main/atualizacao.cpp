/*
 * Update watching wakes every six hours and ends once the platform's sleep returns false.
 */
#include "main/atualizacao.hpp"

#include "main/app.hpp"

namespace vantora {

void vigiar_atualizacoes(App& app) {
  while (app.plataforma.dormir(std::chrono::hours(6))) {
  }
}
Falha procurar_atualizacao(App&) {
  return std::nullopt;
}
void instalar_atualizacao(App&) {}

}  // namespace vantora
