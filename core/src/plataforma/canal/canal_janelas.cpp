#include "plataforma/canal/canal_janelas.hpp"

#include "comum/json_externo.hpp"

#include <glib-unix.h>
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

// Far more than a peer that keeps up ever leaves waiting (snapshots take one place at most).
// A sender other than the main loop that finds this much queued waits for the writer to make
// room, which slows a flood down to the peer's pace.
constexpr std::size_t LIMITE_FILA = 16u << 20;
// A queue past its bound that the peer has taken nothing from for this long belongs to a peer
// that stopped reading.
constexpr auto ESPERA_POR_VAGA = std::chrono::seconds(5);
// How often a writer that waits for the peer looks at the queue and at the channel's end.
constexpr int VOLTA_DO_ESCRITOR_MS = 100;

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

bool CanalJanelas::enviar_substituivel(const JsonCanal& mensagem) {
  return por_na_fila(mensagem, Tipo::substituivel);
}

bool CanalJanelas::enviar_unico(const JsonCanal& mensagem) {
  return por_na_fila(mensagem, Tipo::unica);
}

bool CanalJanelas::por_na_fila(const JsonCanal& mensagem, Tipo tipo) {
  std::string texto = mensagem.dump(-1, ' ', false, JsonCanal::error_handler_t::replace) + "\n";
  // The peer would take the channel as broken: the caller says so to whoever waits for it.
  if (texto.size() > MAXIMO_LINHA_CANAL) return false;
  // The main loop never waits: the peer may be waiting on it to read, while only a thread that
  // no loop depends on may be held back until the writer makes room.
  const bool pode_esperar = std::this_thread::get_id() != dono_;
  {
    std::unique_lock t(trava_);
    if (fechado_) return true;
    if (tipo == Tipo::unica && unicas_.count(texto)) return true;
    auto substitui = [&] {
      return tipo == Tipo::substituivel && !fila_.empty() &&
             fila_.back().tipo == Tipo::substituivel;
    };
    if (pode_esperar && !substitui()) {
      // Until the writer makes room or the channel ends: the writer ends a peer that takes
      // nothing for a while.
      vaga_.wait(t, [&] { return fechado_ || bytes_na_fila_ < LIMITE_FILA; });
      if (fechado_) return true;
      if (tipo == Tipo::unica && unicas_.count(texto)) return true;
    }
    const bool cheia = bytes_na_fila_ >= LIMITE_FILA;
    if (substitui()) {
      bytes_na_fila_ -= fila_.back().texto.size();
      bytes_na_fila_ += texto.size();
      fila_.back().texto = std::move(texto);
    } else {
      bytes_na_fila_ += texto.size();
      fila_.push_back({std::move(texto), tipo});
      if (tipo == Tipo::unica) unicas_.insert(fila_.back().texto);
    }
    if (!cheia && bytes_na_fila_ >= LIMITE_FILA) cheia_desde_ = std::chrono::steady_clock::now();
  }
  cv_.notify_all();
  return true;
}

void CanalJanelas::encerrar() {
  if (fonte_) g_source_remove(std::exchange(fonte_, 0));
  fechar_e_largar_fila();
}

void CanalJanelas::fechar_e_largar_fila() {
  {
    std::lock_guard t(trava_);
    fechado_ = true;
    fila_.clear();
    unicas_.clear();
    bytes_na_fila_ = 0;
  }
  cv_.notify_all();
  vaga_.notify_all();
  ::shutdown(fd_, SHUT_RDWR);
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
  auto ultimo_avanco = relogio::now();  // the last time the peer took any of our bytes
  for (;;) {
    std::string linha;
    {
      std::unique_lock t(trava_);
      cv_.wait(t, [&] { return fechado_ || !fila_.empty(); });
      if (fechado_) return;
      // Out of the queue before it is written: a line being written is never replaced.
      if (fila_.front().tipo == Tipo::unica) unicas_.erase(fila_.front().texto);
      linha = std::move(fila_.front().texto);
      fila_.pop_front();
      bytes_na_fila_ -= linha.size();
    }
    vaga_.notify_all();
    std::size_t feito = 0;
    while (feito < linha.size()) {
      ssize_t n =
          ::send(fd_, linha.data() + feito, linha.size() - feito, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        feito += static_cast<std::size_t>(n);
        ultimo_avanco = relogio::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
        // The peer is gone: nobody may go on waiting for room it will never make.
        terminar_pelo_escritor(false);
        return;
      }
      // The peer's side is full: wait for it, looking at the channel now and then, so that a
      // peer that stopped reading is judged by the clock and not by a sender held up.
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, VOLTA_DO_ESCRITOR_MS) < 0 && errno != EINTR) {
        terminar_pelo_escritor(false);
        return;
      }
      bool parou_de_ler;
      {
        std::lock_guard t(trava_);
        if (fechado_) return;
        parou_de_ler = bytes_na_fila_ >= LIMITE_FILA &&
                       relogio::now() - std::max(ultimo_avanco, cheia_desde_) >= ESPERA_POR_VAGA;
      }
      if (parou_de_ler) {
        // Memory would grow without end: the channel ends as if the peer had gone.
        terminar_pelo_escritor(true);
        return;
      }
    }
  }
}

void CanalJanelas::terminar_pelo_escritor(bool parou_de_ler) {
  if (parou_de_ler) {
    std::fprintf(stderr, "%s: o outro lado do canal das janelas parou de ler; canal encerrado\n",
                 program_invocation_short_name);
  }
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
