#pragma once
// Child processes, pipes and line reading: the plumbing under every collector run, and the
// reaping of the children a restart leaves behind. Every child of ours starts and ends here.
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comum/descritor.hpp"
#include "comum/resultado.hpp"

namespace vantora {

// A started child process. Dropping the handle neither kills nor reaps the child: whoever
// started it waits for it exactly once.
class Filho {
 public:
  explicit Filho(pid_t pid) : pid_(pid) {}
  Filho(Filho&& o) noexcept : pid_(o.pid_), esperado_(o.esperado_) { o.esperado_ = true; }
  Filho& operator=(Filho&& o) noexcept {
    pid_ = o.pid_;
    esperado_ = o.esperado_;
    o.esperado_ = true;
    return *this;
  }
  Filho(const Filho&) = delete;
  Filho& operator=(const Filho&) = delete;
  pid_t pid() const { return pid_; }
  // SIGKILL; an error (the child already gone) is returned, never thrown. Never after the wait.
  Falha matar();
  // Waits for the end (retrying interrupted waits). The exit code when the child exited
  // normally; none when a signal ended it or the wait failed.
  std::optional<int> esperar();
  // A descriptor that becomes readable once the child has ended, without reaping it (it stays
  // killable, and its pid its own, until the wait): its process descriptor, or on a kernel
  // without those (or with `sem_pidfd`, for the tests) a pipe whose write end a thread closes
  // once the child has ended. Never after the wait; take it while the child is surely unreaped,
  // before anyone else may wait for it.
  Resultado<Descritor> vigiar_fim(bool sem_pidfd = false) const;

 private:
  pid_t pid_;
  bool esperado_ = false;
};

struct ComandoFilho {
  std::filesystem::path programa;
  std::vector<std::string> argumentos;         // without the program itself
  std::optional<std::filesystem::path> pasta;  // working folder; none keeps ours
  // Changes to our own environment: a value sets the variable, none removes it.
  std::map<std::string, std::optional<std::string>> ambiente;
  // Standard input or standard error on the null device instead of a pipe (its handle in
  // `FilhoIniciado` then stays closed).
  bool entrada_nula = false;
  bool erro_nulo = false;
  // Descriptors handed to the child besides the three standard ones: (ours, its number in the
  // child, 3 or more). Nothing else of ours, inherited or not, reaches the child.
  std::vector<std::pair<int, int>> repassar{};
};

struct FilhoIniciado {
  Filho filho;
  Descritor entrada;  // the child's standard input (our write end)
  Descritor saida;    // the child's standard output (our read end)
  Descritor erro;     // the child's standard error (our read end)
};

// Starts the child with three pipes. The error is the operating system's text.
// The child gets only its standard descriptors (and `repassar`), starts with default signal
// handling, and is killed (SIGKILL) when the thread that started it ends, however this process
// ends: start a child that must outlive a short task from a thread that lives as long as it.
// It waits for the child's exec only, never for the program it runs: a main loop may call it.
Resultado<FilhoIniciado> iniciar_filho(const ComandoFilho& c);

struct SaidaFilho {
  std::optional<int> codigo;
  std::string saida;
  std::string erro;
  bool cortada = false;  // an output went past LIMITE_SAIDA: its rest was dropped
};

// A line longer than this is dropped: a status line is a few kilobytes.
inline constexpr std::size_t LIMITE_LINHA = std::size_t{16} << 20;
// What a run to the end keeps of each of its outputs: a sub-command answers in a few lines.
inline constexpr std::size_t LIMITE_SAIDA = LIMITE_LINHA;

// Runs a child to its end: writes `entrada` (then closes standard input) and reads standard
// output and standard error together, so that neither pipe can fill up and block the child.
// Each output keeps its first LIMITE_SAIDA bytes; the rest is read and dropped (`cortada` says
// so), so the child still runs to its end. The child's end ends the reading, with what its
// pipes held then, even while a process it left behind still holds them.
Resultado<SaidaFilho> rodar_ate_o_fim(const ComandoFilho& c, std::string_view entrada = {});

class LeitorDoFilho;

// Reads lines from a pipe through a buffer of `tamanho` bytes that grows for a long line and
// shrinks back after it. A line ends at "\n", which is removed with one "\r" before it; a last
// line without "\n" still counts, kept whole (a final "\r" stays). A line of more than `limite`
// bytes (before its "\n") is never handed on, not even in part: a piece of it could end inside a
// UTF-8 sequence, or be a different JSON value. It is read and dropped without being kept, one log
// line says so to `aviso` (the core hands it its log; none: the drop goes unsaid), and the next
// line reads normally. Each byte is looked at once, however long the line.
class LeitorLinhas {
 public:
  explicit LeitorLinhas(int fd, std::size_t tamanho = 8192, std::size_t limite = LIMITE_LINHA,
                        std::function<void(std::string_view)> aviso = {})
      : fd_(fd),
        // A buffer larger than the limit would hold a whole over-long line with its "\n", and
        // hand it on: it never holds more than one byte past the limit.
        tamanho_(std::clamp<std::size_t>(tamanho, 1, std::max(limite, limite + 1))),
        limite_(limite),
        aviso_(std::move(aviso)),
        buffer_(tamanho_) {}
  // The next line; none at end of stream or at a read error (interrupted reads are retried).
  std::optional<std::string> proxima();

