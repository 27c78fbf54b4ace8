#pragma once
// The commands the pages send over the shell's command bridge.
#include <string>

#include <nlohmann/json.hpp>

#include "plataforma/plataforma.hpp"

namespace vantora {

struct App;

// The one command handler: false for a name that is none of the commands.
bool tratar_comando(App& app, const std::string& nome, const nlohmann::json& argumentos,
                    const std::string& janela, plataforma::Responder responder);

}  // namespace vantora
