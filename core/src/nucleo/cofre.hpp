#pragma once
// Machine tokens in the keychain.
//
// Tokens live only in the keychain, never in a file. The default entry (account: the home path)
// holds the token of the single prédio, or of the first one when there are several; every
// prédio added later has an entry of its own (account: home path, "#", prédio id).
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "comum/resultado.hpp"
#include "nucleo/token.hpp"

namespace vantora {

struct App;

inline constexpr const char* SERVICO_COFRE = "br.com.vantora.desktop";

// What the leave flow reports when the prédio that remains has no token.
inline constexpr const char* erro_token_que_fica = "O token do prédio que fica não está no cofre.";

std::string conta_cofre();                              // the home path as text
std::string conta_cofre_predio(const std::string& id);  // home + "#" + id
// Open the entry; the keychain's own error text on failure.
Falha entrada_cofre(App& app);
Falha entrada_cofre_predio(App& app, const std::string& id);
// The default token: none when there is no item or what is stored is not UTF-8 text; the
// keychain's own text when it fails otherwise. Every failure of the keychain other than a missing
// item goes to the log, each distinct text once until the keychain answers again (which is told
// too); that holds for every call below.
Resultado<std::optional<std::string>> consultar_token(App& app);
// The same, none on any failure.
std::optional<std::string> ler_token(App& app);
// Whether the default token is there, as `ler_token` says. The keychain's client library keeps
// about a kilobyte of every lookup for good, so a flood of calls that only ask this reads the
// keychain at most once a second; a write or a clear of the default entry from this process
// forgets the answer at once. Only yes or no is remembered, never the token.
//
// `tem_token_sem_esperar` never waits on the keychain (whose daemon may not answer for long):
// a fresh answer is given at once on the calling thread; otherwise `resposta` runs on a worker
// thread once the keychain has answered. At most one read is in flight: callers meanwhile join
// it, or, after a write or clear it may have missed, the one read that follows it. When no
// thread starts for the read, `resposta` runs at once with the last answer, or with none when
// there is none or a write came after it: unknown, never a made-up "no".
void tem_token_sem_esperar(App& app, std::function<void(std::optional<bool>)> resposta);
// The same, waiting for the answer (never on a main loop); unknown counts as no.
bool tem_token(App& app);
void esquecer_tem_token(App& app);
// Writes the default entry and proves the write by reading it back.
Falha guardar_token(App& app, const std::string& token);
// The prédio's own entry, else the default token when its embedded id is this id.
std::optional<std::string> token_do_predio(App& app, const std::string& id);
// Asks the desktop to unlock the keychain that holds the default entry, on a worker of its own
// (the prompt may wait for the person for good), and tells the log how it ended. While one
// request waits for the person, another joins it: one prompt on the screen at a time.
void pedir_destrancar(App& app);
// The same, once per run of the application and never again: what the start asks by itself.
void pedir_destrancar_na_partida(App& app);

// A keychain entry as it was before a change that writes it and another store, to put back
// should a later step of that change fail: what it held, byte for byte, or none.
struct EntradaAnterior {
  std::string conta;
  std::optional<std::string> segredo;
};
// Reads the entry of `conta` as it is now (a missing item is none, not a failure); the error
// names the keychain's own text when it cannot say.
Resultado<EntradaAnterior> lembrar_entrada(App& app, const std::string& conta);
// The text of a change that failed with `erro` after it had written the entry `antes` tells of:
// the entry is first put back as it was (written again, or deleted when it held nothing), and
// when that fails too the text says so, and so does the log.
std::string desfazer_no_cofre(App& app, const EntradaAnterior& antes, std::string erro);

}  // namespace vantora
