#pragma once
// The collector's status lines.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantora {

struct App;

// Handles one line of the collector's standard output (supervisor thread only).
void tratar_mensagem_do_coletor(App& app, std::string_view linha, bool& recusa_vista);
std::string texto_do_campo(const nlohmann::json& valor, const char* chave);

}  // namespace vantora
