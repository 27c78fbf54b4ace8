#pragma once
// The collector supervisor: starts the collector child, reads it, restarts it.
#include <filesystem>
#include <optional>
#include <string>

namespace vantora {

struct App;
class Descritor;

inline constexpr const char* PORTA_HOOK_PADRAO = "4747";

// Body of the supervisor thread, for the life of the process: while `saindo` is set it starts
// nothing, and supervision resumes by itself when `saindo` is cleared again (a failed update
// install). Returns only when the platform shuts down (the in-memory backend's `encerrar`).
void vigiar_coletor(App& app);
// Copies one child's standard error into the log, line by line.
void copiar_erros_do_coletor(Descritor erro);
// SIGKILL to the recorded collector child, when there is one.
void parar_coletor(App& app);
// Ends a pause and a refusal and restarts the collector at the next tick.
void religar_coletor(App& app);
// The collector beside the running executable (`Opcoes::executavel`, else /proc/self/exe),
// when the file system knows that path.
std::optional<std::filesystem::path> binario_do_coletor(App& app);
std::string porta_ou_padrao(const std::optional<std::string>& porta);

}  // namespace vantora
