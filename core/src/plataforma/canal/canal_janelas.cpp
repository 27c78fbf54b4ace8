#include "plataforma/canal/canal_janelas.hpp"

#include "comum/json_externo.hpp"
#include "comum/laco_principal.hpp"
#include "comum/mais_novo.hpp"

#include <glib-unix.h>
#include <malloc.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace vantora::plataforma {

namespace {

// Far more than a peer that keeps up ever leaves waiting. A snapshot merges only into one
// waiting last, so snapshots interleaved with other lines (scripts, answers) take a place each
// and count in full. A sender other than the main loop that finds this much queued waits for
// the writer to make room, which slows a flood down to the peer's pace.
constexpr std::size_t LIMITE_FILA = 16u << 20;
// A peer that takes nothing for this long while anything waits for it stopped reading; one
// that leaves the queue past its bound for this long while the main loop adds more to it
// cannot keep up.
constexpr auto ESPERA_POR_VAGA = std::chrono::seconds(5);
// A line's text lives in a block of its own: the allocator's header and rounding.
constexpr std::size_t SOBRA_DO_BLOCO = 16;
// How often a writer that waits for the peer looks at the queue and at the channel's end.
constexpr int VOLTA_DO_ESCRITOR_MS = 100;
// A dropped queue this large leaves the allocator's heap full of free holes that it would keep.
constexpr std::size_t DEVOLVER_A_PARTIR_DE = 1u << 20;

// Hands the free memory of the heap back to the system after a large queue was dropped, so a
// peer ended behind a flood leaves the process at its usual size.
void devolver_memoria(std::size_t largado) {
#ifdef __GLIBC__
  if (largado >= DEVOLVER_A_PARTIR_DE) malloc_trim(0);
#else
  (void)largado;
#endif
}

}  // namespace

std::optional<JsonCanal> ler_linha_json(std::string_view linha) {
  auto j = json_externo_como<JsonCanal>(linha);
  if (!j || !j->is_object()) return std::nullopt;
  return j;
}

