#pragma once
// The interface between the core and the desktop it runs on.
//
// The core never includes a toolkit header: everything it needs from the desktop (the main
// thread, clocks, the status item, windows and pages, dialogs, notifications, the opener,
// start at login, the keychain, run events) goes through `Plataforma`. The Linux platform
// (plataforma/gtk) realises it with GTK, WebKitGTK, AppIndicator, libnotify and libsecret;
// the in-memory platform (plataforma/teste) records every call for the tests.
//
// Unless a method says otherwise it may be called from any thread; the platforms carry out
// toolkit work on the main thread themselves.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "comum/laco_principal.hpp"
#include "comum/resultado.hpp"

namespace vantora::plataforma {

// Monotonic clock that does not advance while the computer sleeps (CLOCK_MONOTONIC on Linux).
using Instante = std::chrono::steady_clock::time_point;
using Duracao = std::chrono::steady_clock::duration;

// Monotonic clock that goes on counting while the computer sleeps (CLOCK_BOOTTIME on Linux), for
// deadlines the user reads as a time of day. Only the platform tells its time
// (`Plataforma::agora_com_sono`); its time points never mix with `Instante`.
struct RelogioComSono {
  using duration = Duracao;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<RelogioComSono>;
  static constexpr bool is_steady = true;
};
using InstanteComSono = RelogioComSono::time_point;

// ---- the menu model ---------------------------------------------------------------------------
// The core builds a whole menu as data; the platform realises it on the main thread and reports
// clicks by item id.
enum class TipoItem { item, marcavel, submenu, separador };

struct ItemMenu {
  TipoItem tipo = TipoItem::item;
  std::string id;
  std::string texto;
  bool habilitado = true;
  bool marcado = false;         // check items only
  std::vector<ItemMenu> itens;  // submenus only

