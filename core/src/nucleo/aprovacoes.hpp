#pragma once
// Sending the user's decision on an approval request to the collector's hook server.
#include <chrono>
#include <cstddef>
#include <string>

#include "comum/resultado.hpp"

namespace vantora {

struct App;

inline constexpr const char* ROTA_DECIDIR = "/app/decidir";

// Bounds of one decision request. The answer is read until the collector closes the
// connection, but never past `total` from the start nor beyond `maximo_resposta` bytes, so a
// collector that trickles or floods cannot hold the click's thread.
struct LimitesDecisao {
  std::chrono::milliseconds conectar{3000};
  std::chrono::milliseconds receber{5000};  // each wait on the socket, to send or to read
  std::chrono::milliseconds total{10000};
  std::size_t maximo_resposta = 64 * 1024;
};

// `decisao` is "allow" or "deny". None on success; otherwise the text to show the user.
Falha decidir_pedido(App& app, const std::string& id, const std::string& decisao);
Falha decidir_pedido(App& app, const std::string& id, const std::string& decisao,
                     const LimitesDecisao& limites);

}  // namespace vantora