 private:
  // The pieces of `proxima`, for LeitorDoFilho, which chooses when to read.
  friend class LeitorDoFilho;
  // The next line among the bytes read so far; none when it needs more bytes, or once the stream
  // has ended (`acabou_`) and nothing is left.
  std::optional<std::string> linha_lida();
  // One read of at most `maximo` (more than 0) bytes, interrupted reads retried: how many came.
  // End of stream and a read error end the stream, an error dropping what was kept.
  std::size_t ler(std::size_t maximo);
  std::string tirar_linha(std::size_t fim, std::size_t pular);
  void encolher();

  int fd_;
  std::size_t tamanho_, limite_;
  std::function<void(std::string_view)> aviso_;
  std::vector<char> buffer_;
  // The unread bytes are [inicio_, fim_); [inicio_, procurado_) holds no "\n".
  std::size_t inicio_ = 0, procurado_ = 0, fim_ = 0;
  bool acabou_ = false;
  bool descartando_ = false;  // inside the rest of a line that was too long
  bool aparar_ = false;       // a long line went out: give the freed memory back
};

// A child's standard output line by line and, beside it, its standard error, read until the
// child has ended: a process it left behind that still holds either pipe never keeps the reading
// going. Once the end shows on `fim` (Filho::vigiar_fim), what the pipes hold then is read, to the
// last line without "\n", and nothing after it: what the leftover writes later is not the child's.
// Each output reads as LeitorLinhas does (`tamanho`, `limite`, `aviso`); each standard error line
// goes to `linha_de_erro` while standard output is read or the end awaited. `erro` may be closed
// (a child whose standard error goes elsewhere); so may `fim`, and then the end of both streams
// stands for the child's. One thread, never waiting on one pipe while the other fills.
class LeitorDoFilho {
 public:
  LeitorDoFilho(Descritor saida, Descritor erro, Descritor fim,
                std::function<void(std::string_view)> linha_de_erro,
                std::function<void(std::string_view)> aviso = {}, std::size_t tamanho = 8192,
                std::size_t limite = LIMITE_LINHA);
  // The next standard output line; none once standard output has ended (its end of stream, a
  // read error, or the child's end and the rest of the pipe read).
  std::optional<std::string> proxima();
  // Closes standard output, unread from here, and copies standard error until the child has
  // ended and what its pipe held then is read. Returns once the child has ended (unreaped).
  void esperar_fim();

 private:
  // One wait on the pipes and the end, and what it finds read.
  void rodada();
  void passar_erros();

  Descritor saida_, erro_, fim_;
  LeitorLinhas leitor_saida_, leitor_erro_;
  std::function<void(std::string_view)> linha_de_erro_;
  bool acabou_ = false;  // the child has ended: only what the pipes held then is left to read
  std::size_t resto_saida_ = 0, resto_erro_ = 0;  // those bytes, once it has ended
};

bool utf8_valido(std::string_view s);
// The executable of this process, or `dado` when the caller names one (the tests do); empty when
// neither is known.
std::filesystem::path executavel_atual(const std::filesystem::path& dado = {});
// A program of the application folder: the one named `nome` beside `executavel`.
std::filesystem::path programa_ao_lado(const std::filesystem::path& executavel,
                                       std::string_view nome);

// Replaces each invalid UTF-8 sequence by U+FFFD.
std::string utf8_com_substituicao(std::string_view s);

// ---- the process's own children as the system sees them, whoever started them: what a
// restart ends and reaps before the new image takes over, and what the new image inherits.
struct FilhoVisto {
  pid_t pid;
  char letra;        // its state as the system shows it: 'Z' for one ended, not yet reaped
  std::string nome;  // the command name, cut by the system to 15 bytes
};

// The children of a process (0: this one) that run or wait to be reaped (read from /proc on
// Linux).
std::vector<FilhoVisto> filhos_do_processo(pid_t pai = 0);

// Reaps every child of the process: gives them `espera` to end by themselves, then kills those
// still running and waits up to `espera` again. Whoever recorded one of them finds it gone.
void colher_filhos(std::chrono::milliseconds espera);

// At start, before any child of ours is started: every child is one an earlier image of this
// process left behind when it restarted in place. A thread of its own reaps each as it ends.
void colher_herdados();

}  // namespace vantora