  static ItemMenu simples(std::string id, std::string texto, bool habilitado = true) {
    return {TipoItem::item, std::move(id), std::move(texto), habilitado, false, {}};
  }
  static ItemMenu marcavel(std::string id, std::string texto, bool marcado) {
    return {TipoItem::marcavel, std::move(id), std::move(texto), true, marcado, {}};
  }
  static ItemMenu submenu(std::string id, std::string texto, std::vector<ItemMenu> itens) {
    return {TipoItem::submenu, std::move(id), std::move(texto), true, false, std::move(itens)};
  }
  static ItemMenu separador() { return {TipoItem::separador, "", "", false, false, {}}; }
  bool operator==(const ItemMenu&) const = default;
};
using Menu = std::vector<ItemMenu>;

// ---- windows ----------------------------------------------------------------------------------
struct ConfigJanela {
  std::string rotulo;    // "entrar" or "configurar"
  std::string endereco;  // page address relative to the app origin, e.g. "configurar.html#pastas"
  double largura = 480;
  double altura = 0;
  std::string titulo = "Vantora";
};

// ---- commands from the pages ------------------------------------------------------------------
// A reply: a JSON value (success) or an error text (failure). Called exactly once per call.
struct Resposta {
  bool ok = true;
  nlohmann::ordered_json valor;  // success: the reply value, record keys in their declared order
  std::string erro;              // failure: the text the page's promise is rejected with
  static Resposta sucesso(nlohmann::ordered_json v) { return {true, std::move(v), {}}; }
  static Resposta falha(std::string e) { return {false, nullptr, std::move(e)}; }
};
using Responder = std::function<void(Resposta)>;

// ---- run events -------------------------------------------------------------------------------
struct EventoExecucao {
  enum class Tipo {
    pode_sair,   // the platform asks whether it may exit (a handler that returns true keeps it
                 // running); `codigo` empty when the last window closed
    encerrando,  // the process is about to end
  };
  Tipo tipo;
  std::optional<int> codigo;
};

// What the application is built from: the part of the compiled-in configuration the desktop
// uses, assembled by the core at start-up and handed to `construir`.
//
// The desktop's services, in the order start-up sets them up: single instance, start at login,
// opener, dialogs, notifications, self-update. Each but the first is a part of this interface,
// always there (the self-update is the core's own, through its helper process); the single
// instance is the one choice, below. The pages' security policy and the windows' capability are
// read by the windows process, where the pages are served, from the same compiled-in constants.
struct ConfigPlataforma {
  std::string nome;       // the application's name, also of its start-at-login entry
  std::string descricao;  // the start-at-login entry's description
  // The default icon of the application's windows and dialogs, 32 x 32 RGBA (4,096 bytes; any
  // other size leaves the toolkit's default).
  std::span<const unsigned char> icone_janela;
  // One instance per user: a second launch hands its arguments to the running one and ends.
  bool instancia_unica = false;
};

// ---- folders the desktop gates ---------------------------------------------------------------
// A folder of the user that the desktop lets an application list only once the user allowed it.
struct PastaProtegida {
  enum class Tipo {
    pasta,   // the folder itself, shown as `nome`
    nuvens,  // a folder whose entries are cloud-storage providers' folders, each gated on its own
  };
  Tipo tipo;
  const char* nome;     // the name shown to the user (empty for `nuvens`: each provider's own)
  const char* caminho;  // relative to HOME
};

// What macOS gates, in the order the user is shown them: the fixed folders, the cloud-storage
// providers, iCloud Drive. The answer of a platform for that system (the tests of those steps give
// it to the in-memory one); the Linux desktop gates none.
inline constexpr PastaProtegida PASTAS_PROTEGIDAS_MAC[] = {
    {PastaProtegida::Tipo::pasta, "Documentos", "Documents"},
    {PastaProtegida::Tipo::pasta, "Mesa", "Desktop"},
    {PastaProtegida::Tipo::pasta, "Downloads", "Downloads"},
    {PastaProtegida::Tipo::nuvens, "", "Library/CloudStorage"},
    {PastaProtegida::Tipo::pasta, "iCloud Drive", "Library/Mobile Documents/com~apple~CloudDocs"},
};

// What the core hands to the platform before it runs.
struct Manipuladores {
  // Runs once on the main thread when the event loop is ready; an error text ends the program.
  std::function<Falha()> preparar;
  // Every command from a page (on the main thread). Returns false when the name is unknown:
  // the platform then rejects the call with its own text. Otherwise it answers through the
  // responder, at once or later, exactly once.
  std::function<bool(const std::string& nome, const nlohmann::json& argumentos,
                     const std::string& janela, Responder responder)>
      comando;
  // The id of a chosen menu item (on the main thread).
  std::function<void(const std::string& id)> clique_menu;
  // Every run event (on the main thread). Returning true prevents a requested exit.
  std::function<bool(const EventoExecucao&)> evento;
  // A second launch of the application handed over to this instance (on the main thread).
  std::function<void(const std::vector<std::string>& argumentos, const std::string& pasta)>
      aberto_de_novo;
};

// The platform's texts for calls the core does not accept (the pages show them unchanged).
std::string texto_comando_desconhecido(const std::string& nome);
std::string texto_argumento_invalido(const std::string& comando, const std::string& chave,
                                     const std::string& motivo);

// The title of every folder picker of the application.
inline constexpr const char* TITULO_ESCOLHER_PASTA = "Pasta que o prédio pode ver";

// The keychain's answer when the entry asked for holds no item: not a failure of the store.
inline constexpr const char* COFRE_SEM_ITEM = "no item";
// The keychain's answer while what holds the entry is locked (a desktop that logs in without a
// password starts with its keyring so): the item may well be there, so this is never "no item".
// Its text follows a colon in the messages that name a keychain failure.
inline constexpr const char* COFRE_TRANCADO = "está trancado";

// The pages' event that carries the status snapshot. It is state: of the snapshots still waiting
// for a page, only the newest is worth handing over.
inline constexpr const char* EVENTO_ESTADO = "estado";

class Plataforma {
 public:
  virtual ~Plataforma() = default;

