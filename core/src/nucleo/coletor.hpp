#pragma once
// One-shot runs of the collector.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum/resultado.hpp"

namespace vantora {

struct App;

// The approval modes the application accepts, in menu order.
inline constexpr const char* MODOS_APROVACAO[] = {"auto", "on", "off"};

// Runs the collector once with these arguments and waits for its end (no time limit): exit 0
// gives its cleaned standard output, any other end its cleaned standard error as the error.
Resultado<std::string> rodar_coletor(App& app, const std::vector<std::string>& argumentos);
// The collector's output made readable: lossy UTF-8, colour escapes (ESC up to its "m") removed,
// white space trimmed.
std::string limpar_cores(std::string_view bytes);
// Leaves a prédio through the collector; the token goes on standard input, without a line feed.
Falha sair_pelo_coletor(App& app, const std::string& central, const std::string& token);
Falha definir_modo_aprovacao(App& app, const std::string& modo,
                             const std::optional<std::string>& predio);
// The diagnosis: the first output line that begins with {"os, parsed as JSON.
Resultado<nlohmann::json> ler_diagnostico(const std::string& saida);

// Trims Unicode white space at both ends (bytes that are not valid UTF-8 are never white space).
std::string aparar_brancos(std::string_view texto);
// Splits at runs of Unicode white space.
std::vector<std::string> palavras(std::string_view texto);

}  // namespace vantora
