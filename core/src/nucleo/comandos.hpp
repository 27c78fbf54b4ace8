#pragma once
// The commands the pages send over the shell's command bridge.
#include <string>

#include <nlohmann/json.hpp>

#include "plataforma/plataforma.hpp"

namespace vantora {

struct App;

// The one command handler: false for a name that is none of the commands in its table (the
// shell then answers with its own text). Each command answers exactly once: most before it
// returns, the asynchronous ones from a task of their own, and `info` once its snapshot leaves in
// the order of the `estado` events (it may be later).
bool tratar_comando(App& app, const std::string& nome, const nlohmann::json& argumentos,
                    const std::string& janela, plataforma::Responder responder);

// The reply of `info`, keys in order, with "estado" left null: the command fills it with a
// snapshot taken in the order of the `estado` events.
nlohmann::ordered_json info(App& app);

}  // namespace vantora
