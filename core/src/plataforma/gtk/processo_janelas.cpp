// Windows and pages, seen from the application: they live in the windows process, a program
// beside this one that is started for the first window and ended a short while after the last
// one closed, so that no WebKit is loaded here while no page is open.
//
// The application tells the windows process what to open, show, focus, run or deliver over the
// channel (canal_janelas.hpp); the windows process sends back the pages' commands and the
// windows that closed. Commands run here, on the main thread as they arrive, and their answers
// go back from whichever thread the core answers on. Events and scripts go straight into the
// channel from the calling thread too, so that they and the answers leave in the order they were
// made: a page never gets an answer before an event the core sent ahead of it. When the windows
// process ends (closed by us, or killed), its windows are gone: their labels are free again, and
// the next window starts a new one. Its end is seen from its exit (a process descriptor on the
// main loop), not only from the channel's end, which anything it started and left behind might
// delay.
#include <fcntl.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "comum/descritor.hpp"
#include "comum/processo.hpp"
#include "plataforma/canal/canal_janelas.hpp"
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

namespace {

// How long the windows process stays after its last window, ready for the next one.
constexpr guint ESPERA_ANTES_DE_ENCERRAR_MS = 5000;

constexpr const char* PROGRAMA_JANELAS = "vantora-janelas";

// A page's command that runs in the core: answered exactly once, from any thread. One the core
// drops without answering still settles the page's promise.
class ComandoPendente {
 public:
  ComandoPendente(std::shared_ptr<CanalJanelas> canal, std::uint64_t id, std::string nome)
      : canal_(std::move(canal)), id_(id), nome_(std::move(nome)) {}
  ComandoPendente(const ComandoPendente&) = delete;
  ComandoPendente& operator=(const ComandoPendente&) = delete;
  // NOLINTNEXTLINE(bugprone-exception-escape): only running out of memory throws here.
  ~ComandoPendente() {
    responder(Resposta::falha("o comando " + nome_ + " terminou sem resposta"));
  }

  void responder(const Resposta& r) {
    if (respondida_.exchange(true)) return;
    JsonCanal m = {{"tipo", "resposta"}, {"id", id_}, {"ok", r.ok}};
    if (r.ok) {
      // As text: wrapped in the message, a value as deep as the readers allow would be one level
      // too deep for the line's reader, and the page would wait forever.
      m["valor"] = r.valor.dump(-1, ' ', false, JsonCanal::error_handler_t::replace);
    } else {
      m["erro"] = r.erro;
    }
    // A windows process that ended meanwhile took the page with it: the answer is dropped.
    if (canal_->enviar(m)) return;
    canal_->enviar({{"tipo", "resposta"},
                    {"id", id_},
                    {"ok", false},
                    {"erro", "a resposta do comando " + nome_ + " é grande demais para a janela"}});
  }

 private:
  std::shared_ptr<CanalJanelas> canal_;
  std::uint64_t id_;
  std::string nome_;
  std::atomic<bool> respondida_{false};
};

// In the child before it runs the windows program: it ends with us, even when we are killed.
void preparar_filho(gpointer dados) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != *static_cast<pid_t*>(dados)) ::_exit(1);
}

// Reaps `pid` when it has already ended; true when it had.
bool colher_se_acabou(pid_t pid) {
  pid_t r;
  do {
    r = ::waitpid(pid, nullptr, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r != 0;
}

// A windows process that was killed and has not ended yet (its threads are still on their way
// out): reaped by the main loop once `fim` (its process descriptor, or the watching thread's
// pipe) says it has ended, so the loop never waits for it.
struct Colheita {
  pid_t pid;
  Descritor fim;
};

void colher_quando_acabar(pid_t pid, Descritor fim) {
  if (colher_se_acabou(pid)) return;
  auto c = std::make_unique<Colheita>(Colheita{pid, std::move(fim)});
  const int fd = c->fim.fd();
  g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      +[](gint, GIOCondition, gpointer dados) -> gboolean {
        (void)colher_se_acabou(static_cast<Colheita*>(dados)->pid);
        return G_SOURCE_REMOVE;
      },
      c.release(),
      +[](gpointer dados) { std::unique_ptr<Colheita> fim(static_cast<Colheita*>(dados)); });
}

}  // namespace

