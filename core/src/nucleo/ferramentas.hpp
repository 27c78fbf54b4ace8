#pragma once
// The agents' hooks and tools, installed and diagnosed through the collector's command line.
//
// The application does none of this work itself: it asks the collector and hands its answer to
// the configure page. Each body waits for a collector run, so the commands run as tasks.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum/resultado.hpp"

namespace vantora {

struct App;

// The hook ids `instalar_hooks` accepts, in this order.
inline constexpr std::array<std::string_view, 5> HOOKS_INSTALAVEIS{"claude", "statusline", "codex",
                                                                   "agy", "vscode"};
// The ids `instalar_item` accepts, in this order (the page offers buttons for the first five).
inline constexpr std::array<std::string_view, 7> ITENS_INSTALAVEIS{
    "claude", "codex", "agy", "copilot", "git", "gh", "python"};

// Installs the chosen hooks at the port the running collector reported (written into app.json
// first when it differs from it); the collector's cleaned output.
Resultado<std::string> instalar_hooks(App& app, const std::vector<std::string>& quais);
// The collector's diagnosis of this computer, as it sent it.
Resultado<nlohmann::json> diagnostico(App& app);
// Installs one tool, then answers the new diagnosis.
Resultado<nlohmann::json> instalar_item(App& app, const std::string& id);

}  // namespace vantora
