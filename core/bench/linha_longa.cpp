// How long one very long line takes to read, and the memory it costs: the line reader as it is
// beside the reader it replaced (kept below as the reference), on the same stream. Each run
// happens in a fresh child process so that its peak memory is its own; runs alternate between
// the two readers and the medians are printed.
//
//   build/core/linha_longa [MB da linha] [rodadas]      (default 64 MB, 3 rounds)
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "main/processo.hpp"

namespace {

using vantora::Descritor;

// The previous reader: rescans the whole partial line after every read and doubles its buffer
// without a cap, never giving it back.
class LeitorAntigo {
 public:
  explicit LeitorAntigo(int fd, std::size_t tamanho = 8192) : fd_(fd), buffer_(tamanho) {}
  std::optional<std::string> proxima() {
    for (;;) {
      for (std::size_t i = inicio_; i < fim_; ++i) {
        if (buffer_[i] == '\n') {
          std::string linha(buffer_.data() + inicio_, i - inicio_);
          inicio_ = i + 1;
          if (!linha.empty() && linha.back() == '\r') linha.pop_back();
          return linha;
        }
      }
      if (acabou_) {
        if (inicio_ == fim_) return std::nullopt;
        std::string linha(buffer_.data() + inicio_, fim_ - inicio_);
        inicio_ = fim_;
        return linha;
      }
      if (inicio_ > 0) {
        std::memmove(buffer_.data(), buffer_.data() + inicio_, fim_ - inicio_);
        fim_ -= inicio_;
        inicio_ = 0;
      }
      if (fim_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
      ssize_t n = ::read(fd_, buffer_.data() + fim_, buffer_.size() - fim_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        acabou_ = true;
        continue;
      }
      fim_ += static_cast<std::size_t>(n);
    }
  }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::size_t inicio_ = 0, fim_ = 0;
  bool acabou_ = false;
};

// A field of /proc/self/status in kB.
long status_kb(const char* campo) {
  std::ifstream f("/proc/self/status");
  for (std::string l; std::getline(f, l);) {
    if (l.rfind(campo, 0) == 0) return std::atol(l.c_str() + std::strlen(campo) + 1);
  }
  return -1;
}

struct Medida {
  double segundos = 0;
  double pico_mb = 0;    // peak resident memory above the start
  double depois_mb = 0;  // resident memory above the start once the line is gone
};

// One run, in the calling (child) process: a writer thread sends the long line and a short one
// through a pipe, the reader reads both.
template <class Leitor>
Medida rodar(std::size_t bytes) {
  int f[2];
  if (::pipe(f) != 0) std::_Exit(2);
  Descritor leitura(f[0]);
  long antes = status_kb("VmRSS:");
  auto t0 = std::chrono::steady_clock::now();
  std::thread escritor([fd = f[1], bytes] {
    Descritor escrita(fd);
    std::string bloco(1 << 16, 'a');
    for (std::size_t feito = 0; feito < bytes; feito += bloco.size()) {
      (void)vantora::escrever_tudo(
          escrita.fd(), std::string_view(bloco).substr(0, std::min(bloco.size(), bytes - feito)));
    }
    (void)vantora::escrever_tudo(escrita.fd(), "\n{\"type\":\"status\"}\n");
  });
  bool curta = false;
  {
    Leitor l(leitura.fd(), 8192);
    // The reference hands on the long line too; ours drops it whole (over the limit).
    while (auto s = l.proxima()) curta = curta || *s == "{\"type\":\"status\"}";
    escritor.join();
    Medida m;
    m.segundos = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.pico_mb = static_cast<double>(status_kb("VmHWM:") - antes) / 1024;
    if (!curta) std::_Exit(3);
    // The reader is still alive here: what it keeps after the line counts.
    m.depois_mb = static_cast<double>(status_kb("VmRSS:") - antes) / 1024;
    return m;
  }
}

template <class Leitor>
Medida num_filho(std::size_t bytes) {
  int p[2];
  if (::pipe(p) != 0) std::_Exit(2);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    Medida m = rodar<Leitor>(bytes);
    (void)!::write(p[1], &m, sizeof m);
    std::_Exit(0);
  }
  ::close(p[1]);
  Medida m;
  if (::read(p[0], &m, sizeof m) != sizeof m) std::fprintf(stderr, "a run failed\n");
  ::close(p[0]);
  ::waitpid(pid, nullptr, 0);
  return m;
}

double mediana(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
  int rodadas = argc > 2 ? std::atoi(argv[2]) : 3;
  // Logs of the dropped line go to a throwaway HOME.
  char home[] = "/tmp/linha-longa-XXXXXX";
  if (!::mkdtemp(home)) return 1;
  ::setenv("HOME", home, 1);

  std::vector<double> t_ant, t_novo, p_ant, p_novo, d_ant, d_novo;
  for (int i = 0; i < rodadas; ++i) {
    Medida a = num_filho<LeitorAntigo>(mb << 20);
    Medida n = num_filho<vantora::LeitorLinhas>(mb << 20);
    std::printf("rodada %d: anterior %.2f s %.0f MB | atual %.3f s %.0f MB\n", i + 1, a.segundos,
                a.pico_mb, n.segundos, n.pico_mb);
    t_ant.push_back(a.segundos);
    t_novo.push_back(n.segundos);
    p_ant.push_back(a.pico_mb);
    p_novo.push_back(n.pico_mb);
    d_ant.push_back(a.depois_mb);
    d_novo.push_back(n.depois_mb);
  }
  std::printf("\numa linha de %zu MB, mediana de %d rodadas\n", mb, rodadas);
  std::printf("%-28s %12s %12s %10s\n", "", "anterior", "atual", "razão");
  auto mostrar = [](const char* nome, double a, double n, const char* unidade) {
    std::printf("%-28s %9.3f %s %9.3f %s %9.1fx\n", nome, a, unidade, n, unidade,
                n > 0 ? a / n : 0.0);
  };
  mostrar("tempo", mediana(t_ant), mediana(t_novo), "s ");
  mostrar("pico de memória (acima)", mediana(p_ant), mediana(p_novo), "MB");
  mostrar("memória depois (acima)", mediana(d_ant), mediana(d_novo), "MB");
  std::string limpar = std::string("rm -rf ") + home;
  return std::system(limpar.c_str()) == 0 ? 0 : 1;
}
