#pragma once
// The channel between the application and its windows process: JSON lines over a connected
// socket. Each side reads on its main loop and writes from a thread of its own, so that neither
// can block the other when both write at once. Every line read is outside input: it is parsed
// with a nesting limit and a size limit, and a line that is not a JSON object is dropped.
//
// The send queue is bounded, and who waits for room depends on the thread that sends:
// - the thread that created the channel (the main loop's, where its callbacks run) never waits:
//   its message is queued even past the bound, since the peer may be waiting on that very loop
//   to read what it sends;
// - any other thread waits while the queue is past the bound, so a flood from it goes at the
//   peer's pace.
// The writer thread judges the peer: with the queue past the bound and nothing taken by the
// peer for 5 s, the channel ends as if the peer had gone (the queue is dropped, the waiting
// senders wake, and `ao_fim` runs on the main loop). A peer that reads slowly but steadily is
// never ended. A failed write ends the channel the same way, at once.
//
// A snapshot (a message sent with `enviar_substituivel`) is state, not a log: while it still
// waits at the end of the queue a newer one takes its place, so a flood of them costs one line.
// A snapshot with any other message queued after it is never replaced, so no message overtakes
// a snapshot that was sent before it.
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
#include <unordered_set>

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
  bool enviar_substituivel(const JsonCanal& mensagem);
  // Queues a request whose repeat changes nothing (run this script, show that window): while
  // an identical one still waits in the queue, it is not queued again.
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
  // The writer's end of the channel: the queue goes, the senders wake, the reader sees the end.
  void terminar_pelo_escritor(bool parou_de_ler);
  // Ends the channel (any thread): nothing more is queued or written, and every sender that
  // waits for room wakes; the socket is shut both ways.
  void fechar_e_largar_fila();
  enum class Tipo { comum, substituivel, unica };
  bool por_na_fila(const JsonCanal& mensagem, Tipo tipo);

  struct Linha {
    std::string texto;
    Tipo tipo;
  };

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
  // The texts of the waiting lines sent with `enviar_unico`, pointing into `fila_`: a deque
  // never moves its elements, and such a line's text is not changed while it waits.
  std::unordered_set<std::string_view> unicas_;
  std::size_t bytes_na_fila_ = 0;
  // When the queue last went past its bound: the peer's 5 s count from then at the earliest.
  std::chrono::steady_clock::time_point cheia_desde_;
  bool fechado_ = false;

  // The writer thread: started by the constructor, joined by the destructor.
  std::thread escritor_;
};

}  // namespace vantora::plataforma
