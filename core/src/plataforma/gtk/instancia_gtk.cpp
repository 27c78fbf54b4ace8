// The single running instance.
//
// The running instance holds an flock on "<base>.lock" for its whole life and listens on
// "<base>.sock". A launch that cannot take the lock connects, checks that the listener is the
// same user, sends one JSON line with its arguments and working folder, waits for "ok" and
// ends with 0. The lock (not the socket file) decides who runs, so a socket left behind by a
// crash never blocks a start, and two launches at the same moment cannot both run.
#include "plataforma/gtk/instancia_gtk.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include <nlohmann/json.hpp>

#include "comum/invariante.hpp"
#include "comum/json_externo.hpp"
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t LIMITE_ENTREGA = 64 * 1024;
constexpr std::size_t MAXIMO_CONEXOES = 256;
constexpr auto PRAZO_CONEXAO = std::chrono::seconds(2);
constexpr const char* RECIBO = "ok\n";
constexpr auto PAUSA_APOS_ERRO = std::chrono::milliseconds(100);

std::string erro_sistema(const std::string& o_que, int erro) {
  return o_que + ": " + texto_erro_sistema(erro);
}

// A folder that only this user can enter: a real folder (not a link), ours, no group or other
// permission.
bool so_nossa(const fs::path& pasta) {
  struct stat st {};
  if (::lstat(pasta.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

void com_prazo(int fd, std::chrono::milliseconds prazo) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(prazo.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((prazo.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool mesmo_usuario(int fd) {
  ucred cred{};
  socklen_t n = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0 || n != sizeof cred) return false;
  return cred.uid == ::getuid();
}

std::optional<Lancamento> ler_lancamento(const std::string& linha) {
  auto lida = json_externo(linha);
  if (!lida || !lida->is_object()) return std::nullopt;
  const auto& j = *lida;
  auto a = j.find("argumentos");
  auto p = j.find("pasta");
  if (a == j.end() || !a->is_array() || p == j.end() || !p->is_string()) return std::nullopt;
  Lancamento e;
  for (auto& x : *a) {
    if (!x.is_string()) return std::nullopt;
    e.argumentos.push_back(x.get<std::string>());
  }
  e.pasta = p->get<std::string>();
  return e;
}

Resultado<sockaddr_un> endereco(const fs::path& caminho) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  const std::string& c = caminho.native();
  if (c.size() >= sizeof sa.sun_path) {
    return Resultado<sockaddr_un>::erro("caminho longo demais para um socket: " + c);
  }
  std::memcpy(sa.sun_path, c.data(), c.size());
  return sa;
}

}  // namespace

Resultado<fs::path> pasta_de_execucao() {
  const auto uid = std::to_string(::getuid());
  fs::path sessao = fs::path("/run/user") / uid;
  if (so_nossa(sessao)) return sessao;
  fs::path propria = fs::path("/tmp") / ("vantora-" + uid);
  if (::mkdir(propria.c_str(), 0700) != 0 && errno != EEXIST) {
    return Resultado<fs::path>::erro(erro_sistema("não consegui criar " + propria.string(), errno));
  }
  if (!so_nossa(propria)) {
    return Resultado<fs::path>::erro("a pasta " + propria.string() + " não é só deste usuário");
  }
  return propria;
}

std::string nome_da_instancia(const std::string& home) {
  if (sodium_init() < 0) invariante_quebrada("libsodium");
  unsigned char h[crypto_generichash_BYTES_MIN];
  crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(home.data()), home.size(),
                     nullptr, 0);
  static const char* hex = "0123456789abcdef";
  std::string nome = "vantora-";
  for (std::size_t i = 0; i < 8; ++i) {
    nome += hex[h[i] >> 4];
    nome += hex[h[i] & 15];
  }
  return nome;
}

ParteInstancia::ParteInstancia(fs::path base) : base_(std::move(base)) {}

ParteInstancia::~ParteInstancia() {
  // A listening socket shut down wakes the poll() that the thread waits in.
  parar_ = true;
  if (escuta_.aberto()) ::shutdown(escuta_.fd(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

void ApagaParte::operator()(ParteInstancia* p) const {
  std::default_delete<ParteInstancia>()(p);
}

Resultado<bool> ParteInstancia::tomar(std::function<void(Lancamento)> ao_receber) {
  fs::path trava = base_.string() + ".lock";
  Descritor fd(::open(trava.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.aberto()) {
    return Resultado<bool>::erro(erro_sistema("não consegui abrir " + trava.string(), errno));
  }
  while (::flock(fd.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return Resultado<bool>::erro(erro_sistema("não consegui travar " + trava.string(), errno));
  }
  trava_ = std::move(fd);

  fs::path socket = base_.string() + ".sock";
  auto sa = endereco(socket);
  if (!sa) return Resultado<bool>::erro(sa.erro());
  // Whatever is there was left by an instance that ended: we hold the lock now.
  ::unlink(socket.c_str());
  Descritor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.aberto()) return Resultado<bool>::erro(erro_sistema("socket", errno));
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&sa.valor()), sizeof(sockaddr_un)) != 0) {
    return Resultado<bool>::erro(erro_sistema("não consegui escutar em " + socket.string(), errno));
  }
  ::chmod(socket.c_str(), 0600);
  if (::listen(s.fd(), 64) != 0) return Resultado<bool>::erro(erro_sistema("listen", errno));
  // The listening thread waits in poll and never in accept.
  ::fcntl(s.fd(), F_SETFL, ::fcntl(s.fd(), F_GETFL) | O_NONBLOCK);
  escuta_ = std::move(s);
  ao_receber_ = std::move(ao_receber);
  thread_ = std::thread([this] { escutar(); });
  return true;
}

namespace {

// One launch talking to the listener: what it sent so far and until when it may take.
struct ConexaoLancamento {
  Descritor fd;
  std::string texto;
  std::chrono::steady_clock::time_point prazo;
};

// Reads what the connection has for us without waiting. Done (the connection may go) once the
// line came (then answered and handed over), the peer closed, the cap was passed or reading
// failed.
bool servir(ConexaoLancamento& c, const std::function<void(Lancamento)>& ao_receber) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd.fd(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
    if (n == 0) return true;
    c.texto.append(buf, static_cast<std::size_t>(n));
    if (auto fim = c.texto.find('\n'); fim != std::string::npos) {
      auto e = ler_lancamento(c.texto.substr(0, fim));
      if (!e) return true;
      (void)::send(c.fd.fd(), RECIBO, std::strlen(RECIBO), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (ao_receber) ao_receber(std::move(*e));
      return true;
    }
    if (c.texto.size() >= LIMITE_ENTREGA) return true;
  }
}

// Frees at least one connection's descriptor if it can: every connection is served with what
// it has sent so far, and when none of them is done, the oldest that has sent nothing at all is
// dropped. A connection whose line came is always answered, never dropped; one that is mid-line
// is kept until its deadline. false when nothing could be freed.
bool abrir_vaga(std::vector<ConexaoLancamento>& conexoes,
                const std::function<void(Lancamento)>& ao_receber) {
  const auto antes = conexoes.size();
  std::erase_if(conexoes, [&](ConexaoLancamento& c) { return servir(c, ao_receber); });
  if (conexoes.size() < antes) return true;
  auto calada = std::ranges::find_if(conexoes, [](const auto& c) { return c.texto.empty(); });
  if (calada == conexoes.end()) return false;
  conexoes.erase(calada);
  return true;
}

}  // namespace

void ParteInstancia::escutar() {
  // Every connection is served as its bytes come, side by side, so that one that says nothing
  // (or many) never holds up the next launch; each gets a few seconds at most.
  using Relogio = std::chrono::steady_clock;
  std::vector<ConexaoLancamento> conexoes;
  std::vector<pollfd> p;
  for (;;) {
    auto agora = Relogio::now();
    std::erase_if(conexoes, [&](const ConexaoLancamento& c) { return c.prazo <= agora; });
    p.assign(1, pollfd{escuta_.fd(), POLLIN, 0});
    int espera = -1;
    for (const auto& c : conexoes) {
      p.push_back({c.fd.fd(), POLLIN, 0});
      auto ms = std::chrono::ceil<std::chrono::milliseconds>(c.prazo - agora).count();
      espera = espera < 0 ? static_cast<int>(ms) : std::min(espera, static_cast<int>(ms));
    }
    if (::poll(p.data(), p.size(), espera) < 0) {
      if (errno == EINTR) continue;
      if (parar_) return;
      // Short of memory: later launches still need someone to hand over to.
      std::this_thread::sleep_for(PAUSA_APOS_ERRO);
      continue;
    }
    for (std::size_t i = conexoes.size(); i-- > 0;) {
      if (p[i + 1].revents != 0 && servir(conexoes[i], ao_receber_)) {
        conexoes.erase(conexoes.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    if (p[0].revents == 0) continue;
    for (;;) {
      int c = ::accept4(escuta_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Shut down at the end of the instance: the socket hangs up and accepts no more.
        if (parar_) return;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // Out of descriptors while connections are open: those whose line is already here are
        // read and answered first (poll has not reported them yet), which frees their
        // descriptors; failing that the oldest that has sent nothing gives way, so that idle
        // connections can never starve a launch of a descriptor.
        if ((errno == EMFILE || errno == ENFILE) && abrir_vaga(conexoes, ao_receber_)) continue;
        // Out of descriptors or memory for a moment (EMFILE, ENFILE, ENOBUFS, ENOMEM...): the
        // waiting launch stays queued, and is taken once there is room again. The pause keeps
        // poll, which reports it ready all along, from spinning.
        std::this_thread::sleep_for(PAUSA_APOS_ERRO);
        break;
      }
      Descritor con(c);
      // The folder is the user's alone; the check still keeps any other user's process out.
      if (!mesmo_usuario(con.fd())) continue;
      // Too many wait at once: room is made as when descriptors run out, and when every one is
      // still mid-line the oldest gives way all the same.
      if (conexoes.size() >= MAXIMO_CONEXOES && !abrir_vaga(conexoes, ao_receber_)) {
        conexoes.erase(conexoes.begin());
      }
      conexoes.push_back({std::move(con), {}, Relogio::now() + PRAZO_CONEXAO});
    }
  }
}

Falha ParteInstancia::entregar(const Lancamento& e, bool* ninguem_escuta) {
  // Up to a few seconds for the running instance's receipt.
  guardar_espera("ParteInstancia::entregar");
  fs::path socket = base_.string() + ".sock";
  auto sa = endereco(socket);
  if (!sa) return sa.erro();
  // The running instance may hold the lock and not listen yet (it is starting too).
  auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  Descritor s;
  for (;;) {
    s = Descritor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.aberto()) return erro_sistema("socket", errno);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&sa.valor()), sizeof(sockaddr_un)) ==
        0) {
      break;
    }
    int erro = errno;
    bool esperar = erro == ENOENT || erro == ECONNREFUSED || erro == EAGAIN || erro == EINTR;
    if (!esperar || std::chrono::steady_clock::now() > prazo) {
      if (ninguem_escuta) *ninguem_escuta = esperar;
      return erro_sistema("não consegui falar com o app já aberto", erro);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!mesmo_usuario(s.fd())) return std::string("o app já aberto é de outro usuário");
  com_prazo(s.fd(), std::chrono::seconds(5));
  nlohmann::json j = {{"argumentos", e.argumentos}, {"pasta", e.pasta}};
  std::string linha = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (auto f = escrever_tudo(s.fd(), linha)) return "não consegui falar com o app já aberto: " + *f;
  ::shutdown(s.fd(), SHUT_WR);
  if (ler_ate(s.fd(), '\n', 64) != RECIBO) return std::string("o app já aberto não respondeu");
  return std::nullopt;
}

void ParteInstancia::remover_socket() {
  if (escuta_.aberto()) ::unlink((base_.string() + ".sock").c_str());
}

void PlataformaGtk::tomar_instancia() {
  auto pasta = pasta_de_execucao();
  if (!pasta) {
    // Running twice is better than not running at all.
    std::fprintf(stderr, "vantora: sem a garantia de uma só instância: %s\n", pasta.erro().c_str());
    return;
  }
  auto base = pasta.valor() / nome_da_instancia(opcoes_.home.string());
  std::error_code ec;
  Lancamento entrega{argumentos_, fs::current_path(ec).string()};
  auto ao_receber = [this](Lancamento e) {
    no_principal([this, e = std::move(e)] {
      if (manipuladores_.aberto_de_novo) manipuladores_.aberto_de_novo(e.argumentos, e.pasta);
    });
  };
  Falha falha;
  // The running instance may be ending while we start: when nobody listens behind the lock,
  // we try the lock again rather than give up.
  for (int tentativa = 0; tentativa < 3; ++tentativa) {
    instancia_.reset(std::make_unique<ParteInstancia>(base).release());
    auto tomada = instancia_->tomar(ao_receber);
    if (!tomada) {
      std::fprintf(stderr, "vantora: sem a garantia de uma só instância: %s\n",
                   tomada.erro().c_str());
      instancia_.reset();
      return;
    }
    if (tomada.valor()) {
      ao_terminar([this] { instancia_->remover_socket(); });
      return;
    }
    bool ninguem_escuta = false;
    // This launch ends once the running instance has its receipt: no loop of it waits here.
    laco_.reset();
    falha = instancia_->entregar(entrega, &ninguem_escuta);
    laco_.emplace();
    if (!falha || !ninguem_escuta) break;
  }
  if (falha) std::fprintf(stderr, "vantora: %s\n", falha->c_str());
  std::fflush(nullptr);
  std::_Exit(falha ? 1 : 0);
}

}  // namespace vantora::plataforma
