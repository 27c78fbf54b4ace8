#pragma once
// Sending the user's decision on an approval request to the collector's hook server.
#include <string>

#include "main/resultado.hpp"

namespace vantora {

struct App;

// `decisao` is "allow" or "deny".
Falha decidir_pedido(App& app, const std::string& id, const std::string& decisao);

}  // namespace vantora
