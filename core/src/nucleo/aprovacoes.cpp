/*
 * Sends the user's allow-or-deny decision on one pending request to the collector as a single
 * HTTP/1.1 POST over loopback. On a 200 answer it removes that request from the shared state and
 * refreshes the tray. decidir_pedido copies the port and app key under situacao_trava, then
 * connects, sends and receives in that order, bounding every wait with poll. Connecting has its
 * own limit, while sending and receiving share one deadline taken before the socket opens. Every
 * failure comes back as text for the user: a system error with a prefix, the answer's JSON "error"
 * string, or a fixed fallback.
 */
#include "nucleo/aprovacoes.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <optional>

#include "comum/json_externo.hpp"
#include "comum/laco_principal.hpp"
#include "comum/processo.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/coletor.hpp"

namespace vantora {

namespace {

using Relogio = std::chrono::steady_clock;

constexpr const char* NAO_ACEITOU = "O coletor não aceitou.";

// Time left until fim, clamped to [0, teto] so poll never gets a negative (infinite) wait; with 12
// s left and teto 5000 it gives 5000, and a passed deadline gives 0.
int ms_ate(Relogio::time_point fim, std::chrono::milliseconds teto) {
  auto resto = std::chrono::duration_cast<std::chrono::milliseconds>(fim - Relogio::now());
  return static_cast<int>(std::clamp(resto, std::chrono::milliseconds(0), teto).count());
}

// Connects with a bound on the whole attempt; the error is the system's text.
Falha conectar(const Descritor& s, const sockaddr_in& destino, std::chrono::milliseconds limite) {
  int fd = s.fd();
  // Non-blocking mode makes connect return EINPROGRESS instead of blocking, so poll can bound the
  // wait; the saved flags are put back once the connection is made.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  auto fim = Relogio::now() + limite;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&destino), sizeof destino) != 0) {
    if (errno != EINPROGRESS) return texto_erro_sistema(errno);
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      // Writability means the connect has finished, well or badly; EINTR retries with the
      // remaining time, and zero ready descriptors is reported as a timeout.
      int k = ::poll(&p, 1, ms_ate(fim, limite));
      if (k < 0 && errno == EINTR) continue;
      if (k < 0) return texto_erro_sistema(errno);
      if (k == 0) return texto_erro_sistema(ETIMEDOUT);
      break;
    }
    int erro = 0;
    socklen_t n = sizeof erro;
    // POLLOUT alone does not say whether the connect succeeded, so its outcome is read from
    // SO_ERROR.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &erro, &n) != 0) return texto_erro_sistema(errno);
    if (erro != 0) return texto_erro_sistema(erro);
  }
  ::fcntl(fd, F_SETFL, flags);
  return std::nullopt;
}

