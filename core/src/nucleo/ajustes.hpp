#pragma once
// The settings files in ~/.vantora.
//
// A missing, unreadable or malformed file counts as absent. Every file is read again at each
// use, except app.json and the notifications flag, which status lines and notices ask for all
// the time: while the desktop watches ~/.vantora (`vigiar_ajustes`) they are kept as last read,
// and read again after a write of this process or a change seen by that watch. Writers replace a
// file atomically: a temporary file in the same folder with the final permission bits, flushed,
// then renamed over the old one, so a crash or a full disk never leaves a cut file behind.
//
// A file that is there but reads as absent (not a regular file, unreadable, not UTF-8, a
// byte-order mark, not JSON, not the expected shape) is never lost: its readers say so in the
// log, once per file and fault, and its writers first keep it beside itself (`gravar_ajuste`).
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum/resultado.hpp"
#include "nucleo/home.hpp"

namespace vantora {

namespace plataforma {
class Plataforma;
}

inline constexpr const char* CENTRAL_PADRAO = "https://central.vantora.com.br";

// The contents of app.json.
struct ConfigApp {
  std::string central;
  std::string hookPort = "4747";
  bool configurado = false;
  bool operator==(const ConfigApp&) const = default;
};

// Serialises every change of app.json, ligacoes.json, pastas.json and pastas-ignoradas.json
// (and the keeping of one that does not read, `gravar_ajuste`). The writers
// below take it themselves; a caller that reads, changes and writes one of those files holds
// it around the whole change so that two commands never lose each other's change (it is
// recursive for that reason). Never wait for the main thread or take the status or tray lock
// while holding it.
std::recursive_mutex& TRAVA_AJUSTES();

std::filesystem::path pasta_vantora();  // home/.vantora
std::filesystem::path arquivo_app();
std::filesystem::path arquivo_avisos_desligados();
std::filesystem::path arquivo_pastas_ignoradas();
std::filesystem::path arquivo_ligacoes();
std::filesystem::path arquivo_pastas();

// Replaces `destino` with `conteudo`: a new file beside it (created with `modo` before the
// file-creation mask, or exactly `modo` when `modo_exato`), written whole, flushed to disk and
// renamed over the old one. The folder must exist. The error is the operating system's text;
// on failure the old file is left as it was and the temporary file is removed.
Falha gravar_atomico(const std::filesystem::path& destino, std::string_view conteudo,
                     mode_t modo = 0666, bool modo_exato = false);
// What is wrong with a settings file that is there, in words for the log; none when it reads
// well or is missing.
using Defeito = std::optional<std::string>;

// A settings file's JSON: `valor` when it reads; neither member when nothing is there; the fault
// when something is there that does not read: not a regular file (links are followed, as the
// other programs reading these files do), unreadable, not UTF-8, a byte-order mark, not JSON.
struct JsonDeAjuste {
  std::optional<nlohmann::json> valor;
  Defeito defeito;
};
JsonDeAjuste ler_json_de_ajuste(const std::filesystem::path& p);
// The readers' log line: one per file and distinct fault; a file that reads well again (none)
// is forgotten, so a later fault is told again. A reader that takes a file as absent calls it
// with the fault, and with none when the file read well or is missing.
void anotar_defeito(const std::filesystem::path& p, const Defeito& defeito);
// `gravar_atomico` for a settings file, under the settings lock. When something is at `destino`
// and `defeito_atual` (the file's own reader, run now) finds it faulty, it is first kept beside
// itself as "<name>.ilegivel-<local date and time>" ("-2", "-3"… after it, never over an earlier
// one), the entry itself (a link stays a link) with its permissions, narrowed to `modo` when
// `modo_exato`; one log line names both files and the fault. A folder in its place is never
// moved nor written over: that is an error naming it. The error when the keeping fails too, and
// then nothing is written.
Falha gravar_ajuste(const std::filesystem::path& destino, std::string_view conteudo,
                    const std::function<Defeito()>& defeito_atual, mode_t modo = 0666,
                    bool modo_exato = false);
// Creates ~/.vantora with every missing parent; the error is the operating system's text.
Falha criar_pasta_vantora();
// A whole file as UTF-8 text; none when it is missing, unreadable or not valid UTF-8.
std::optional<std::string> ler_texto_utf8(const std::filesystem::path& p);

std::optional<ConfigApp> ler_config_app();
// Writes the whole record (compact JSON, sorted keys, no final line feed).
Falha gravar_config_app(const ConfigApp& c);
std::string endereco_central();
// The central's base URL, trimmed and without trailing "/"; none when not acceptable: https
// with a host, or plain http only to this computer (127.0.0.1 or localhost, then the end, a
// port or "/").
std::optional<std::string> normalizar_central(const std::string& texto);

std::vector<std::string> ler_arquivo_pastas();
// Writes pastas.json as {"pastas": [...]} indented by two spaces.
Falha gravar_arquivo_pastas(const std::vector<std::string>& pastas);

std::vector<std::string> ler_pastas_ignoradas();
// Writes pastas-ignoradas.json as a compact JSON array (creating ~/.vantora).
Falha gravar_pastas_ignoradas(const std::vector<std::string>& nomes);
// Removes every `nome` from the marks and, when `ignorar`, appends it once at the end; the
// file is written even when nothing changed. Returns the new list.
Resultado<std::vector<std::string>> marcar_pasta_ignorada(const std::string& nome, bool ignorar);

bool avisos_ligados();
// Turns the notifications on (removes the flag file) or off (creates it, and ~/.vantora).
void definir_avisos(bool ligados);

// Asks the desktop to watch ~/.vantora; while it does, app.json and the notifications flag are
// kept between uses. Without a watch (or after `parar_de_vigiar_ajustes`) every use reads them.
// True when the desktop watches.
bool vigiar_ajustes(plataforma::Plataforma& p);
void parar_de_vigiar_ajustes();
// Drops the kept values: the next use reads the files again.
void esquecer_ajustes_lidos();

}  // namespace vantora
