#include "comum/processo.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "comum/laco_principal.hpp"

extern char** environ;

namespace vantora {

Falha Filho::matar() {
  if (esperado_) return "the child has already been waited for";
  if (::kill(pid_, SIGKILL) != 0) return texto_erro_sistema(errno);
  return std::nullopt;
}

std::optional<int> Filho::esperar() {
  if (esperado_) return std::nullopt;
  guardar_espera("Filho::esperar");
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  esperado_ = true;
  if (r < 0) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

Resultado<Descritor> Filho::vigiar_fim(bool sem_pidfd) const {
  using R = Resultado<Descritor>;
  if (esperado_) return R::erro("the child has already been waited for");
  if (!sem_pidfd) {
    Descritor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    if (pidfd.aberto()) return pidfd;
    if (errno != ENOSYS) return R::erro(texto_erro_sistema(errno));
  }
  // A kernel without process descriptors (before 5.3): a thread waits for the end without
  // reaping, and closes its end of a pipe.
  int cano[2];
  if (::pipe2(cano, O_CLOEXEC) != 0) return R::erro(texto_erro_sistema(errno));
  Descritor leitura(cano[0]), escrita(cano[1]);
  try {
    std::thread([pid = pid_, escrita = std::move(escrita)]() mutable {
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 &&
             errno == EINTR) {
      }
      escrita.fechar();
    }).detach();
  } catch (const std::system_error& e) {
    return R::erro(texto_erro_sistema(e.code().value()));
  }
  return leitura;
}

namespace {

// How many bytes wait in the pipe; none when the system cannot say.
std::size_t no_cano(const Descritor& d) {
  int n = 0;
  if (!d.aberto() || ::ioctl(d.fd(), FIONREAD, &n) != 0 || n < 0) return 0;
  return static_cast<std::size_t>(n);
}

std::vector<std::string> montar_ambiente(
    const std::map<std::string, std::optional<std::string>>& mudancas) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    auto igual = v.find('=');
    std::string nome(v.substr(0, igual));
    if (mudancas.count(nome)) continue;
    env.emplace_back(v);
  }
  for (const auto& [nome, valor] : mudancas) {
    if (valor) env.push_back(nome + "=" + *valor);
  }
  return env;
}

Resultado<std::pair<Descritor, Descritor>> fazer_cano() {
  int f[2];
  if (::pipe2(f, O_CLOEXEC) != 0) {
    return Resultado<std::pair<Descritor, Descritor>>::erro(texto_erro_sistema(errno));
  }
  return std::pair<Descritor, Descritor>(Descritor(f[0]), Descritor(f[1]));
}

// One descriptor of the child: ours (or the null device when `origem` is -1) at `destino`.
struct DescritorDoFilho {
  int origem;
  int destino;
  int modo_nulo;  // O_RDONLY or O_WRONLY for the null device
};

// Everything the child needs between fork and exec, built before the fork: the child only makes
// system calls that are safe after a fork in a threaded process, and allocates nothing.
struct Preparo {
  const char* programa;
  char* const* argv;
  char* const* envp;
  const char* pasta;  // null: stay where we are
  pid_t pai;
  const DescritorDoFilho* descritores;
  std::size_t n_descritores;
  int maior_destino;
  int aviso;  // write end of the pipe that carries the errno of a failure; above every destino
};

