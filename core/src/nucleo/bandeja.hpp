#pragma once
// The status refresh: the tray, the menu and the pages' `estado` event.
#include <functional>

#include <nlohmann/json.hpp>

namespace vantora {

struct App;

// The one road by which a change of the status reaches the user. Never called with the status
// lock held. On the main thread it updates the status item inline; elsewhere it sends the
// event and posts the tray update to the main thread, in order, without waiting. The `estado`
// event goes out only while a window is open, and never for an older copy after a newer one.
void atualizar_bandeja(App& app);

// Sends a page's answer that carries the status snapshot under "estado" (whose place in
// `resposta` is kept), in the order of the `estado` events: the snapshot is taken now, and the
// answer leaves after every event of an older copy and before any of a newer one, so a page
// that shows the answer's snapshot last is never left on an older state. `enviar` may run on
// another thread that is sending the events, after this returns.
void responder_com_estado(App& app, nlohmann::ordered_json resposta,
                          std::function<void(nlohmann::ordered_json)> enviar);

}  // namespace vantora
