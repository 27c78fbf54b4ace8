#pragma once
// Leaving a prédio.
//
// With one prédio the computer ends up signed out (app.json and pastas.json stay for a later
// sign-in); with several, the chosen prédio's link goes, and when only one is left the computer
// returns to the single-prédio files.
#include <optional>
#include <string>

namespace vantora {

struct App;

// Body of the leave thread, after the user confirmed. The prédio id is used only while two or
// more prédios are linked. A failure is logged and shown in a dialog; the steps before it stay
// done.
void sair_do_predio(App& app, const std::optional<std::string>& predio);

}  // namespace vantora