[[noreturn]] void falhar_no_filho(const Preparo& p, int erro) {
  while (::write(p.aviso, &erro, sizeof erro) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

void fechar_faixa(unsigned primeiro, unsigned ultimo) {
  if (primeiro > ultimo) return;
  if (::close_range(primeiro, ultimo, 0) == 0) return;
  // Kernels without close_range: one by one, up to the descriptor limit.
  rlimit r{};
  unsigned limite = ::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY
                        ? static_cast<unsigned>(std::min<rlim_t>(r.rlim_cur, 1u << 20))
                        : 65536u;
  for (unsigned fd = primeiro; fd <= ultimo && fd < limite; ++fd) ::close(static_cast<int>(fd));
}

[[noreturn]] void no_filho(const Preparo& p) {
  // Die with the parent; and if it is already gone, the signal will never come: stop here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) falhar_no_filho(p, errno);
  if (::getppid() != p.pai) ::_exit(127);

  // Every descriptor first to a free number above all destinations, then to its place: a
  // source that sits on another one's destination is never overwritten before it is used.
  int temporarios[8];
  for (std::size_t i = 0; i < p.n_descritores; ++i) {
    const auto& d = p.descritores[i];
    int origem = d.origem;
    if (origem < 0) {
      origem = ::open("/dev/null", d.modo_nulo | O_CLOEXEC);
      if (origem < 0) falhar_no_filho(p, errno);
    }
    temporarios[i] = ::fcntl(origem, F_DUPFD_CLOEXEC, p.maior_destino + 1);
    if (temporarios[i] < 0) falhar_no_filho(p, errno);
  }
  for (std::size_t i = 0; i < p.n_descritores; ++i) {
    // dup2 leaves the new descriptor open across exec.
    if (::dup2(temporarios[i], p.descritores[i].destino) < 0) falhar_no_filho(p, errno);
  }
  // Nothing else reaches the program: neither our own nor what our launcher left open.
  for (int fd = 3; fd <= p.maior_destino; ++fd) {
    bool usado = false;
    for (std::size_t i = 0; i < p.n_descritores; ++i) usado |= p.descritores[i].destino == fd;
    if (!usado) ::close(fd);
  }
  fechar_faixa(static_cast<unsigned>(p.maior_destino) + 1, static_cast<unsigned>(p.aviso) - 1);
  fechar_faixa(static_cast<unsigned>(p.aviso) + 1, ~0U);

  if (p.pasta && ::chdir(p.pasta) != 0) falhar_no_filho(p, errno);

  // Default handling for every signal this process catches, and for SIGPIPE even when ignored;
  // all were blocked across the fork, so no handler of ours runs here.
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction atual {};
    if (::sigaction(s, nullptr, &atual) != 0) continue;
    if (s == SIGPIPE || (atual.sa_handler != SIG_IGN && atual.sa_handler != SIG_DFL)) {
      struct sigaction padrao {};
      padrao.sa_handler = SIG_DFL;
      ::sigaction(s, &padrao, nullptr);
    }
  }
  sigset_t vazio;
  sigemptyset(&vazio);
  ::sigprocmask(SIG_SETMASK, &vazio, nullptr);

  ::execve(p.programa, p.argv, p.envp);
  falhar_no_filho(p, errno);
}

}  // namespace

Resultado<FilhoIniciado> iniciar_filho(const ComandoFilho& c) {
  using R = Resultado<FilhoIniciado>;
  auto in = fazer_cano();
  if (!in) return R::erro(in.erro());
  auto out = fazer_cano();
  if (!out) return R::erro(out.erro());
  auto err = fazer_cano();
  if (!err) return R::erro(err.erro());

  std::vector<DescritorDoFilho> descritores{{c.entrada_nula ? -1 : in->first.fd(), 0, O_RDONLY},
                                            {out->second.fd(), 1, O_WRONLY},
                                            {c.erro_nulo ? -1 : err->second.fd(), 2, O_WRONLY}};
  int maior_destino = 2;
  for (const auto& [nosso, dele] : c.repassar) {
    if (dele < 3 || nosso < 0) return R::erro(texto_erro_sistema(EBADF));
    descritores.push_back({nosso, dele, 0});
    maior_destino = std::max(maior_destino, dele);
  }
  if (descritores.size() > 8) return R::erro(texto_erro_sistema(EMFILE));

  std::vector<std::string> args;
  args.push_back(c.programa.string());
  args.insert(args.end(), c.argumentos.begin(), c.argumentos.end());
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = montar_ambiente(c.ambiente);
  std::vector<char*> envp;
  envp.reserve(env.size() + 1);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The failure of the child before exec comes back as its errno; on success exec closes it.
  auto aviso = fazer_cano();
  if (!aviso) return R::erro(aviso.erro());
  Descritor aviso_escrita(::fcntl(aviso->second.fd(), F_DUPFD_CLOEXEC, maior_destino + 1));
  if (!aviso_escrita.aberto()) return R::erro(texto_erro_sistema(errno));
  aviso->second.fechar();

  std::string pasta = c.pasta ? c.pasta->string() : std::string();
  Preparo p{
      c.programa.c_str(), argv.data(),        envp.data(),        c.pasta ? pasta.c_str() : nullptr,
      ::getpid(),         descritores.data(), descritores.size(), maior_destino,
      aviso_escrita.fd()};

  sigset_t todos, antes;
  sigfillset(&todos);
  ::pthread_sigmask(SIG_SETMASK, &todos, &antes);
  pid_t pid = ::fork();
  if (pid == 0) no_filho(p);
  int erro_fork = errno;
  ::pthread_sigmask(SIG_SETMASK, &antes, nullptr);
  if (pid < 0) return R::erro(texto_erro_sistema(erro_fork));
  aviso_escrita.fechar();

  int erro = 0;
  ssize_t n;
  do {
    n = ::read(aviso->first.fd(), &erro, sizeof erro);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof erro)) {
    // It said why it could not run and is exiting: reaping it waits on no program of its own,
    // so a main loop may start a child too.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return R::erro(texto_erro_sistema(erro));
  }
  FilhoIniciado f{Filho(pid), std::move(in->second), std::move(out->first), std::move(err->first)};
  if (c.entrada_nula) f.entrada.fechar();
  if (c.erro_nulo) f.erro.fechar();
  return f;
}