// Sends everything, each wait bounded; the error is the system's text.
Falha enviar(int fd, std::string_view dados, Relogio::time_point fim,
             std::chrono::milliseconds espera) {
  while (!dados.empty()) {
    pollfd p{fd, POLLOUT, 0};
    // Each wait lasts at most espera and never runs past fim; MSG_DONTWAIT sends a full buffer
    // back to poll instead of blocking, and MSG_NOSIGNAL stops a closed peer from raising SIGPIPE.
    int k = ::poll(&p, 1, ms_ate(fim, espera));
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return texto_erro_sistema(errno);
    if (k == 0) return texto_erro_sistema(ETIMEDOUT);
    ssize_t n = ::send(fd, dados.data(), dados.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return texto_erro_sistema(errno);
    }
    // A partial send keeps the unsent rest for the next round.
    dados.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Drops an incomplete UTF-8 sequence that a size cap cut at the end.
void tirar_sequencia_cortada(std::string& s) {
  if (utf8_valido(s)) return;
  // A UTF-8 sequence is at most 4 bytes, so trimming 1 to 3 bytes covers any cut one; if no trim
  // makes the text valid, it stays as is and receber then rejects it.
  for (std::size_t tira = 1; tira <= 3 && tira <= s.size(); ++tira) {
    if (utf8_valido(std::string_view(s).substr(0, s.size() - tira))) {
      s.erase(s.size() - tira);
      return;
    }
  }
}

// Reads until the peer closes, a read fails or times out, the deadline passes or the cap is
// reached. What was read is the answer; an error simply ends the reading.
std::string receber(int fd, const LimitesDecisao& l, Relogio::time_point fim) {
  std::string r;
  char buf[8192];
  bool cortada = false;
  while (r.size() < l.maximo_resposta) {
    pollfd p{fd, POLLIN, 0};
    int espera = ms_ate(fim, l.receber);
    // A passed deadline ends the reading without calling poll.
    if (espera == 0) break;
    int k = ::poll(&p, 1, espera);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    // Never asks for more than the cap leaves, so r stops exactly at maximo_resposta; with a 65536
    // cap and 60000 bytes read, the next recv asks for at most 5536.
    ssize_t n = ::recv(fd, buf, std::min(sizeof buf, l.maximo_resposta - r.size()), MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    r.append(buf, static_cast<std::size_t>(n));
    // Only a read that reached the cap can have split a character, so only then are trailing bytes
    // trimmed.
    cortada = r.size() >= l.maximo_resposta;
  }
  if (cortada) tirar_sequencia_cortada(r);
  // Invalid UTF-8 anywhere gives an empty answer, which status_200 refuses because it has fewer
  // than two words.
  if (!utf8_valido(r)) return {};
  return r;
}

// The second word of the answer, read as a port-sized decimal number ("+" allowed).
bool status_200(const std::string& resposta) {
  auto ps = palavras(resposta);
  if (ps.size() < 2) return false;
  std::string_view w = ps[1];
  if (!w.empty() && w.front() == '+') w.remove_prefix(1);
  if (w.empty() || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
  // from_chars must consume the whole word, and values above 65535 are refused, so "+200" and
  // "0200" pass while "200x" already failed the digit check.
  if (ec != std::errc() || p != w.data() + w.size() || v > 65535) return false;
  return v == 200;
}

// Takes the body after the first blank line, cut at a second blank line if there is one; with no
// blank line the body stays empty. Returns the body's JSON string "error", or the fixed text.
std::string texto_da_recusa(const std::string& resposta) {
  static constexpr std::string_view SEP = "\r\n\r\n";
  std::string_view corpo;
  if (auto i = resposta.find(SEP); i != std::string::npos) {
    corpo = std::string_view(resposta).substr(i + SEP.size());
    if (auto j = corpo.find(SEP); j != std::string_view::npos) corpo = corpo.substr(0, j);
  }
  auto j = json_externo(corpo);
  if (j && j->is_object()) {
    auto it = j->find("error");
    if (it != j->end() && it->is_string()) return it->get<std::string>();
  }
  return NAO_ACEITOU;
}

}  // namespace

// Uses the default bounds: 3 s to connect, 5 s per wait, 10 s overall and 64 KiB of answer.
Falha decidir_pedido(App& app, const std::string& id, const std::string& decisao) {
  return decidir_pedido(app, id, decisao, LimitesDecisao{});
}

Falha decidir_pedido(App& app, const std::string& id, const std::string& decisao,
                     const LimitesDecisao& limites) {
  // The collector's answer over HTTP.
  guardar_espera("decidir_pedido");
  nlohmann::ordered_json d = nlohmann::ordered_json::object();
  d["decision"] = decisao;
  d["id"] = id;
  std::string corpo = escrever_json(d);

  std::optional<std::uint64_t> porta;
  std::string chave;
  {
    // Port and key are copied under the lock so the network work runs without holding it.
    std::lock_guard t(app.shared.situacao_trava);
    porta = app.shared.situacao.estado.hookPort;
    chave = app.shared.situacao.chave_app;
  }
  if (!porta) return "O coletor não está ligado.";
  // A larger port would be truncated by the uint16_t cast below, so it is refused here.
  if (*porta > 65535) return "porta inválida";
  sockaddr_in destino{};
  destino.sin_family = AF_INET;
  destino.sin_port = htons(static_cast<std::uint16_t>(*porta));
  destino.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  const std::string prefixo = "Não consegui falar com o coletor: ";
  // The overall deadline starts before the socket is created and bounds both the send and the
  // receive.
  auto fim = Relogio::now() + limites.total;
  Descritor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.aberto()) return prefixo + texto_erro_sistema(errno);
  if (auto e = conectar(s, destino, limites.conectar)) return prefixo + *e;

  // With Connection: close the collector ends the stream after answering, which is the end that
  // receber reads up to.
  std::string requisicao = std::string("POST ") + ROTA_DECIDIR +
                           " HTTP/1.1\r\n"
                           "Host: 127.0.0.1\r\n"
                           "Content-Type: application/json\r\n"
                           "X-Vantora-App: " +
                           chave +
                           "\r\n"
                           "Content-Length: " +
                           std::to_string(corpo.size()) +
                           "\r\n"
                           "Connection: close\r\n"
                           "\r\n" +
                           corpo;
  if (auto e = enviar(s.fd(), requisicao, fim, limites.receber)) return e;
  std::string resposta = receber(s.fd(), limites, fim);
  s.fechar();

  // Any status other than 200, including an empty answer, is a refusal.
  if (!status_200(resposta)) return texto_da_recusa(resposta);
  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& pedidos = app.shared.situacao.estado.pedidos;
    // Removes every entry with this id; finding none is not an error.
    std::erase_if(pedidos, [&](const Pedido& p) { return p.id == id; });
  }
  // Called after the state lock is released, because atualizar_bandeja takes that same lock to
  // take its snapshot.
  atualizar_bandeja(app);
  return std::nullopt;
}

}  // namespace vantora
