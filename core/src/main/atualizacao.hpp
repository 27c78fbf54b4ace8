#pragma once
// The self-update: the periodic check and the install of a pending release.
#include <mutex>
#include <optional>
#include <string>

#include "main/resultado.hpp"

namespace vantora {

struct App;

void vigiar_atualizacoes(App& app);
Falha procurar_atualizacao(App& app);
void instalar_atualizacao(App& app);

}  // namespace vantora