struct ParteJanelas {
  explicit ParteJanelas(PlataformaGtk& p);
  ~ParteJanelas();

  // Main thread only, as every field below but the shared ones.
  Falha criar(const ConfigJanela& c);
  Falha iniciar_processo();
  void enviar(const JsonCanal& m) {
    if (canal) canal->enviar(m);
  }
  void receber(const JsonCanal& m);
  void ao_comando(const JsonCanal& m);
  void ao_fechar(const std::string& rotulo);
  void ao_fim_do_processo();
  void agendar_encerramento();
  void encerrar_processo();
  void consultar(JsonCanal consulta, std::function<void(const JsonCanal&)> ao_responder);
  void pedir_mostrar(const std::string& rotulo, const char* tipo);
  void ao_mostrar(const std::string& rotulo);
  static gboolean ao_processo_acabar(gint, GIOCondition, gpointer dados);
  static Descritor vigiar_com_thread(pid_t filho);
  void colher();
  void matar_e_colher();

  // Any thread.
  bool existe(const std::string& rotulo) {
    std::lock_guard t(trava);
    return rotulos.count(rotulo) > 0;
  }
  std::optional<std::uint64_t> numero(const std::string& rotulo) {
    std::lock_guard t(trava);
    auto it = rotulos.find(rotulo);
    if (it == rotulos.end()) return std::nullopt;
    return it->second;
  }
  bool rotulos_vazios() {
    std::lock_guard t(trava);
    return rotulos.empty();
  }
  // Sends to the open windows' pages, from the calling thread, in call order; dropped while no
  // window is open (a windows process waiting to end has no page to deliver to). A snapshot
  // replaces one waiting last; a request whose repeat changes nothing merges into an identical
  // one waiting last, and only there, so that the page ends on what it was last asked.
  enum class Envio { comum, instantaneo, unico };
  void enviar_as_paginas(const JsonCanal& m, Envio envio = Envio::comum) {
    std::shared_ptr<CanalJanelas> c;
    {
      std::lock_guard t(trava);
      if (rotulos.empty()) return;
      c = saida;
    }
    switch (envio) {
      case Envio::comum:
        c->enviar(m);
        break;
      case Envio::instantaneo:
        c->enviar_instantaneo(m);
        break;
      case Envio::unico:
        c->enviar_unico(m);
        break;
    }
  }
  // Posts a request to show or focus the window to the main thread, unless one for the same
  // window and kind is posted and has not run yet: that one does the same, later.
  void postar_mostrar(const std::string& rotulo, const char* tipo) {
    {
      std::lock_guard t(trava);
      if (!postados.emplace(rotulo, tipo).second) return;
    }
    plataforma.no_principal([this, rotulo, tipo] {
      {
        std::lock_guard t(trava);
        postados.erase({rotulo, tipo});
      }
      pedir_mostrar(rotulo, tipo);
    });
  }

  // Set at construction (or by tests before the first window); read on the main thread.
  PlataformaGtk& plataforma;
  std::string programa;
  bool sem_pidfd = false;  // as on a kernel without pidfd_open

  // Main thread only.
  std::shared_ptr<CanalJanelas> canal;
  pid_t pid = 0;              // the windows process, recorded from its start until it is reaped
  Descritor fim_do_processo;  // its process descriptor (or a pipe, see iniciar_processo),
                              // readable once it has ended
  guint vigia = 0;            // the watch on that descriptor
  guint temporizador = 0;
  std::map<std::uint64_t, std::function<void(const JsonCanal&)>> consultas;
  std::uint64_t proxima_consulta = 1;
  bool encerrando = false;
  // Each open window's configuration, and how many requests to see it (open, show, focus) the
  // windows process has not yet said it showed: when it ends first, those windows open again in
  // the next one, once (`reabertas`). The windows an end took away (`perdidas`) open again for a
  // request to see them that was already on its way. A request merged into one
  // already posted (`postados`) is never sent, so it is not counted.
  std::map<std::string, ConfigJanela> configuracoes;
  std::map<std::string, int> por_mostrar;
  std::set<std::string> reabertas;
  std::map<std::string, ConfigJanela> perdidas;

