#pragma once
// Leaving a prédio.
#include <optional>
#include <string>

namespace vantora {

struct App;

// Body of the leave thread; none leaves the single (or current) prédio.
void sair_do_predio(App& app, const std::optional<std::string>& predio);

}  // namespace vantora
