// The single running instance.
//
// The running instance holds an flock on "<base>.lock" for its whole life and listens on
// "<base>.sock". A launch that cannot take the lock connects, checks that the listener is the
// same user, sends one JSON line with its arguments and working folder, waits for "ok" and
// ends with 0. The lock (not the socket file) decides who runs, so a socket left behind by a
// crash never blocks a start, and two launches at the same moment cannot both run.
//
// Cleaners empty runtime folders, and the one under /tmp is emptied by the system after days:
// once the lock file is gone, the next launch would make a new one and lock it. So the running
// instance also listens on an abstract socket (no file; it goes when the process does), named
// after the base: a launch that took the lock but finds that name held by a process of the same
// user hands over to it. The lock still decides when another user's process holds the name, so
// nobody else can keep the application from starting.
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
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string_view>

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

// The first `bytes` bytes (at most 16) of a hash of `texto`, in hexadecimal.
std::string hash_hex(std::string_view texto, std::size_t bytes) {
  if (sodium_init() < 0) invariante_quebrada("libsodium");
  std::array<unsigned char, crypto_generichash_BYTES_MIN> h{};
  crypto_generichash(h.data(), h.size(), reinterpret_cast<const unsigned char*>(texto.data()),
                     texto.size(), nullptr, 0);
  static const char* hex = "0123456789abcdef";
  std::string r;
  for (std::size_t i = 0; i < std::min(bytes, h.size()); ++i) {
    r += hex[h[i] >> 4];
    r += hex[h[i] & 15];
  }
  return r;
}

// A socket's address and the length that goes with it (an abstract name is counted, not ended
// by a zero).
struct Endereco {
  sockaddr_un sa{};
  socklen_t tamanho = 0;
  const sockaddr* ptr() const { return reinterpret_cast<const sockaddr*>(&sa); }
};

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

Resultado<Endereco> endereco(const fs::path& caminho) {
  Endereco e;
  e.sa.sun_family = AF_UNIX;
  const std::string& c = caminho.native();
  if (c.size() >= sizeof e.sa.sun_path) {
    return Resultado<Endereco>::erro("caminho longo demais para um socket: " + c);
  }
  std::memcpy(e.sa.sun_path, c.data(), c.size());
  e.tamanho = sizeof(sockaddr_un);
  return e;
}

Endereco endereco_abstrato(const fs::path& base) {
  const std::string nome = nome_abstrato(base);
  Endereco e;
  e.sa.sun_family = AF_UNIX;
  // sun_path[0] stays 0: the name lives in the abstract namespace, never in a folder.
  std::memcpy(e.sa.sun_path + 1, nome.data(), nome.size());
  e.tamanho = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nome.size());
  return e;
}

// A connected socket, or a closed one with errno set.
Descritor conectar(const Endereco& e) {
  Descritor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.aberto()) return s;
  if (::connect(s.fd(), e.ptr(), e.tamanho) != 0) {
    int erro = errno;
    s.fechar();
    errno = erro;
  }
  return s;
}

// A listening socket at `e`, not blocking (the listening thread waits in poll, never in accept);
// closed with errno set when it could not be made.
Descritor escutar_em(const Endereco& e) {
  Descritor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.aberto()) return s;
  if (::bind(s.fd(), e.ptr(), e.tamanho) != 0 || ::listen(s.fd(), 64) != 0) {
    int erro = errno;
    s.fechar();
    errno = erro;
  }
  return s;
}

}  // namespace

Falha criar_pasta_so_nossa(const fs::path& pasta) {
  if (::mkdir(pasta.c_str(), 0700) != 0 && errno != EEXIST) {
    return erro_sistema("não consegui criar " + pasta.string(), errno);
  }
  if (!so_nossa(pasta)) return "a pasta " + pasta.string() + " não é só deste usuário";
  return std::nullopt;
}

Resultado<fs::path> pasta_de_execucao(const fs::path& sessao, const fs::path& propria) {
  if (so_nossa(sessao)) return sessao;
  if (auto f = criar_pasta_so_nossa(propria)) return Resultado<fs::path>::erro(*f);
  return propria;
}

Resultado<fs::path> pasta_de_execucao() {
  const auto uid = std::to_string(::getuid());
  return pasta_de_execucao(fs::path("/run/user") / uid, fs::path("/tmp") / ("vantora-" + uid));
}

// The user and a hash of the whole base, so that instances with another HOME or another folder
// (tests side by side) never meet.
std::string nome_abstrato(const fs::path& base) {
  return "vantora-" + std::to_string(::getuid()) + "-" + hash_hex(base.native(), 16);
}

std::string nome_da_instancia(const std::string& home) {
  return "vantora-" + hash_hex(home, 8);
}

ParteInstancia::ParteInstancia(fs::path base) : base_(std::move(base)) {}

