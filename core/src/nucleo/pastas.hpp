#pragma once
// The folders each prédio may see, and the protected folders, as the configure page shows them.
//
// The collector owns the folder lists: the application changes them only through the
// collector's `pastas` sub-command and then reads pastas.json again.
#include <optional>
#include <string>
#include <vector>

#include "comum/resultado.hpp"
#include "nucleo/estado.hpp"
#include "nucleo/pastas_mac.hpp"

namespace vantora {

struct App;

using ListaPastas = Resultado<std::vector<std::string>>;

// Reads pastas.json, puts it in the status (under the status lock) and refreshes the tray.
std::vector<std::string> recarregar_pastas(App& app);
// The linked prédios with their folders and last reported state; empty below two links.
std::vector<PredioEstado> ler_predios(App& app);
// Without a prédio: a folder of pastas.json; with one: a folder of that prédio's link. Answers
// pastas.json after the change in both cases.
ListaPastas remover_pasta(App& app, const std::string& pasta,
                          const std::optional<std::string>& predio);
// The single prédio sees the whole computer again.
ListaPastas todas_as_pastas(App& app);
// Picks a folder and adds it (to the single prédio, or to the given one); cancelled: the list
// unchanged.
ListaPastas adicionar_pasta(App& app, const std::optional<std::string>& predio);
// Picks a folder for the add-prédio form; none when cancelled.
Resultado<std::optional<std::string>> escolher_pasta(App& app);
// The protected folders, probed now; also refreshes the blocked list and the tray.
std::vector<PastaMac> pedir_pastas(App& app);
// Marks (or unmarks) a protected folder as not used, then probes as `pedir_pastas`.
Resultado<std::vector<PastaMac>> ignorar_pasta(App& app, const std::string& nome, bool ignorar);

}  // namespace vantora
