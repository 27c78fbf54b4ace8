#pragma once
// The channel between the application and its windows process: JSON lines over a connected
// socket. Each side reads on its main loop and writes from a thread of its own, so that neither
// can block the other when both write at once. Every line read is outside input: it is parsed
// with a nesting limit and a size limit, and a line that is not a JSON object is dropped.
//
// The send queue is a road between the processes, bounded by its design:
// - it counts what each line really costs in memory (its text and its place in the queue);
// - a thread other than the one that created the channel waits while the queue is past its
//   bound, so a flood from it goes at the peer's pace;
// - the thread that created the channel (the main loop's, where its callbacks run) never waits,
//   since the peer may be waiting on that very loop to read what it sends: its line is queued
//   past the bound, but a peer that leaves the queue past it for 5 s while the main loop adds
//   more cannot keep up, and is ended;
// - the peer is judged by time: one that takes nothing for 5 s while anything waits for it is
//   ended, whatever the queue holds. The 5 s count from its last progress, or from when a line
//   came to an empty queue, whichever is later. A peer that reads slowly but steadily is never
//   ended. A failed write ends the channel the same way, at once.
// Ending it is as if the peer had gone: the queue is dropped, the waiting senders wake, and
// `ao_fim` runs on the main loop.
//
// Merging never changes what the peer ends on: a new line merges only into the last line
// waiting (`juntar_no_fim`), never into one with anything behind it. A snapshot (sent with
// `enviar_instantaneo`) is state, not a log: it takes the place of a snapshot waiting last, so
// a flood of them costs one line. A request whose repeat changes nothing (`enviar_unico`) is
// dropped when an identical one waits last: A, A goes as A, while A, B, A goes as A, B, A.
#include <glib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

namespace vantora::plataforma {

using JsonCanal = nlohmann::ordered_json;

// The version of the messages; both executables of one application folder carry the same.
// 2: an answer's value travels as JSON text, so that a value as deep as any reader keeps fits.
inline constexpr int VERSAO_CANAL_JANELAS = 2;
// The windows process finds its end of the channel at this descriptor.
inline constexpr int FD_CANAL_JANELAS = 3;

// A line longer than this is not one of ours: the reader takes the channel as broken.
inline constexpr std::size_t MAXIMO_LINHA_CANAL = 64u << 20;

// A JSON object nested no deeper than every outside JSON may be; none for anything else (never
// throws).
std::optional<JsonCanal> ler_linha_json(std::string_view linha);

// The field as a text or as an id; none when it is missing or of another type.
std::optional<std::string> campo_texto(const JsonCanal& j, const char* chave);
std::optional<std::uint64_t> campo_id(const JsonCanal& j, const char* chave = "id");

class CanalJanelas {
 public:
  using AoReceber = std::function<void(const JsonCanal&)>;
  using AoFim = std::function<void()>;

  // Takes the descriptor. The callbacks run on the main thread (the default main context):
  // `ao_receber` for each message (it must not drop the channel), and `ao_fim` once, when the
  // peer closed or the stream broke (it may drop the channel).
  CanalJanelas(int fd, AoReceber ao_receber, AoFim ao_fim);
  CanalJanelas(const CanalJanelas&) = delete;
  CanalJanelas& operator=(const CanalJanelas&) = delete;
  ~CanalJanelas();

  // Queues one message (any thread); false, with nothing queued, when its line is longer than
  // the peer reads. Dropped (and true) once the channel has ended. With the queue full, a
  // thread other than the creating one waits for room, or for the end of the channel.
  bool enviar(const JsonCanal& mensagem);
  // Queues a snapshot (any thread): it replaces an older snapshot still waiting at the end of
  // the queue.
  bool enviar_instantaneo(const JsonCanal& mensagem);
  // Queues a request whose repeat changes nothing (run this script, show that window): while
  // an identical one waits last in the queue, it is not queued again.
  bool enviar_unico(const JsonCanal& mensagem);
  // Stops reading and closes both directions (main thread); the peer sees the end.
  void encerrar();
  // Hands on every whole line the peer already sent, without waiting for the main loop (main
  // thread): what a peer wrote before it ended is read before its end is acted on. The end of
  // the stream, when reached, is still told by the main loop.
  void ler_o_que_chegou();

 private:
  static gboolean ao_pronto(gint fd, GIOCondition condicao, gpointer dados);
  bool ler();
  void escrever();
  void acabar();
  // Ends the channel for a peer that stopped reading or cannot keep up (any thread).
  void terminar_por_atraso(const char* motivo);
  // Ends the channel (any thread): nothing more is queued or written, and every sender that
  // waits for room wakes; the socket is shut both ways.
  void fechar_e_largar_fila();
  enum class Tipo { comum, instantaneo, unica };
  bool por_na_fila(const JsonCanal& mensagem, Tipo tipo);

  struct Linha {
    std::string texto;
    Tipo tipo;
  };
  // What a waiting line takes from memory.
  static std::size_t custo(const Linha& l);

  // Set at construction, read by every thread.
  const int fd_;
  const std::thread::id dono_;  // the creating thread: it never waits for room

  // Main thread only: the reading side and the end callback.
  AoReceber ao_receber_;
  AoFim ao_fim_;
  guint fonte_ = 0;  // the read watch on the main loop, while the channel lives
  std::string lido_;

  // Shared by the senders (any thread) and the writer thread, under `trava_`.
  std::mutex trava_;
  std::condition_variable cv_;    // the writer waits for lines
  std::condition_variable vaga_;  // senders wait for room
  std::deque<Linha> fila_;
  std::size_t custo_na_fila_ = 0;  // the sum of `custo` over `fila_`
  // When the queue last went past its bound (meaningful while it is).
  std::chrono::steady_clock::time_point passou_do_limite_;
  bool fechado_ = false;

  // The writer thread: started by the constructor, joined by the destructor.
  std::thread escritor_;
};

}  // namespace vantora::plataforma
