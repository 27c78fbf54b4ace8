#pragma once
// The collector supervisor: starts the collector child, reads it, restarts it.
#include <filesystem>
#include <optional>
#include <string>

#include "comum/processo.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora {

struct App;

inline constexpr const char* PORTA_HOOK_PADRAO = "4747";

// Body of the supervisor thread, for the life of the process: while `saindo` is set it starts
// nothing, and supervision resumes by itself when `saindo` is cleared again (a failed update
// install). Returns only when the platform shuts down (the in-memory platform's `encerrar`).
void vigiar_coletor(App& app);
// Records a started child (its standard input already written) as the running collector with
// its key and a fresh snapshot for `central`; returns the moment of the recording. When a pause,
// a quit, an update install or a restart came in while it was starting, the child is killed and
// reaped instead, and none is returned.
std::optional<plataforma::Instante> guardar_filho_coletor(App& app, FilhoIniciado& filho,
                                                          const std::string& chave,
                                                          const std::string& central);
// SIGKILL to the recorded collector child, when there is one.
void parar_coletor(App& app);
// Ends a pause and a refusal and restarts the collector at the next tick.
void religar_coletor(App& app);
// The collector beside the running executable (`Opcoes::executavel`, else /proc/self/exe),
// when the file system knows that path.
std::optional<std::filesystem::path> binario_do_coletor(App& app);
std::string porta_ou_padrao(const std::optional<std::string>& porta);

}  // namespace vantora
