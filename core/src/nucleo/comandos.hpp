#pragma once
// The commands the pages send over the platform's command bridge.
#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "plataforma/plataforma.hpp"

namespace vantora {

struct App;

// The one command handler: false for a name that is none of the commands in its table (the
// platform then answers with its own text). Called on the main thread, which it never makes wait on
// another process. Each command answers exactly once: most before it returns, the asynchronous
// ones from a worker (those that write the keychain one at a time, in order; the account
// sign-ins in order apart from them), and `info` once the keychain has answered and its
// snapshot leaves in the order of the `estado` events (it may be later).
bool tratar_comando(App& app, const std::string& nome, const nlohmann::json& argumentos,
                    const std::string& janela, plataforma::Responder responder);

// The names of the commands, in the handler's order.
std::vector<std::string_view> nomes_dos_comandos();

// The commands whose answer waits for a person: they open the folder picker, which stays until
// the user closes it. The windows process bounds them apart from the others.
inline constexpr std::array<std::string_view, 2> COMANDOS_QUE_ESPERAM_PESSOA{"escolher_pasta",
                                                                             "adicionar_pasta"};
inline bool espera_pessoa(std::string_view nome) {
  return std::ranges::find(COMANDOS_QUE_ESPERAM_PESSOA, nome) != COMANDOS_QUE_ESPERAM_PESSOA.end();
}

// The reply of `info`, keys in order, with "temToken" and "estado" left null: the command fills
// in the keychain's answer, read off the main loop, then a snapshot taken in the order of the
// `estado` events.
nlohmann::ordered_json info(App& app);

}  // namespace vantora