ParteInstancia::~ParteInstancia() {
  // A listening socket shut down wakes the poll() that the thread waits in.
  parar_ = true;
  if (escuta_.aberto()) ::shutdown(escuta_.fd(), SHUT_RDWR);
  if (escuta_abstrata_.aberto()) ::shutdown(escuta_abstrata_.fd(), SHUT_RDWR);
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

  // The lock file may be a new one because a cleaner removed the running instance's: the
  // abstract name, which no cleaner reaches, says whether an instance of ours still runs.
  const Endereco abstrato = endereco_abstrato(base_);
  Descritor a = escutar_em(abstrato);
  if (!a.aberto() && errno == EADDRINUSE) {
    Descritor dono = conectar(abstrato);
    if (dono.aberto() && mesmo_usuario(dono.fd())) return false;
    // Another user's process took the name: the lock alone decides, as it always did.
    std::fprintf(stderr, "vantora: o nome da instância está com outro processo\n");
  }

  fs::path socket = base_.string() + ".sock";
  auto sa = endereco(socket);
  if (!sa) return Resultado<bool>::erro(sa.erro());
  // Whatever is there was left by an instance that ended: we hold the lock now.
  ::unlink(socket.c_str());
  Descritor s = escutar_em(sa.valor());
  if (!s.aberto()) {
    return Resultado<bool>::erro(erro_sistema("não consegui escutar em " + socket.string(), errno));
  }
  ::chmod(socket.c_str(), 0600);
  trava_ = std::move(fd);
  escuta_ = std::move(s);
  escuta_abstrata_ = std::move(a);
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
  // (or many) never holds up the next launch; each gets a few seconds at most. Launches come on
  // either socket alike.
  using Relogio = std::chrono::steady_clock;
  // A socket that is not there is -1, which poll passes over.
  const std::array<int, 2> escutas{escuta_.fd(),
                                   escuta_abstrata_.aberto() ? escuta_abstrata_.fd() : -1};
  std::vector<ConexaoLancamento> conexoes;
  std::vector<pollfd> p;
  // Takes the launches waiting on one listening socket; false once the instance is going away.
  auto aceitar = [&](int escuta) {
    for (;;) {
      int c = ::accept4(escuta, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        // Shut down at the end of the instance: the socket hangs up and accepts no more.
        if (parar_) return false;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
        // Out of descriptors while connections are open: those whose line is already here are
        // read and answered first (poll has not reported them yet), which frees their
        // descriptors; failing that the oldest that has sent nothing gives way, so that idle
        // connections can never starve a launch of a descriptor.
        if ((errno == EMFILE || errno == ENFILE) && abrir_vaga(conexoes, ao_receber_)) continue;
        // Out of descriptors or memory for a moment (EMFILE, ENFILE, ENOBUFS, ENOMEM...): the
        // waiting launch stays queued, and is taken once there is room again. The pause keeps
        // poll, which reports it ready all along, from spinning.
        std::this_thread::sleep_for(PAUSA_APOS_ERRO);
        return true;
      }
      Descritor con(c);
      // The folder is the user's alone, and anyone may reach the abstract socket: the check keeps
      // any other user's process out.
      if (!mesmo_usuario(con.fd())) continue;
      // Too many wait at once: room is made as when descriptors run out, and when every one is
      // still mid-line the oldest gives way all the same.
      if (conexoes.size() >= MAXIMO_CONEXOES && !abrir_vaga(conexoes, ao_receber_)) {
        conexoes.erase(conexoes.begin());
      }
      conexoes.push_back({std::move(con), {}, Relogio::now() + PRAZO_CONEXAO});
    }
  };
  for (;;) {
    auto agora = Relogio::now();
    std::erase_if(conexoes, [&](const ConexaoLancamento& c) { return c.prazo <= agora; });
    p.clear();
    for (int e : escutas) p.push_back({e, POLLIN, 0});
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
      if (p[i + escutas.size()].revents != 0 && servir(conexoes[i], ao_receber_)) {
        conexoes.erase(conexoes.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    for (std::size_t i = 0; i < escutas.size(); ++i) {
      if (p[i].revents != 0 && !aceitar(escutas[i])) return;
    }
  }
}

Falha ParteInstancia::entregar(const Lancamento& e, bool* ninguem_escuta) {
  // Up to a few seconds for the running instance's receipt.
  guardar_espera("ParteInstancia::entregar");
  fs::path socket = base_.string() + ".sock";
  auto sa = endereco(socket);
  if (!sa) return sa.erro();
  const Endereco abstrato = endereco_abstrato(base_);
  // The running instance may hold the lock and not listen yet (it is starting too).
  auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  Descritor s;
  for (;;) {
    s = conectar(sa.valor());
    if (s.aberto()) break;
    int erro = errno;
    // The socket file may have been cleaned away while the instance runs: its abstract socket
    // is still there. Only a process of this user's counts.
    s = conectar(abstrato);
    if (s.aberto() && mesmo_usuario(s.fd())) break;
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