  // Shared under `trava`; changed on the main thread only, read from any thread.
  std::mutex trava;
  // The labels of the open windows, each with its window's number (new for every window made).
  std::map<std::string, std::uint64_t> rotulos;
  std::uint64_t ultimo_numero = 0;
  // The requests to show or focus a window posted to the main thread that have not run yet.
  std::set<std::pair<std::string, std::string>> postados;
  // The channel the open windows were opened on, for threads that send to their pages. Once
  // that windows process ends its channel drops what is sent, until a new window replaces it.
  std::shared_ptr<CanalJanelas> saida;
};

std::unique_ptr<ParteJanelas, ApagaParte> nova_parte_janelas(PlataformaGtk& p) {
  return std::unique_ptr<ParteJanelas, ApagaParte>(std::make_unique<ParteJanelas>(p).release());
}

void ApagaParte::operator()(ParteJanelas* p) const {
  std::default_delete<ParteJanelas>()(p);
}

ParteJanelas::ParteJanelas(PlataformaGtk& p) : plataforma(p) {
  // Beside the running executable, as the application folder ships them.
  std::filesystem::path exe = p.executavel();
  programa = programa_ao_lado(exe, PROGRAMA_JANELAS).string();
  // On exit and before a restart the windows process ends at once.
  p.ao_terminar([this] { encerrar_processo(); });
}

ParteJanelas::~ParteJanelas() {
  encerrar_processo();
}

Falha ParteJanelas::iniciar_processo() {
  // One whose channel has ended but that has not exited yet is of no more use.
  matar_e_colher();
  int par[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par) != 0) {
    return "não consegui abrir a janela: " + std::string(g_strerror(errno));
  }
  std::string versao = std::to_string(VERSAO_CANAL_JANELAS);
  const char* argv[] = {programa.c_str(), "--canal", versao.c_str(), nullptr};
  const gint origem[] = {par[1]};
  const gint destino[] = {FD_CANAL_JANELAS};
  pid_t pai = ::getpid();
  GError* erro = nullptr;
  GPid filho = 0;
  // The whole environment goes along (display, scale, theme, accessibility, WebKit's own);
  // every descriptor but the channel and the standard ones is closed in the child.
  gboolean ok = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL),
      preparar_filho, &pai, -1, -1, -1, origem, destino, 1, &filho, nullptr, nullptr, nullptr,
      &erro);
  ::close(par[1]);
  if (!ok) {
    std::string texto = erro ? erro->message : "?";
    if (erro) g_error_free(erro);
    ::close(par[0]);
    return "não consegui abrir a janela: " + texto;
  }
  Descritor fim;
  if (sem_pidfd) {
    errno = ENOSYS;
  } else {
    fim = Descritor(static_cast<int>(::syscall(SYS_pidfd_open, filho, 0)));
  }
  // A kernel without process descriptors (before 5.3): a thread waits for the exit instead,
  // without reaping (the process stays recorded, so it is never killed under a reused id), and
  // closes its end of a pipe, which the main loop watches as it would the process descriptor.
  if (!fim.aberto() && errno == ENOSYS) fim = vigiar_com_thread(filho);
  if (!fim.aberto()) {
    std::string texto = texto_erro_sistema(errno);
    ::kill(filho, SIGKILL);
    // Nothing can tell the main loop when it has ended: a thread of its own reaps it, or, when
    // none starts, the reaping of a restart (a zombie until then).
    if (!colher_se_acabou(filho)) {
      (void)thread_solta([filho] {
        while (::waitpid(filho, nullptr, 0) < 0 && errno == EINTR) {
        }
      });
    }
    ::close(par[0]);
    return "não consegui abrir a janela: " + texto;
  }
  pid = filho;
  fim_do_processo = std::move(fim);
  vigia = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fim_do_processo.fd(),
                             static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                             ao_processo_acabar, this, nullptr);
  canal = std::make_shared<CanalJanelas>(
      par[0], [this](const JsonCanal& m) { receber(m); }, [this] { ao_fim_do_processo(); });
  return std::nullopt;
}

