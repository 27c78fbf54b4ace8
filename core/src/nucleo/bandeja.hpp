#pragma once
// The status refresh: the tray, the menu and the pages' `estado` event.

namespace vantora {

struct App;

// The one road by which a change of the status reaches the user. Never called with the status
// lock held. On the main thread it updates the status item inline; elsewhere it sends the
// event and posts the tray update to the main thread, in order, without waiting. The `estado`
// event goes out only while a window is open, and never for an older copy after a newer one.
void atualizar_bandeja(App& app);

}  // namespace vantora
