/*
 * Wraps POSIX process plumbing. Descritor owns one file descriptor. iniciar_filho spawns a program
 * with pipes on its standard streams, and rodar_ate_o_fim drives those pipes with poll until both
 * outputs close, then waits for the exit code. LeitorLinhas splits a descriptor's bytes into
 * lines, cutting any line longer than its limit. The UTF-8 helpers check or repair bytes through
 * one decoder.
 */
#include "main/processo.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "main/log.hpp"

extern char** environ;

namespace vantora {

Descritor& Descritor::operator=(Descritor&& o) noexcept {
  // The self-check keeps a self-move from closing the descriptor it keeps; otherwise the old
  // descriptor is closed before o's is taken over.
  if (this != &o) {
    fechar();
    fd_ = o.soltar();
  }
  return *this;
}

void Descritor::fechar() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string texto_erro_sistema(int erro) {
  char buf[256];
  // GNU strerror_r returns the text it chose.
  const char* t = strerror_r(erro, buf, sizeof buf);
  return std::string(t) + " (os error " + std::to_string(erro) + ")";
}

Falha Filho::matar() {
  // Once the child is reaped its pid may belong to another process, so no signal is sent after a
  // wait.
  if (esperado_) return "the child has already been waited for";
  if (::kill(pid_, SIGKILL) != 0) return texto_erro_sistema(errno);
  return std::nullopt;
}

std::optional<int> Filho::esperar() {
  if (esperado_) return std::nullopt;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Marked as waited even when waitpid fails, so a second call returns nullopt without waiting
  // again.
  esperado_ = true;
  if (r < 0) return std::nullopt;
  // Only a normal exit yields a code; death by a signal, such as matar's SIGKILL, gives nullopt.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

namespace {

struct AcoesSpawn {
  posix_spawn_file_actions_t a;
  AcoesSpawn() { posix_spawn_file_actions_init(&a); }
  ~AcoesSpawn() { posix_spawn_file_actions_destroy(&a); }
};

// Copies the inherited environment minus every name in mudancas, then appends each change that has
// a value. So {"LANG": "C", "X": nullopt} sets LANG to C and removes X.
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
  // O_CLOEXEC keeps these ends out of other children. The dup2 onto 0, 1 and 2 in the spawned
  // child yields copies without the flag.
  if (::pipe2(f, O_CLOEXEC) != 0) {
    return Resultado<std::pair<Descritor, Descritor>>::erro(texto_erro_sistema(errno));
  }
  return std::pair<Descritor, Descritor>(Descritor(f[0]), Descritor(f[1]));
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

  AcoesSpawn acoes;
  if (c.entrada_nula) {
    posix_spawn_file_actions_addopen(&acoes.a, 0, "/dev/null", O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&acoes.a, in->first.fd(), 0);
  }
  posix_spawn_file_actions_adddup2(&acoes.a, out->second.fd(), 1);
  if (c.erro_nulo) {
    posix_spawn_file_actions_addopen(&acoes.a, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&acoes.a, err->second.fd(), 2);
  }
  if (c.pasta) posix_spawn_file_actions_addchdir_np(&acoes.a, c.pasta->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, whatever this process ignores.
  sigset_t padrao;
  sigemptyset(&padrao);
  sigaddset(&padrao, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &padrao);
  sigset_t vazio;
  sigemptyset(&vazio);
  posix_spawnattr_setsigmask(&attr, &vazio);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args;
  args.push_back(c.programa.string());
  args.insert(args.end(), c.argumentos.begin(), c.argumentos.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env = montar_ambiente(c.ambiente);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int r = ::posix_spawn(&pid, c.programa.c_str(), &acoes.a, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (r != 0) return R::erro(texto_erro_sistema(r));
  // The parent keeps the write end of the input pipe and the read ends of the output and error
  // pipes.
  FilhoIniciado f{Filho(pid), std::move(in->second), std::move(out->first), std::move(err->first)};
  if (c.entrada_nula) f.entrada.fechar();
  if (c.erro_nulo) f.erro.fechar();
  return f;
}

// Repeats write until every byte is taken, since write may accept only part. EINTR retries, any
// other error returns its text, and empty data succeeds at once.
Falha escrever_tudo(int fd, std::string_view dados) {
  while (!dados.empty()) {
    ssize_t n = ::write(fd, dados.data(), dados.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return texto_erro_sistema(errno);
    }
    dados.remove_prefix(static_cast<std::size_t>(n));
  }
  return std::nullopt;
}

// Captures all of a child's output in memory. Input is written non-blocking in the same poll loop
// as the reads, so a child that fills its output pipe before reading all its input cannot stall
// both sides.
Resultado<SaidaFilho> rodar_ate_o_fim(const ComandoFilho& c, std::string_view entrada) {
  auto f = iniciar_filho(c);
  if (!f) return Resultado<SaidaFilho>::erro(f.erro());
  auto& filho = f.valor();
  // Feed standard input without blocking, alongside the reads.
  if (entrada.empty()) {
    filho.entrada.fechar();
  } else {
    ::fcntl(filho.entrada.fd(), F_SETFL, ::fcntl(filho.entrada.fd(), F_GETFL) | O_NONBLOCK);
  }
  SaidaFilho s;
  char buf[65536];
  // The loop lasts while either output is open; any input still unsent when both close is
  // discarded.
  while (filho.saida.aberto() || filho.erro.aberto()) {
    pollfd p[3];
    int n = 0;
    int i_out = -1, i_err = -1, i_in = -1;
    if (filho.saida.aberto()) p[i_out = n++] = {filho.saida.fd(), POLLIN, 0};
    if (filho.erro.aberto()) p[i_err = n++] = {filho.erro.fd(), POLLIN, 0};
    if (filho.entrada.aberto()) p[i_in = n++] = {filho.entrada.fd(), POLLOUT, 0};
    // There is no timeout. EINTR retries, and any other poll error ends the loop with what was
    // read.
    if (::poll(p, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    auto ler = [&](int i, Descritor& d, std::string& destino) {
      // One read of up to 64 KiB per ready pipe. End of file or a hard error closes that pipe,
      // which drops it from the next poll.
      if (i < 0 || p[i].revents == 0) return;
      ssize_t k = ::read(d.fd(), buf, sizeof buf);
      if (k > 0) {
        destino.append(buf, static_cast<std::size_t>(k));
      } else if (k == 0 || errno != EINTR) {
        d.fechar();
      }
    };
    ler(i_out, filho.saida, s.saida);
    ler(i_err, filho.erro, s.erro);
    if (i_in >= 0 && p[i_in].revents != 0) {
      ssize_t k = ::write(filho.entrada.fd(), entrada.data(), entrada.size());
      if (k > 0) entrada.remove_prefix(static_cast<std::size_t>(k));
      // Input is closed once fully sent, or after a write error other than EINTR or EAGAIN.
      if ((k < 0 && errno != EINTR && errno != EAGAIN) || entrada.empty()) filho.entrada.fechar();
    }
  }
  // Closes input if the loop ended with it open, so a child reading it gets end of file before
  // waitpid blocks.
  filho.entrada.fechar();
  s.codigo = filho.filho.esperar();
  return s;
}

// Copies [inicio_, fim) and moves past fim plus pular bytes: 1 to skip the '\n', 0 at end of
// stream.
std::string LeitorLinhas::tirar_linha(std::size_t fim, std::size_t pular) {
  std::string linha(buffer_.data() + inicio_, fim - inicio_);
  inicio_ = procurado_ = fim + pular;
  encolher();
  return linha;
}

// After a long line the buffer goes back to its first size, and the freed memory to the system.
void LeitorLinhas::encolher() {
  // Nothing to do unless the buffer has grown past tamanho_ and the unread bytes fit back in it.
  // For example, with tamanho_ 4096, a buffer of 8192 and 100 bytes left, those bytes move to the
  // front and the buffer is remade at 4096.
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

// Returns the next line without its '\n' or a trailing '\r', or nullopt once the stream has ended
// or failed.
std::optional<std::string> LeitorLinhas::proxima() {
  if (aparar_) {
    aparar_ = false;
    ::malloc_trim(0);
  }
  for (;;) {
    // Only the bytes not looked at yet.
    const char* inicio_busca = buffer_.data() + procurado_;
    // procurado_ marks how far the bytes were already searched, so a long line is not rescanned on
    // every read.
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
      // For example, with limite_ 1000 and 1001 bytes and no newline, the first 1000 bytes are
      // returned and the cut is logged. Bytes up to the next '\n' are then skipped.
      registrar("app: linha com mais de " + std::to_string(limite_) +
                " bytes cortada; o resto dela foi descartado");
      descartando_ = true;
      std::string linha(buffer_.data() + inicio_, limite_);
      inicio_ = procurado_ = fim_ = 0;
      encolher();
      return linha;
    }
    if (acabou_) {
      // A last line without '\n' is still returned; the tail of a cut line gives nullopt.
      if (descartando_ || inicio_ == fim_) return std::nullopt;
      std::string linha = tirar_linha(fim_, 0);
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      return linha;
    }
    // Make room: move the partial line to the front, grow when a line fills the buffer (up to
    // one byte past the limit, which is how an over-long line shows).
    if (inicio_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + inicio_, fim_ - inicio_);
      fim_ -= inicio_;
      procurado_ -= inicio_;
      inicio_ = 0;
    }
    if (fim_ == buffer_.size()) {
      // The buffer doubles, capped at limite_ + 1, and never shrinks: from 4096 with limite_ 10000
      // it goes to 8192, then 10001.
      buffer_.resize(std::max(buffer_.size(), std::min(buffer_.size() * 2, limite_ + 1)));
    }
    ssize_t n = ::read(fd_, buffer_.data() + fim_, buffer_.size() - fim_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A read error ends the stream; what was read so far is dropped like the rest.
      acabou_ = true;
      inicio_ = procurado_ = fim_ = 0;
      descartando_ = false;
      return std::nullopt;
    }
    if (n == 0) {
      acabou_ = true;
      continue;
    }
    fim_ += static_cast<std::size_t>(n);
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
  // C0 and C1 would be overlong two-byte forms, F5–FF would lead beyond U+10FFFF, and 80–BF are
  // stray continuation bytes: all of these give 0.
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
  // Rejects overlong three- and four-byte forms and code points past U+10FFFF; for example, E0 80
  // 80 decodes to 0, which is below 0x800.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  // UTF-16 surrogates, such as ED A0 80 for U+D800, are not valid in UTF-8.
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

std::string utf8_com_substituicao(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    auto n = seq_utf8(s, i);
    if (n == 0) {
      // One U+FFFD is written per bad byte, then decoding restarts at the next byte, so the
      // truncated "\xE2\x82" becomes two replacement characters.
      r += "\xEF\xBF\xBD";
      ++i;
    } else {
      r.append(s.substr(i, n));
      i += n;
    }
  }
  return r;
}

}  // namespace vantora
