#pragma once
// What a click on the status item's menu does.
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

struct App;

void ao_clicar_menu(App& app, const std::string& id);  // starts a thread per click
void tratar_item_menu(App& app, const std::string& id);
void pausar_coletor(App& app, const std::string& tipo);  // "1h", "amanha", else until resumed
// The dashboard address: the central, then "/?" and the parameters when there are any.
std::string endereco_painel(App& app, const std::string& parametro);
void ao_responder_sair(bool sim, App& app, const std::optional<std::string>& predio);

// Percent-encodes every byte outside the URL's unreserved characters.
std::string codificar_url(std::string_view texto);

}  // namespace vantora