  // ---- the platform's build and run (called by start-up, in this order) ----
  // Builds the application from its configuration. An error text ends the program.
  virtual Falha construir(const ConfigPlataforma& config) = 0;
  // Runs the event loop on the calling (main) thread until the process ends; returns the exit
  // code. The in-memory platform returns at once after `preparar`, leaving the test in charge.
  virtual int rodar(Manipuladores m) = 0;

  // ---- main thread ----
  virtual bool na_principal() const = 0;
  // Posts work to the main thread; never waits.
  virtual void no_principal(std::function<void()> f) = 0;
  // Runs work on the main thread and waits for it; on the main thread it runs inline.
  // From another thread that turns a loop it never is: that loop would wait for this one.
  virtual void no_principal_e_esperar(std::function<void()> f) = 0;
  // Runs `f` once on the main thread after `d` on the monotonic clock (never inline, also for
  // a zero `d`). Answers what cancels it: call that on the main thread, only while `f` has not
  // run yet. The in-memory platform counts `d` on its virtual clock and runs a timer that is due
  // when the test drains the main-thread queue.
  virtual std::function<void()> no_principal_depois(Duracao d, std::function<void()> f) = 0;
  // Starts a thread of the program that runs `f` (never joined by the core); it may block. An
  // error text when no thread could start. Work that outside input drives goes to the core's
  // workers (`Trabalhadores`), which start their threads here.
  virtual Falha iniciar_thread(std::function<void()> f) = 0;

  // ---- clocks and randomness ----
  virtual Instante agora() = 0;
  // Now on the clock that counts the time the computer slept (a timed pause's deadline).
  virtual InstanteComSono agora_com_sono() = 0;
  // Sleeps on the monotonic clock. Returns false when the platform is shutting down (only the
  // in-memory platform does that); the caller's thread then ends.
  virtual bool dormir(Duracao d) = 0;
  // Wall clock in milliseconds since the Unix epoch (may be negative before 1970).
  virtual std::int64_t agora_parede_ms() = 0;
  // The local time zone's present offset from UTC, in seconds.
  virtual std::int32_t fuso_segundos() = 0;
  // Fills the buffer from the cryptographic random source.
  virtual Falha aleatorio(std::span<unsigned char> destino) = 0;

  // ---- status item (one per application) ----
  virtual Falha criar_bandeja(const std::string& id, std::span<const unsigned char> png,
                              bool modelo, const Menu& menu) = 0;
  virtual Falha bandeja_menu(const Menu& menu) = 0;
  // Decodes and sets the image; an error leaves the old image.
  virtual Falha bandeja_imagem(std::span<const unsigned char> png) = 0;
  virtual Falha bandeja_modelo(bool modelo) = 0;
  virtual Falha bandeja_titulo(const std::optional<std::string>& titulo) = 0;
  virtual Falha bandeja_dica(const std::string& dica) = 0;

  // ---- windows and pages ----
  virtual bool janela_existe(const std::string& rotulo) = 0;
  // The open window with that label as a number that is new each time a window is made under the
  // label (one opened again in a new windows process is a new window, with a new page); none when
  // there is none. By default every window of a label is the same.
  virtual std::optional<std::uint64_t> numero_da_janela(const std::string& rotulo) {
    return janela_existe(rotulo) ? std::optional<std::uint64_t>(0) : std::nullopt;
  }
  virtual Falha mostrar_janela(const std::string& rotulo) = 0;
  virtual Falha focar_janela(const std::string& rotulo) = 0;
  // Closes every window at once, as if the user closed each (on the main thread).
  virtual void fechar_janelas() = 0;
  // Builds a window (refused when the label is already in use).
  virtual Falha criar_janela(const ConfigJanela& config) = 0;
  virtual Falha avaliar_script(const std::string& rotulo, const std::string& script) = 0;
  // Sends an event to every window; `json` is the payload's JSON text.
  virtual Falha emitir(const std::string& evento, const std::string& json) = 0;

