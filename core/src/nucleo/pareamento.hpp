#pragma once
// Signing the computer in with the user's account: the collector runs in pairing mode, prints a
// code with the address of the central's pairing page, and then the machine token that the
// central issued; a sign-in reader (on `App::leitura_entrada`) reads it and tells the pages
// through the event `pareamento`.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum/processo.hpp"
#include "comum/resultado.hpp"
#include "nucleo/ligacoes.hpp"

namespace vantora {

struct App;

// The prédio id of the dry run that checks a further prédio's folders before pairing starts.
inline constexpr const char* PAREAMENTO_SEM_ID = "00000000";

inline constexpr const char* TOKEN_INESPERADO = "A central mandou um token em formato inesperado.";

// The running pairing child and its run number, under a lock of its own. That lock is never
// held together with the status lock or the tray lock.
struct SlotPareamento {
  std::mutex trava;
  std::uint64_t geracao = 0;
  std::optional<Filho> filho;  // its output pipe belongs to the sign-in reader
  // The cancels so far, counted as they arrive. A sign-in takes the count when it is asked for:
  // once it has moved on, that sign-in never starts its child, and its run hands nothing more on.
  std::uint64_t cancelamentos = 0;
};
SlotPareamento& COLETOR_PAREANDO();

// Run numbers: each run takes the next one, so the first run of the process is number 1.
std::atomic<std::uint64_t>& GERACAO_PAREANDO();

// What one sign-in reader owns.
struct PareamentoEmCurso {
  App* app;
  std::string central;                 // normalised: no trailing "/"
  std::optional<Adicionar> adicionar;  // none for the first sign-in
  Descritor saida;                     // the child's standard output
  Descritor fim;                       // readable once the child has ended (Filho::vigiar_fim)
  std::uint64_t geracao;
  std::uint64_t cancelamentos;  // the slot's count when the sign-in was asked for
};

// The pairing child's command line: HOME and PATH set, standard input and error on the null
// device, the working folder left as ours; the folder lists never reach the child.
ComandoFilho comando_de_pareamento(const std::filesystem::path& binario, const std::string& central,
                                   bool adicionar);

// The cancels counted so far: a sign-in takes this when it is asked for.
std::uint64_t cancelamentos_de_entrada();
// Whether a cancel came after a sign-in that took `cancelamentos` was asked for.
bool entrada_cancelada(std::uint64_t cancelamentos);

// Starts a run, unless a cancel came after the sign-in was asked for (`cancelamentos`): then
// nothing starts and no error is given. Kills the run still going, starts the pairing child,
// records it in the slot with a new run number and hands its output to a sign-in reader
// (`App::leitura_entrada`). The killed children (the run before, or this run's when no reader took
// it) go to `a_colher`, for the caller to reap off the main loop. On the main thread: the child
// dies with the thread that starts it. The caller has checked its arguments. The error texts
// are the command's.
Falha comecar_pareamento(App& app, const std::string& central, std::optional<Adicionar> adicionar,
                         std::uint64_t cancelamentos, std::vector<Filho>& a_colher);

// The body of one sign-in reader: handles the child's lines until its output ends, then, while
// the slot still holds this run, waits for the child's end (a cancel or a newer run still ends
// it meanwhile) and reaps it.
void acompanhar_pareamento(PareamentoEmCurso p);

// Sends the event `pareamento` to every window; every failure is dropped.
void avisar_pareamento(App& app, const nlohmann::json& payload);

// Takes the child out of the slot and kills it, when there is one; the caller reaps it.
std::optional<Filho> soltar_pareamento();
// The same, and counts a cancel first: every sign-in asked for until now is cancelled. Never
// waits.
std::optional<Filho> cancelar_pareamento();
// Kills and reaps the child in the slot, when there is one (never on a main loop).
void parar_pareamento();

}  // namespace vantora
