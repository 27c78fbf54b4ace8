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
// log, once per file and fault, and whatever replaces or deletes it first keeps it beside itself
// (`gravar_ajuste`, `tirar_ajuste`), as decided by the read the change was built from.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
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

// Which file a read found at a path (through a link, as the readers go): enough to tell later
// whether the file there is still that one, unchanged.
struct EntradaLida {
  dev_t dispositivo = 0;
  ino_t inode = 0;
  off_t tamanho = 0;
  std::int64_t modificada_ns = 0;
  bool operator==(const EntradaLida&) const = default;
};

// What the read that a change is built from saw at a settings file's path: the file it opened
// (none: nothing was there, or nothing it could open) and its fault (none: it read well, or
// nothing was there). Whatever replaces or deletes the file decides from this, never from a read
// of its own at that time, whether to keep what is there beside itself first: so a read that
// failed once (a disk error, a refused open) and would succeed later still keeps the file that a
// change built from "absent" replaces.
struct Visto {
  std::optional<EntradaLida> entrada;
  Defeito defeito;
};

// A reader's value with what its read saw.
template <class T>
struct Lido {
  T valor;
  Visto visto;
};

// A settings file's JSON: `valor` when it reads; nothing in `valor` nor `visto` when nothing is
// there; the fault when something is there that does not read: not a regular file (links are
// followed, as the other programs reading these files do), unreadable, not UTF-8, a byte-order
// mark, not JSON.
using JsonDeAjuste = Lido<std::optional<nlohmann::json>>;
JsonDeAjuste ler_json_de_ajuste(const std::filesystem::path& p);
// A settings file's reader: its JSON, when it reads, goes to `tomar(json, valor)`, which fills
// the value, or gives the fault of a wrong shape (and the value is then T{}).
template <class T, class Tomar>
Lido<T> ler_de_ajuste(const std::filesystem::path& p, Tomar tomar) {
  auto lido = ler_json_de_ajuste(p);
  Lido<T> r{T{}, std::move(lido.visto)};
  if (lido.valor) {
    r.visto.defeito = tomar(*lido.valor, r.valor);
    if (r.visto.defeito) r.valor = T{};
  }
  return r;
}
// The readers' log line: one per file and distinct fault; a file that reads well again (none)
// is forgotten, so a later fault is told again. A reader that takes a file as absent calls it
// with the fault, and with none when the file read well or is missing.
void anotar_defeito(const std::filesystem::path& p, const Defeito& defeito);
// `gravar_atomico` for a settings file, under the settings lock. When something is at `destino`
// that `lido` does not vouch for (it read badly then, or it is not the file read, unchanged), it
// is first kept beside itself as "<name>.ilegivel-<local date and time>" ("-2", "-3"… after it,
// never over an earlier one), the entry itself (a link stays a link) with its permissions,
// narrowed to `modo` when `modo_exato`; one log line names both files and the reason. A folder in
// its place is never moved nor written over: that is an error naming it. The error when the
// keeping fails too, and then nothing is written.
Falha gravar_ajuste(const std::filesystem::path& destino, std::string_view conteudo,
                    const Visto& lido, mode_t modo = 0666, bool modo_exato = false);

// One settings file replaced or deleted by a change that also writes another store (the keychain,
// another file), which a later step of that change may still take back. Until `manter` or
// `desfazer` the file that was there stays linked under a hidden name beside it, so putting it
// back is a rename that needs no room on the disk. Let go without either, it is taken back (and a
// failure to do so logged).
class Troca {
 public:
  Troca() = default;  // a change of nothing
  Troca(Troca&& outra) noexcept;
  Troca& operator=(Troca&& outra) noexcept;
  Troca(const Troca&) = delete;
  Troca& operator=(const Troca&) = delete;
  ~Troca();
  // The change stays; the old file goes for good (a kept unreadable copy stays).
  void manter();
  // The path holds again what it held before the change (nothing, when nothing was there); but
  // not over a newer change made since, which the error names.
  Falha desfazer();

 private:
  friend Resultado<Troca> trocar_ajuste(const std::filesystem::path&, std::string_view,
                                        const Visto&, mode_t, bool);
  friend Resultado<Troca> tirar_ajuste(const std::filesystem::path&, const Visto&, mode_t, bool);
  friend Falha gravar_ajuste(const std::filesystem::path&, std::string_view, const Visto&, mode_t,
                             bool);
  // Where the entry at `destino_` goes while the change may be taken back.
  enum class Anterior { nenhum, ligado, movido };
  static Resultado<Troca> substituir(const std::filesystem::path& destino,
                                     std::string_view conteudo, const Visto& lido, mode_t modo,
                                     bool modo_exato, Anterior anterior);
  void soltar();
  // Keeps what is at `destino_` beside itself when `lido` does not vouch for it, then puts it
  // under a hidden name as `anterior` says.
  Falha por_de_lado(const Visto& lido, mode_t modo, bool modo_exato, Anterior anterior);
  std::filesystem::path destino_;
  // The old entry's name while the change may be taken back; empty: nothing was there.
  std::filesystem::path anterior_;
  // `anterior_` is the copy kept because it did not read (moved there where no link can be made):
  // it stays when the change does.
  bool anterior_e_copia_ = false;
  // The file the change left at `destino_` (none: it left nothing there).
  std::optional<EntradaLida> deixada_;
  bool ativa_ = false;
};
// `gravar_ajuste`, undoable.
Resultado<Troca> trocar_ajuste(const std::filesystem::path& destino, std::string_view conteudo,
                               const Visto& lido, mode_t modo = 0666, bool modo_exato = false);
// Deletes a settings file, undoably; what `lido` does not vouch for is kept beside itself first,
// as `gravar_ajuste` keeps it. Nothing there is no change; a folder is an error naming it.
Resultado<Troca> tirar_ajuste(const std::filesystem::path& destino, const Visto& lido,
                              mode_t modo = 0666, bool modo_exato = false);
// A change kept at once; its error, if any.
Falha gravar_de_vez(Resultado<Troca> troca);
// "Não consegui gravar <file name>: <erro>": which file a change over several stores failed on.
std::string erro_ao_gravar(const std::filesystem::path& arquivo, const std::string& erro);
// Creates ~/.vantora with every missing parent; the error is the operating system's text.
Falha criar_pasta_vantora();
// A whole file as UTF-8 text; none when it is missing, unreadable or not valid UTF-8.
std::optional<std::string> ler_texto_utf8(const std::filesystem::path& p);

std::optional<ConfigApp> ler_config_app();
Lido<std::optional<ConfigApp>> ler_config_app_com_visto();
// Writes the whole record (compact JSON, sorted keys, no final line feed). `lido`: what the read
// the record was built from saw; none: the file is read for it now.
Falha gravar_config_app(const ConfigApp& c, const std::optional<Visto>& lido = std::nullopt);
Resultado<Troca> trocar_config_app(const ConfigApp& c, const Visto& lido);
std::string endereco_central();
// The central's base URL, trimmed and without trailing "/"; none when not acceptable: https
// with a host, or plain http only to this computer (127.0.0.1 or localhost, then the end, a
// port or "/").
std::optional<std::string> normalizar_central(const std::string& texto);

std::vector<std::string> ler_arquivo_pastas();
Lido<std::vector<std::string>> ler_arquivo_pastas_com_visto();
// Writes pastas.json as {"pastas": [...]} indented by two spaces (the file is read for it now).
Falha gravar_arquivo_pastas(const std::vector<std::string>& pastas);
Resultado<Troca> trocar_arquivo_pastas(const std::vector<std::string>& pastas, const Visto& lido);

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