  // ---- dialogs, notifications, opener ----
  // A message dialog; never waits for the user.
  virtual void mensagem(const std::string& titulo, const std::string& texto) = 0;
  // A confirmation with two named buttons; `resposta` runs later, on the main loop or another
  // thread, with true when the user chose `botao_sim`. It must not wait: work goes to a worker.
  virtual void confirmar(const std::string& titulo, const std::string& texto,
                         const std::string& botao_sim, const std::string& botao_nao,
                         std::function<void(bool)> resposta) = 0;
  // The folder picker for one folder, titled `TITULO_ESCOLHER_PASTA`, every other setting at the
  // dialog's defaults; blocks the calling (worker) thread; the chosen folder's absolute path,
  // none when cancelled, or an error text when the choice has no file path (a remote folder).
  virtual Resultado<std::optional<std::string>> escolher_pasta() = 0;
  // Shows a system notification (the body is shown as plain text). Never waits for the
  // notification server: an error says it could not even be queued.
  virtual Falha notificar(const std::string& titulo, const std::string& corpo) = 0;
  // The same from a worker thread, which then waits until the notification server has taken it:
  // a pace counted from there is the pace the desktop sees. A server that does not answer may
  // still show it when it goes on, so the wait lasts until it does, or is gone, or the platform
  // stops (the core hands no other notice meanwhile). By default the notification is taken
  // when `notificar` returns.
  virtual Falha notificar_e_esperar(const std::string& titulo, const std::string& corpo) {
    guardar_espera("notificar_e_esperar");
    return notificar(titulo, corpo);
  }
  // Opens an http(s) URL or a local file with the default application. Never waits for the
  // application to start: an error says the address was refused.
  virtual Falha abrir(const std::string& endereco) = 0;

  // ---- start at login ----
  virtual Resultado<bool> inicio_ligado() = 0;
  virtual Falha definir_inicio(bool ligado) = 0;

  // ---- keychain (generic passwords by service and account) ----
  // A missing item is the error `COFRE_SEM_ITEM`, a locked store `COFRE_TRANCADO` (reads and
  // deletes never ask to unlock it; a write may, as the desktop decides); every other error is
  // the store's own text.
  // Opens an entry: fails for an account the store cannot address (an empty one).
  virtual Falha cofre_abrir(const std::string& servico, const std::string& conta) = 0;
  virtual Falha cofre_gravar(const std::string& servico, const std::string& conta,
                             const std::string& segredo) = 0;
  // The stored text; an error when there is no item or the store refuses.
  virtual Resultado<std::string> cofre_ler(const std::string& servico,
                                           const std::string& conta) = 0;
  virtual Falha cofre_apagar(const std::string& servico, const std::string& conta) = 0;
  // Asks the desktop to unlock what holds the entry (the desktop's own prompt) and waits for the
  // answer: none once unlocked (at once when nothing is locked), `COFRE_TRANCADO` when the person
  // dismissed the prompt, else the store's text. The prompt may wait for a person for good: this
  // runs on a worker of its own.
  virtual Falha cofre_destrancar(const std::string& servico, const std::string& conta) = 0;

  // ---- files ----
  // Watches a folder (also while it is missing, and when it is replaced) and calls `mudou` on
  // the main thread after something in it changed. false when this desktop cannot watch it;
  // then `mudou` is never called.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): the desktops that watch keep `mudou`.
  virtual bool vigiar_pasta(const std::string& /*pasta*/, std::function<void()> /*mudou*/) {
    return false;
  }

  // ---- protected folders ----
  // The folders this desktop gates behind the user's permission, in the order they are shown.
  // On Linux none is: a folder that cannot be listed there is so by its permissions, which the
  // user set, and no system setting lifts that.
  virtual std::vector<PastaProtegida> pastas_protegidas() = 0;

  // ---- run events ----
  // Asks the platform to exit with a code (raises the exit request, then the final exit).
  virtual void sair(int codigo) = 0;
  // Restarts the application at once in this process: no run events (used on the main thread).
  // Every child still left is ended and reaped first, so that the new image inherits none.
  virtual void reiniciar() = 0;
  // Exits through the run events with the restart code, then starts the executable again.
  virtual void sair_e_reiniciar() = 0;
};

}  // namespace vantora::plataforma