gboolean ParteJanelas::ao_processo_acabar(gint, GIOCondition, gpointer dados) {
  auto* p = static_cast<ParteJanelas*>(dados);
  p->colher();
  // What it said just before it ended (a window shown, a window the user closed) is already in
  // the channel: it counts before its end does, or a closed window would open again.
  if (auto c = p->canal) c->ler_o_que_chegou();
  // Its windows went with it, even while a process it left behind still holds the channel.
  if (p->canal) p->ao_fim_do_processo();
  return G_SOURCE_REMOVE;
}

// The read end of a pipe whose write end a thread closes once `filho` has ended (still unreaped);
// none, with errno set, when there is no pipe or no thread.
Descritor ParteJanelas::vigiar_com_thread(pid_t filho) {
  int cano[2];
  if (::pipe2(cano, O_CLOEXEC) != 0) return Descritor();
  Descritor leitura(cano[0]);
  try {
    std::thread([filho, escrita = Descritor(cano[1])]() mutable {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(filho), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      escrita.fechar();
    }).detach();
  } catch (const std::system_error& e) {
    errno = e.code().value();
    return Descritor();
  }
  return leitura;
}

// Reaps the windows process, which its process descriptor said has ended: the wait is over at
// once.
void ParteJanelas::colher() {
  if (!pid) return;
  if (vigia) g_source_remove(std::exchange(vigia, 0));
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  fim_do_processo.fechar();
  pid = 0;
}

// Kills the windows process and forgets it, without waiting for its end: a process killed is
// not gone at once (each of its threads ends first, and one in an uninterruptible wait ends
// only when that wait does), so it is reaped now when it is already gone, else by the main loop
// when its end comes.
void ParteJanelas::matar_e_colher() {
  if (!pid) return;
  ::kill(pid, SIGKILL);
  if (vigia) g_source_remove(std::exchange(vigia, 0));
  colher_quando_acabar(pid, std::move(fim_do_processo));
  pid = 0;
}

Falha ParteJanelas::criar(const ConfigJanela& c) {
  if (existe(c.rotulo)) return "já existe uma janela com o rótulo " + c.rotulo;
  if (!canal) {
    if (auto erro = iniciar_processo()) {
      // No caller waits for a window: the reason goes where the user's terminal sees it.
      std::fprintf(stderr, "vantora: %s\n", erro->c_str());
      return erro;
    }
  }
  if (temporizador) {
    g_source_remove(temporizador);
    temporizador = 0;
  }
  {
    std::lock_guard t(trava);
    rotulos[c.rotulo] = ++ultimo_numero;
    saida = canal;
  }
  configuracoes[c.rotulo] = c;
  por_mostrar[c.rotulo] = 1;
  perdidas.erase(c.rotulo);
  enviar({{"tipo", "abrir"},
          {"rotulo", c.rotulo},
          {"endereco", c.endereco},
          {"largura", c.largura},
          {"altura", c.altura},
          {"titulo", c.titulo}});
  return std::nullopt;
}

// What the windows process says is outside input: every field is checked before it is used.
void ParteJanelas::receber(const JsonCanal& m) {
  auto tipo = campo_texto(m, "tipo");
  if (!tipo) return;
  if (*tipo == "comando") {
    ao_comando(m);
  } else if (*tipo == "fechada") {
    if (auto rotulo = campo_texto(m, "rotulo")) ao_fechar(*rotulo);
  } else if (*tipo == "mostrada") {
    if (auto rotulo = campo_texto(m, "rotulo")) ao_mostrar(*rotulo);
  } else if (*tipo == "resultado") {
    auto id = campo_id(m);
    auto it = id ? consultas.find(*id) : consultas.end();
    if (it == consultas.end()) return;
    auto ao_responder = std::move(it->second);
    consultas.erase(it);
    ao_responder(m);
  }
}

