#pragma once
// The self-update: the periodic check and the install of a pending release.
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "atualizador/atualizador.hpp"
#include "comum/resultado.hpp"

namespace vantora {

struct App;

// The update found by the last check: empty at start, replaced by every find, never emptied.
// Its lock is held only to store or copy the update, never with another lock of the program.
struct AtualizacaoPendente {
  std::mutex trava;
  std::optional<atualizador::Atualizacao> atualizacao;
};
AtualizacaoPendente& ATUALIZACAO_PENDENTE();

inline constexpr auto ESPERA_PRIMEIRA_VERIFICACAO = std::chrono::seconds(60);
inline constexpr auto INTERVALO_VERIFICACAO = std::chrono::seconds(21'600);

// Body of the update-check thread: a check one minute after start, then six hours after the end
// of each check. Returns only when the platform shuts down.
void vigiar_atualizacoes(App& app);
// Checks the central's manifest once; stores a release found and offers it when it is new.
Falha procurar_atualizacao(App& app);
// Installs the given update: stops the collector, downloads, verifies, swaps the application
// folder and restarts. On failure the collector runs again and the user is told. A request
// while an install runs (or while the application exits) is ignored.
void instalar_atualizacao(App& app, const atualizador::Atualizacao& atualizacao);
// The same with a copy of the pending update; nothing when none is pending.
void instalar_atualizacao(App& app);

// The folder an update replaces and the executable a restart runs.
std::filesystem::path pasta_da_app(App& app);
std::filesystem::path executavel_da_app(App& app);

}  // namespace vantora