Resultado<SaidaFilho> rodar_ate_o_fim(const ComandoFilho& c, std::string_view entrada) {
  guardar_espera("rodar_ate_o_fim");
  auto f = iniciar_filho(c);
  if (!f) return Resultado<SaidaFilho>::erro(f.erro());
  auto& filho = f.valor();
  // Its end ends the reading, even while a process it left behind holds a pipe. Without a watch
  // (no descriptor to spare) the pipes' end of stream stands for it.
  auto vigia = filho.filho.vigiar_fim();
  Descritor fim = vigia ? std::move(vigia).valor() : Descritor();
  // Feed standard input without blocking, alongside the reads.
  if (entrada.empty()) {
    filho.entrada.fechar();
  } else {
    ::fcntl(filho.entrada.fd(), F_SETFL, ::fcntl(filho.entrada.fd(), F_GETFL) | O_NONBLOCK);
  }
  SaidaFilho s;
  char buf[65536];
  // One read of at most `maximo` bytes, kept up to the limit: how many came. The pipe's end or
  // error closes it.
  auto ler = [&](Descritor& d, std::string& destino, std::size_t maximo) -> std::size_t {
    ssize_t k = ::read(d.fd(), buf, std::min(sizeof buf, maximo));
    if (k > 0) {
      auto lidos = static_cast<std::size_t>(k);
      auto cabe = std::min(lidos, LIMITE_SAIDA - destino.size());
      destino.append(buf, cabe);
      s.cortada |= cabe < lidos;
      return lidos;
    }
    if (k == 0 || errno != EINTR) d.fechar();
    return 0;
  };
  while (filho.saida.aberto() || filho.erro.aberto()) {
    pollfd p[4];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1, i_fim = -1;
    if (filho.saida.aberto()) p[i_out = n++] = {filho.saida.fd(), POLLIN, 0};
    if (filho.erro.aberto()) p[i_err = n++] = {filho.erro.fd(), POLLIN, 0};
    if (filho.entrada.aberto()) p[i_in = n++] = {filho.entrada.fd(), POLLOUT, 0};
    if (fim.aberto()) p[i_fim = n++] = {fim.fd(), POLLIN, 0};
    if (::poll(p, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (i_fim >= 0 && p[i_fim].revents != 0) {
      // It has ended: what the pipes hold now is its own, what comes later a leftover's.
      for (auto [d, destino] :
           {std::pair(&filho.saida, &s.saida), std::pair(&filho.erro, &s.erro)}) {
        for (auto resto = no_cano(*d); resto > 0 && d->aberto();) resto -= ler(*d, *destino, resto);
        d->fechar();
      }
      break;
    }
    if (i_out >= 0 && p[i_out].revents != 0) ler(filho.saida, s.saida, sizeof buf);
    if (i_err >= 0 && p[i_err].revents != 0) ler(filho.erro, s.erro, sizeof buf);
    if (i_in >= 0 && p[i_in].revents != 0) {
      ssize_t k = ::write(filho.entrada.fd(), entrada.data(), entrada.size());
      if (k > 0) entrada.remove_prefix(static_cast<std::size_t>(k));
      if ((k < 0 && errno != EINTR && errno != EAGAIN) || entrada.empty()) filho.entrada.fechar();
    }
  }
  filho.entrada.fechar();
  s.codigo = filho.filho.esperar();
  return s;
}

std::string LeitorLinhas::tirar_linha(std::size_t fim, std::size_t pular) {
  std::string linha(buffer_.data() + inicio_, fim - inicio_);
  inicio_ = procurado_ = fim + pular;
  encolher();
  return linha;
}

// After a long line the buffer goes back to its first size, and the freed memory to the system.
void LeitorLinhas::encolher() {
  if (buffer_.size() <= tamanho_ || fim_ - inicio_ > tamanho_) return;
  std::memmove(buffer_.data(), buffer_.data() + inicio_, fim_ - inicio_);
  fim_ -= inicio_;
  procurado_ -= inicio_;
  inicio_ = 0;
  bool grande = buffer_.size() >= (std::size_t{1} << 20);
  std::vector<char>(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(tamanho_))
      .swap(buffer_);
  // Trimmed at the next call, once the caller has dropped the long line it was handed.
  aparar_ = aparar_ || grande;
}

std::optional<std::string> LeitorLinhas::proxima() {
  guardar_espera("LeitorLinhas::proxima");
  for (;;) {
    if (auto linha = linha_lida()) return linha;
    if (acabou_) return std::nullopt;
    ler(SIZE_MAX);
  }
}

std::optional<std::string> LeitorLinhas::linha_lida() {
  if (aparar_) {
    aparar_ = false;
    ::malloc_trim(0);
  }
  for (;;) {
    // Only the bytes not looked at yet.
    const char* inicio_busca = buffer_.data() + procurado_;
    if (auto* nl = static_cast<const char*>(std::memchr(inicio_busca, '\n', fim_ - procurado_))) {
      std::size_t i = static_cast<std::size_t>(nl - buffer_.data());
      if (descartando_) {
        // The end of a line that was cut: the next line starts after it.
        descartando_ = false;
        inicio_ = procurado_ = i + 1;
        continue;
      }
      std::string linha = tirar_linha(i, 1);
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      return linha;
    }
    procurado_ = fim_;
    if (descartando_) {
      inicio_ = procurado_ = fim_ = 0;
    } else if (fim_ - inicio_ > limite_) {
      if (aviso_) aviso_("app: linha com mais de " + std::to_string(limite_) + " bytes descartada");
      descartando_ = true;
      inicio_ = procurado_ = fim_ = 0;
      encolher();
      // Nobody holds a piece of the line: its memory can go back now.
      if (aparar_) {
        aparar_ = false;
        ::malloc_trim(0);
      }
      continue;
    }
    if (!acabou_ || descartando_ || inicio_ == fim_) return std::nullopt;
    // No "\n" ends it: a "\r" at its end is part of the line.
    return tirar_linha(fim_, 0);
  }
}

std::size_t LeitorLinhas::ler(std::size_t maximo) {
  // Make room: move the partial line to the front, grow when a line fills the buffer (up to
  // one byte past the limit, which is how an over-long line shows).
  if (inicio_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + inicio_, fim_ - inicio_);
    fim_ -= inicio_;
    procurado_ -= inicio_;
    inicio_ = 0;
  }
  if (fim_ == buffer_.size()) {
    buffer_.resize(std::max(buffer_.size(), std::min(buffer_.size() * 2, limite_ + 1)));
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data() + fim_, std::min(buffer_.size() - fim_, maximo));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error ends the stream; what was read so far is dropped like the rest.
      acabou_ = true;
      inicio_ = procurado_ = fim_ = 0;
      descartando_ = false;
      return 0;
    }
    if (n == 0) acabou_ = true;
    fim_ += static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
  }
}