void ParteJanelas::ao_comando(const JsonCanal& m) {
  auto id = campo_id(m);
  if (!id || !canal) return;
  auto rotulo = campo_texto(m, "rotulo");
  auto nome = campo_texto(m, "nome");
  auto pendente = std::make_shared<ComandoPendente>(canal, *id, nome.value_or(""));
  // A page waits for this id: a command that cannot be read still settles its promise.
  if (!rotulo || !nome) {
    pendente->responder(Resposta::falha("mensagem inválida da página"));
    return;
  }
  auto args = m.find("argumentos");
  nlohmann::json argumentos = args == m.end() ? nlohmann::json::object() : nlohmann::json(*args);
  Responder responder = [pendente](const Resposta& r) { pendente->responder(r); };
  auto& comando = plataforma.manipuladores().comando;
  bool conhecido = existe(*rotulo) && comando && comando(*nome, argumentos, *rotulo, responder);
  if (!conhecido) pendente->responder(Resposta::falha(texto_comando_desconhecido(*nome)));
}

void ParteJanelas::ao_fechar(const std::string& rotulo) {
  bool nenhuma;
  {
    std::lock_guard t(trava);
    if (!rotulos.erase(rotulo)) return;
    nenhuma = rotulos.empty();
  }
  configuracoes.erase(rotulo);
  por_mostrar.erase(rotulo);
  reabertas.erase(rotulo);
  if (!nenhuma) return;
  {
    // Its channel goes when the windows process ends, not with a sender's late copy.
    std::lock_guard t(trava);
    saida.reset();
  }
  agendar_encerramento();
  // As the platform does when its last window goes: an exit request without a code, which the
  // core refuses so that the app stays in the menu bar.
  if (!encerrando && plataforma.manipuladores().evento) plataforma.terminar(std::nullopt, false);
}

// A request to see a window; the windows process says when it shows it.
void ParteJanelas::pedir_mostrar(const std::string& rotulo, const char* tipo) {
  if (!existe(rotulo)) {
    // Asked for before the end of the process that had it was seen here.
    auto perdida = perdidas.find(rotulo);
    if (perdida == perdidas.end()) return;
    ConfigJanela c = perdida->second;
    perdidas.erase(perdida);
    if (auto erro = criar(c)) std::fprintf(stderr, "vantora: %s\n", erro->c_str());
    return;
  }
  ++por_mostrar[rotulo];
  enviar({{"tipo", tipo}, {"rotulo", rotulo}});
}

void ParteJanelas::ao_mostrar(const std::string& rotulo) {
  auto it = por_mostrar.find(rotulo);
  if (it == por_mostrar.end() || --it->second > 0) return;
  por_mostrar.erase(it);
  reabertas.erase(rotulo);
}

// The windows process ended (killed, or it could not go on): its windows are gone, but those
// asked for that it never showed open again in a new one.
void ParteJanelas::ao_fim_do_processo() {
  if (canal) {
    canal->encerrar();
    canal.reset();
  }
  // With its channel broken it may still run, showing windows no one can reach.
  if (pid) ::kill(pid, SIGKILL);
  if (temporizador) {
    g_source_remove(temporizador);
    temporizador = 0;
  }
  auto esperando = std::move(consultas);
  consultas.clear();
  for (auto& [id, ao_responder] : esperando)
    ao_responder({{"erro", "o processo das janelas terminou"}});
  std::vector<ConfigJanela> de_novo;
  for (const auto& [rotulo, n] : por_mostrar) {
    auto c = configuracoes.find(rotulo);
    if (c != configuracoes.end() && !reabertas.count(rotulo)) de_novo.push_back(c->second);
  }
  perdidas = std::move(configuracoes);
  configuracoes.clear();
  por_mostrar.clear();
  reabertas.clear();
  bool havia;
  {
    std::lock_guard t(trava);
    havia = !rotulos.empty();
    rotulos.clear();
  }
  for (const auto& c : de_novo) {
    if (auto erro = criar(c)) {
      std::fprintf(stderr, "vantora: %s\n", erro->c_str());
    } else {
      reabertas.insert(c.rotulo);
    }
  }
  if (havia && rotulos_vazios() && !encerrando && plataforma.manipuladores().evento) {
    plataforma.terminar(std::nullopt, false);
  }
}

