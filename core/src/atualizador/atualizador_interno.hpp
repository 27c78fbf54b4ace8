#pragma once
// What the files of the updater share among themselves (not part of its interface).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "main/resultado.hpp"

namespace vantora::atualizador::interno {

// Splits at every separator, keeping empty parts.
std::vector<std::string_view> partir(std::string_view s, char sep);

struct PedidoHttp {
  std::string url;
  const char* aceita;
  std::size_t limite;
  const char* o_que;  // "response" or "download", for the size text
  const std::filesystem::path* ca;
  std::chrono::seconds prazo_conexao;
  std::chrono::seconds prazo_total;
};

struct RespostaHttp {
  long status = 0;
  std::vector<unsigned char> corpo;
};

void iniciar_curl();
// The scheme of a URL, lower case; an error text for a URL that has none.
Resultado<std::string> esquema_de(const std::string& url);
// One GET with the request's limits; redirects are followed by hand and must stay on https.
Resultado<RespostaHttp> obter(const PedidoHttp& p);

}  // namespace vantora::atualizador::interno
