#include "plataforma/gtk/canal/canal_janelas.hpp"

#include "comum/json_externo.hpp"

#include <glib-unix.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <utility>

namespace vantora::plataforma {

namespace {

// Far more than a peer that keeps up ever leaves waiting (snapshots take one place at most).
// A sender that finds this much queued waits for the writer to make room, which slows a flood
// down to the peer's pace.
constexpr std::size_t LIMITE_FILA = 16u << 20;
// A full queue that the peer has not drained for this long belongs to a peer that stopped
// reading.
constexpr auto ESPERA_POR_VAGA = std::chrono::seconds(5);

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
    : fd_(fd), ao_receber_(std::move(ao_receber)), ao_fim_(std::move(ao_fim)) {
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
  // A write blocked on a peer that does not read returns once the socket is shut.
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
  bool parou_de_ler = false;
  {
    std::unique_lock t(trava_);
    if (fechado_) return true;
    if (tipo == Tipo::unica && unicas_.count(texto)) return true;
    if (tipo == Tipo::substituivel && !fila_.empty() && fila_.back().tipo == Tipo::substituivel) {
      bytes_na_fila_ -= fila_.back().texto.size();
      bytes_na_fila_ += texto.size();
      fila_.back().texto = std::move(texto);
      return true;
    }
    // Other senders may take the room first: only a writer that took nothing for the whole
    // wait means the peer stopped reading.
    bool vaga;
    std::uint64_t antes;
    do {
      antes = linhas_escritas_;
      vaga = vaga_.wait_for(t, ESPERA_POR_VAGA,
                            [&] { return fechado_ || bytes_na_fila_ < LIMITE_FILA; });
    } while (!vaga && linhas_escritas_ != antes);
    if (fechado_) return true;
    if (!vaga) {
      // Memory would grow without end: the channel ends as if the peer had gone.
      parou_de_ler = true;
      fechado_ = true;
      fila_.clear();
      unicas_.clear();
      bytes_na_fila_ = 0;
    } else {
      bytes_na_fila_ += texto.size();
      fila_.push_back({std::move(texto), tipo});
      if (tipo == Tipo::unica) unicas_.insert(fila_.back().texto);
    }
  }
  cv_.notify_all();
  if (parou_de_ler) {
    vaga_.notify_all();
    std::fprintf(stderr, "%s: o outro lado do canal das janelas parou de ler; canal encerrado\n",
                 program_invocation_short_name);
    // The reader sees the end on the main loop and tells it there.
    ::shutdown(fd_, SHUT_RDWR);
  }
  return true;
}

void CanalJanelas::encerrar() {
  if (fonte_) g_source_remove(std::exchange(fonte_, 0));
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
  for (;;) {
    std::string linha;
    {
      std::unique_lock t(trava_);
      cv_.wait(t, [&] { return fechado_ || !fila_.empty(); });
      if (fila_.empty()) return;
      // Out of the queue before it is written: a line being written is never replaced.
      if (fila_.front().tipo == Tipo::unica) unicas_.erase(fila_.front().texto);
      linha = std::move(fila_.front().texto);
      fila_.pop_front();
      bytes_na_fila_ -= linha.size();
      ++linhas_escritas_;
    }
    vaga_.notify_all();
    std::size_t feito = 0;
    while (feito < linha.size()) {
      ssize_t n = ::send(fd_, linha.data() + feito, linha.size() - feito, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the peer is gone: the reader tells the end
      feito += static_cast<std::size_t>(n);
    }
  }
}

void CanalJanelas::acabar() {
  // Moved out first: the callback may drop the channel.
  auto ao_fim = std::move(ao_fim_);
  ao_fim_ = nullptr;
  if (ao_fim) ao_fim();
}

}  // namespace vantora::plataforma
