/*
 * Declares the collector's one-shot operations: a run over an argument list that yields text,
 * stripping raw bytes to text, a leave call with a central and a token, an approval mode for one
 * prédio or none, and a JSON read from output.
 */
#pragma once
// One-shot runs of the collector.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "main/resultado.hpp"

namespace vantora {

struct App;

Resultado<std::string> rodar_coletor(App& app, const std::vector<std::string>& argumentos);
std::string limpar_cores(std::string_view bytes);
Falha sair_pelo_coletor(App& app, const std::string& central, const std::string& token);
Falha definir_modo_aprovacao(App& app, const std::string& modo,
                             const std::optional<std::string>& predio);
Resultado<nlohmann::json> ler_diagnostico(const std::string& saida);

}  // namespace vantora