void ParteJanelas::agendar_encerramento() {
  if (temporizador) return;
  temporizador = g_timeout_add_full(
      G_PRIORITY_DEFAULT, ESPERA_ANTES_DE_ENCERRAR_MS,
      +[](gpointer dados) -> gboolean {
        auto* p = static_cast<ParteJanelas*>(dados);
        p->temporizador = 0;
        if (!p->rotulos_vazios() || !p->canal) return G_SOURCE_REMOVE;
        if (!p->consultas.empty()) {
          p->agendar_encerramento();
          return G_SOURCE_REMOVE;
        }
        // The windows process ends when it sees the channel close; its memory goes with it.
        p->canal->encerrar();
        p->canal.reset();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Ends the windows process at once and waits for it (the application is ending or restarting).
void ParteJanelas::encerrar_processo() {
  encerrando = true;
  if (temporizador) {
    g_source_remove(temporizador);
    temporizador = 0;
  }
  if (canal) {
    canal->encerrar();
    canal.reset();
  }
  matar_e_colher();
  configuracoes.clear();
  por_mostrar.clear();
  reabertas.clear();
  perdidas.clear();
  encerrando = false;
}

void ParteJanelas::consultar(JsonCanal consulta,
                             std::function<void(const JsonCanal&)> ao_responder) {
  if (!canal) {
    ao_responder({{"erro", "o processo das janelas não está rodando"}});
    return;
  }
  std::uint64_t id = proxima_consulta++;
  consulta["id"] = id;
  consultas.emplace(id, std::move(ao_responder));
  enviar(consulta);
}

// ---- Plataforma ----------------------------------------------------------------------------

bool PlataformaGtk::janela_existe(const std::string& rotulo) {
  return janelas_->existe(rotulo);
}

std::optional<std::uint64_t> PlataformaGtk::numero_da_janela(const std::string& rotulo) {
  return janelas_->numero(rotulo);
}

Falha PlataformaGtk::mostrar_janela(const std::string& rotulo) {
  if (!janelas_->existe(rotulo)) return "janela não encontrada: " + rotulo;
  janelas_->postar_mostrar(rotulo, "mostrar");
  return std::nullopt;
}

Falha PlataformaGtk::focar_janela(const std::string& rotulo) {
  if (!janelas_->existe(rotulo)) return "janela não encontrada: " + rotulo;
  janelas_->postar_mostrar(rotulo, "focar");
  return std::nullopt;
}

void PlataformaGtk::fechar_janelas() {
  // Every window lives in the windows process: ending it closes them all.
  janelas_->encerrar_processo();
  std::lock_guard t(janelas_->trava);
  janelas_->rotulos.clear();
  janelas_->saida.reset();
}

Falha PlataformaGtk::criar_janela(const ConfigJanela& config) {
  Falha erro;
  no_principal_e_esperar([&] { erro = janelas_->criar(config); });
  return erro;
}

Falha PlataformaGtk::avaliar_script(const std::string& rotulo, const std::string& script) {
  if (!janelas_->existe(rotulo)) return "janela não encontrada: " + rotulo;
  // Running the same script again right after it, while it still waits to be sent, changes
  // nothing.
  janelas_->enviar_as_paginas({{"tipo", "script"}, {"rotulo", rotulo}, {"script", script}},
                              ParteJanelas::Envio::unico);
  return std::nullopt;
}

Falha PlataformaGtk::emitir(const std::string& evento, const std::string& json) {
  // Not through the main loop: an answer sent after this event leaves after it. A status
  // snapshot is state: only the newest one still waiting is worth sending.
  janelas_->enviar_as_paginas(
      {{"tipo", "evento"}, {"evento", evento}, {"dados", json}},
      evento == EVENTO_ESTADO ? ParteJanelas::Envio::instantaneo : ParteJanelas::Envio::comum);
  return std::nullopt;
}

void PlataformaGtk::definir_programa_janelas(std::string caminho) {
  janelas_->programa = std::move(caminho);
}

void PlataformaGtk::janelas_sem_pidfd() {
  janelas_->sem_pidfd = true;
}

void PlataformaGtk::consultar_processo_janelas(
    nlohmann::ordered_json consulta,
    std::function<void(const nlohmann::ordered_json&)> ao_responder) {
  janelas_->consultar(std::move(consulta), std::move(ao_responder));
}

int PlataformaGtk::processo_janelas() const {
  return janelas_->pid;
}

}  // namespace vantora::plataforma
