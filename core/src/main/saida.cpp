/*
 * The leave-thread body returns at once for any prédio argument.
 */
#include "main/saida.hpp"

#include "main/app.hpp"

namespace vantora {

void sair_do_predio(App&, const std::optional<std::string>&) {}

}  // namespace vantora