LeitorDoFilho::LeitorDoFilho(Descritor saida, Descritor erro, Descritor fim,
                             std::function<void(std::string_view)> linha_de_erro,
                             std::function<void(std::string_view)> aviso, std::size_t tamanho,
                             std::size_t limite)
    : saida_(std::move(saida)),
      erro_(std::move(erro)),
      fim_(std::move(fim)),
      leitor_saida_(saida_.fd(), tamanho, limite, aviso),
      leitor_erro_(erro_.fd(), tamanho, limite, std::move(aviso)),
      linha_de_erro_(std::move(linha_de_erro)) {}

std::optional<std::string> LeitorDoFilho::proxima() {
  guardar_espera("LeitorDoFilho::proxima");
  while (saida_.aberto()) {
    if (auto linha = leitor_saida_.linha_lida()) return linha;
    if (leitor_saida_.acabou_) {
      saida_.fechar();
      break;
    }
    rodada();
  }
  return std::nullopt;
}

void LeitorDoFilho::esperar_fim() {
  guardar_espera("LeitorDoFilho::esperar_fim");
  saida_.fechar();
  while (!acabou_ || erro_.aberto()) rodada();
}

// Standard error's whole lines, each to its reader, and the pipe closed once its stream ended.
void LeitorDoFilho::passar_erros() {
  while (auto linha = leitor_erro_.linha_lida()) {
    if (linha_de_erro_) linha_de_erro_(*linha);
  }
  if (leitor_erro_.acabou_) erro_.fechar();
}