std::optional<std::string> campo_texto(const JsonCanal& j, const char* chave) {
  auto it = j.find(chave);
  if (it == j.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::uint64_t> campo_id(const JsonCanal& j, const char* chave) {
  auto it = j.find(chave);
  if (it == j.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

CanalJanelas::CanalJanelas(int fd, AoReceber ao_receber, AoFim ao_fim)
    : fd_(fd),
      dono_(std::this_thread::get_id()),
      ao_receber_(std::move(ao_receber)),
      ao_fim_(std::move(ao_fim)) {
  fonte_ = g_unix_fd_add_full(G_PRIORITY_DEFAULT, fd_,
                              static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), ao_pronto,
                              this, nullptr);
  escritor_ = std::thread([this] { escrever(); });
}

CanalJanelas::~CanalJanelas() {
  {
    std::lock_guard t(trava_);
    fechado_ = true;
  }
  cv_.notify_all();
  vaga_.notify_all();
  // A writer waiting for a peer that does not read wakes once the socket is shut.
  ::shutdown(fd_, SHUT_RDWR);
  if (escritor_.joinable()) escritor_.join();
  if (fonte_) g_source_remove(fonte_);
  ::close(fd_);
}

bool CanalJanelas::enviar(const JsonCanal& mensagem) {
  return por_na_fila(mensagem, Tipo::comum);
}

bool CanalJanelas::enviar_instantaneo(const JsonCanal& mensagem) {
  return por_na_fila(mensagem, Tipo::instantaneo);
}

bool CanalJanelas::enviar_unico(const JsonCanal& mensagem) {
  return por_na_fila(mensagem, Tipo::unica);
}

std::size_t CanalJanelas::custo(const Linha& l) {
  return sizeof(Linha) + l.texto.capacity() + SOBRA_DO_BLOCO;
}

bool CanalJanelas::por_na_fila(const JsonCanal& mensagem, Tipo tipo) {
  Linha nova{mensagem.dump(-1, ' ', false, JsonCanal::error_handler_t::replace) + "\n", tipo};
  // The peer would take the channel as broken: the caller says so to whoever waits for it.
  if (nova.texto.size() > MAXIMO_LINHA_CANAL) return false;
  // It may wait long: it keeps no more memory than its text needs.
  nova.texto.shrink_to_fit();
  // The main loop never waits: the peer may be waiting on it to read, while only a thread that
  // no loop depends on may be held back until the writer makes room.
  const bool pode_esperar = std::this_thread::get_id() != dono_;
  // Only into the last line waiting, so that merging never changes what the peer ends on.
  auto pode_juntar = [](const Linha& ultima, const Linha& l) {
    if (l.tipo != ultima.tipo) return false;
    return l.tipo == Tipo::instantaneo || (l.tipo == Tipo::unica && l.texto == ultima.texto);
  };
  bool cheia = false;
  {
    std::unique_lock t(trava_);
    if (fechado_) return true;
    const bool junta = !fila_.empty() && pode_juntar(fila_.back(), nova);
    if (pode_esperar && !junta) {
      // Until the writer makes room or the channel ends: the writer ends a peer that takes
      // nothing for a while.
      if (custo_na_fila_ >= LIMITE_FILA) guardar_espera("CanalJanelas::enviar");
      vaga_.wait(t, [&] { return fechado_ || custo_na_fila_ < LIMITE_FILA; });
      if (fechado_) return true;
    }
    const bool passou = custo_na_fila_ >= LIMITE_FILA;
    // The main loop never waits, so its flood would grow this process's memory for as long as
    // it lasts behind a peer that takes a little now and then.
    cheia =
        !junta && passou && std::chrono::steady_clock::now() - passou_do_limite_ >= ESPERA_POR_VAGA;
    if (!cheia) {
      const bool juntou = juntar_no_fim(fila_, std::move(nova), [&](Linha& ultima, Linha& l) {
        if (!pode_juntar(ultima, l)) return false;
        if (l.tipo == Tipo::instantaneo) {
          custo_na_fila_ -= custo(ultima);
          ultima.texto = std::move(l.texto);
          custo_na_fila_ += custo(ultima);
        }
        return true;
      });
      if (!juntou) custo_na_fila_ += custo(fila_.back());
      if (!passou && custo_na_fila_ >= LIMITE_FILA) {
        passou_do_limite_ = std::chrono::steady_clock::now();
      }
    }
  }
  if (cheia) {
    terminar_por_atraso("não acompanha o que recebe");
    return true;
  }
  cv_.notify_all();
  return true;
}

void CanalJanelas::encerrar() {
  if (fonte_) g_source_remove(std::exchange(fonte_, 0));
  fechar_e_largar_fila();
}

void CanalJanelas::fechar_e_largar_fila() {
  std::deque<Linha> largada;
  std::size_t largado = 0;
  {
    std::lock_guard t(trava_);
    fechado_ = true;
    largada.swap(fila_);
    largado = std::exchange(custo_na_fila_, 0);
  }
  cv_.notify_all();
  vaga_.notify_all();
  ::shutdown(fd_, SHUT_RDWR);
  largada.clear();
  devolver_memoria(largado);
}

void CanalJanelas::ler_o_que_chegou() {
  for (int n = 0; fonte_ && ::ioctl(fd_, FIONREAD, &n) == 0 && n > 0;) {
    if (!ler()) return;
  }
}

gboolean CanalJanelas::ao_pronto(gint, GIOCondition, gpointer dados) {
  auto* c = static_cast<CanalJanelas*>(dados);
  if (c->ler()) return G_SOURCE_CONTINUE;
  if (!c->fonte_) return G_SOURCE_REMOVE;  // its owner ended the channel meanwhile
  // The source goes with this return; the end is told once.
  c->fonte_ = 0;
  c->acabar();  // the last use of `c`
  return G_SOURCE_REMOVE;
}

bool CanalJanelas::ler() {
  char buffer[65536];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
  if (n < 0) return errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK;
  if (n == 0) return false;
  std::size_t inicio = lido_.size();
  lido_.append(buffer, static_cast<std::size_t>(n));
  std::size_t de = 0;
  for (std::size_t fim; (fim = lido_.find('\n', inicio)) != std::string::npos;) {
    std::string linha = lido_.substr(de, fim - de);
    de = inicio = fim + 1;
    if (auto j = ler_linha_json(linha)) ao_receber_(*j);
    if (!fonte_) return false;  // the handler ended the channel
  }
  lido_.erase(0, de);
  return fonte_ && lido_.size() <= MAXIMO_LINHA_CANAL;
}

void CanalJanelas::escrever() {
  using relogio = std::chrono::steady_clock;
  // Since when the peer has been late: its last progress, or the time a line came to an empty
  // queue, whichever is later. Sends meanwhile do not move it, so a peer that takes nothing is
  // judged however small the queue and however often lines come.
  auto desde = relogio::now();
  for (;;) {
    std::string linha;
    {
      std::unique_lock t(trava_);
      if (fila_.empty()) {
        cv_.wait(t, [&] { return fechado_ || !fila_.empty(); });
        desde = relogio::now();  // nothing waited for the peer until now
      }
      if (fechado_) return;
      // Out of the queue before it is written: a line being written is never merged into.
      custo_na_fila_ -= custo(fila_.front());
      linha = std::move(fila_.front().texto);
      fila_.pop_front();
    }
    vaga_.notify_all();
    std::size_t feito = 0;
    while (feito < linha.size()) {
      ssize_t n =
          ::send(fd_, linha.data() + feito, linha.size() - feito, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        feito += static_cast<std::size_t>(n);
        desde = relogio::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        // The peer is gone: nobody may go on waiting for room it will never make.
        fechar_e_largar_fila();
        return;
      }
      // The peer's side is full: wait for it, looking at the channel now and then, so that a
      // peer that stopped reading is judged by the clock and not by a sender held up.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, VOLTA_DO_ESCRITOR_MS) < 0 && errno != EINTR) {
        fechar_e_largar_fila();
        return;
      }
      {
        std::lock_guard t(trava_);
        if (fechado_) return;
      }
      if (relogio::now() - desde >= ESPERA_POR_VAGA) {
        terminar_por_atraso("parou de ler");
        return;
      }
    }
  }
}

void CanalJanelas::terminar_por_atraso(const char* motivo) {
  std::fprintf(stderr, "%s: o outro lado do canal das janelas %s; canal encerrado\n",
               program_invocation_short_name, motivo);
  // The reader sees the end on the main loop and tells it there.
  fechar_e_largar_fila();
}

void CanalJanelas::acabar() {
  // Moved out first: the callback may drop the channel.
  auto ao_fim = std::move(ao_fim_);
  ao_fim_ = nullptr;
  if (ao_fim) ao_fim();
}

}  // namespace vantora::plataforma
