#pragma once
// The status item's menu, built as data from a copy of the status snapshot.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "nucleo/estado.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora {

struct App;

struct OpcaoModo {
  const char* valor;
  const char* nome;
  const char* dica;
};
inline constexpr OpcaoModo OPCOES_MODO[] = {
    {"auto", "Automático", "longe do computador, pelo celular"},
    {"on", "Sempre pelo Vantora", "painel e celular"},
    {"off", "Só no computador", "VS Code ou terminal"},
};

// Whether the status says the keychain is locked: the menu then offers to unlock it.
bool cofre_trancado(const Estado& estado);
// The whole menu for `estado` under the heading `cabeca`; it also reads the blocked folders and
// the check items' states (start at login, notifications) as they are now.
plataforma::Menu montar_menu(App& app, const Estado& estado, const std::string& cabeca);
// The one-prédio approval-mode submenu, its current `modo` checked.
plataforma::ItemMenu submenu_modo(const std::string& texto, const std::string& modo);

}  // namespace vantora