void LeitorDoFilho::rodada() {
  if (!acabou_) {
    pollfd p[3];
    nfds_t n = 0;
    auto vigiar = [&](const Descritor& d) -> const pollfd* {
      if (!d.aberto()) return nullptr;
      p[n] = {d.fd(), POLLIN, 0};
      return &p[n++];
    };
    const pollfd* saida = vigiar(saida_);
    const pollfd* erro = vigiar(erro_);
    const pollfd* fim = vigiar(fim_);
    if (n == 0) {
      // Without a watch on the end, the end of both streams is the child's.
      acabou_ = true;
      return;
    }
    if (::poll(p, n, -1) < 0) {
      // Out of memory for the wait, for a moment: try again shortly rather than spin.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    if (!fim || fim->revents == 0) {
      if (saida && saida->revents != 0) leitor_saida_.ler(SIZE_MAX);
      if (erro && erro->revents != 0) {
        leitor_erro_.ler(SIZE_MAX);
        passar_erros();
      }
      return;
    }
    // The child has ended: every byte it wrote is in the pipes now. What comes after is a
    // leftover's, and is never read.
    acabou_ = true;
    resto_saida_ = no_cano(saida_);
    resto_erro_ = no_cano(erro_);
  }
  // What the pipes held at the end: standard error's at once, standard output's a buffer at a
  // time, as its lines are taken.
  while (erro_.aberto()) {
    if (resto_erro_ == 0) {
      leitor_erro_.acabou_ = true;
    } else {
      resto_erro_ -= leitor_erro_.ler(resto_erro_);
    }
    passar_erros();
  }
  if (saida_.aberto() && !leitor_saida_.acabou_) {
    if (resto_saida_ == 0) {
      leitor_saida_.acabou_ = true;
    } else {
      resto_saida_ -= leitor_saida_.ler(resto_saida_);
    }
  }
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t seq_utf8(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
  return n;
}
}  // namespace

bool utf8_valido(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto n = seq_utf8(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::filesystem::path executavel_atual(const std::filesystem::path& dado) {
  if (!dado.empty()) return dado;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe;
}

std::filesystem::path programa_ao_lado(const std::filesystem::path& executavel,
                                       std::string_view nome) {
  return executavel.parent_path() / nome;
}

std::string utf8_com_substituicao(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto n = seq_utf8(s, i);
    if (n == 0) {
      r += "\xEF\xBF\xBD";
      ++i;
    } else {
      r.append(s.substr(i, n));
      i += n;
    }
  }
  return r;
}

namespace {

using Relogio = std::chrono::steady_clock;

// Reaps children that have ended until none is left (true) or the deadline passes (false).
// __WALL: children started with an unusual end signal count too.
bool colher_ate(Relogio::time_point prazo) {
  for (;;) {
    pid_t r = ::waitpid(-1, nullptr, WNOHANG | __WALL);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // ECHILD: no child left
    if (Relogio::now() >= prazo) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::vector<FilhoVisto> filhos_do_processo(pid_t pai) {
  std::vector<FilhoVisto> filhos;
  const pid_t eu = pai > 0 ? pai : ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), fim; !ec && it != fim;
       it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (nome.empty() || nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream arquivo(it->path() / "stat");
    std::string linha;
    if (!std::getline(arquivo, linha)) continue;  // gone meanwhile
    // "pid (name) state ppid ...": the name may hold any byte, ")" included.
    auto abre = linha.find('('), fecha = linha.rfind(')');
    if (abre == std::string::npos || fecha == std::string::npos || fecha < abre) continue;
    std::istringstream resto(linha.substr(fecha + 1));
    char letra = 0;
    long dele = 0;
    if (!(resto >> letra >> dele) || dele != eu) continue;
    filhos.push_back(
        {static_cast<pid_t>(std::stol(nome)), letra, linha.substr(abre + 1, fecha - abre - 1)});
  }
  return filhos;
}

void colher_filhos(std::chrono::milliseconds espera) {
  guardar_espera("colher_filhos");
  if (colher_ate(Relogio::now() + espera)) return;
  // Only our own children are listed; the one race left (a thread of ours reaping its child
  // between the listing and the kill, and the pid taken again at once) is not worth a lock.
  for (const auto& f : filhos_do_processo()) {
    if (f.letra != 'Z') ::kill(f.pid, SIGKILL);
  }
  (void)colher_ate(Relogio::now() + espera);
}

void colher_herdados() {
  auto herdados = filhos_do_processo();
  if (herdados.empty()) return;
  try {
    std::thread([herdados = std::move(herdados)] {
      for (const auto& f : herdados) {
        while (::waitpid(f.pid, nullptr, __WALL) < 0 && errno == EINTR) {
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread they stay unreaped, as before: nothing else depends on it.
  }
}

}  // namespace vantora
