// The channel to the windows process on its own, over a socket pair whose far end the test
// reads late or never, as a busy or stuck windows process would, and between two processes that
// each run a main loop.
#include <glib-unix.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plataforma/canal/canal_janelas.hpp"

namespace vantora::plataforma {
namespace {

using namespace std::chrono_literals;

struct Ponta {
  int fd = -1;
  ~Ponta() {
    if (fd >= 0) ::close(fd);
  }
};

// The channel takes `nosso`; the test holds the far end.
struct Par {
  int nosso = -1;
  Ponta deles;
  Par() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    nosso = fds[0];
    deles.fd = fds[1];
  }
};

// Reads lines at the far end until `fim` says the last one came (or the stream ends).
std::vector<JsonCanal> ler_ate(int fd, const std::function<bool(const JsonCanal&)>& fim) {
  std::vector<JsonCanal> lidas;
  std::string resto;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return lidas;
    resto.append(buffer, static_cast<std::size_t>(n));
    std::size_t de = 0;
    for (std::size_t p; (p = resto.find('\n', de)) != std::string::npos; de = p + 1) {
      lidas.push_back(JsonCanal::parse(resto.substr(de, p - de)));
      if (fim(lidas.back())) return lidas;
    }
    resto.erase(0, de);
  }
}

bool rodar_ate(const std::function<bool()>& cond, std::chrono::milliseconds limite = 10s) {
  auto fim = std::chrono::steady_clock::now() + limite;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Our end of `par` holds little in the socket, so that a few small lines fill it.
void apertar(const Par& par) {
  int pouco = 4096;
  ::setsockopt(par.nosso, SOL_SOCKET, SO_SNDBUF, &pouco, sizeof pouco);
}

// A channel on our end of a new pair, which notes when it ended; none when the pair could not be
// made. `apertado`: on an end that holds little (`apertar`), set before the channel writes.
struct Ligacao {
  Par par;
  bool acabou = false;
  std::chrono::steady_clock::time_point quando_acabou{};
  std::optional<CanalJanelas> canal;

  explicit Ligacao(bool apertado = false) {
    if (par.nosso < 0) return;
    if (apertado) apertar(par);
    canal.emplace(
        par.nosso, [](const JsonCanal&) {},
        [this] {
          acabou = true;
          quando_acabou = std::chrono::steady_clock::now();
        });
  }
  Ligacao(const Ligacao&) = delete;
  Ligacao& operator=(const Ligacao&) = delete;
};

// Waits while a sender held at the queue's bound still gets lines in, and answers how many it
// had sent by then.
int ate_parar(const std::atomic<int>& enviadas) {
  int vistas;
  do {
    vistas = enviadas;
    std::this_thread::sleep_for(300ms);
  } while (enviadas != vistas);
  return vistas;
}

// While the peer does not read, snapshots waiting at the end of the queue give way to newer
// ones; every other message goes out, in order, right after the snapshot sent before it.
TEST(CanalJanelas, InstantaneosSeJuntamSemPassarAsOutrasMensagens) {
  Ligacao ligacao;
  ASSERT_TRUE(ligacao.canal);
  auto& canal = *ligacao.canal;
  constexpr int N = 20000, CADA = 500;
  const std::string enchimento(500, 'z');
  for (int i = 0; i < N; ++i) {
    ASSERT_TRUE(canal.enviar_instantaneo({{"n", i}, {"z", enchimento}}));
    if (i % CADA == CADA - 1) {
      ASSERT_TRUE(canal.enviar({{"k", i}}));
    }
  }
  auto lidas =
      ler_ate(ligacao.par.deles.fd, [](const JsonCanal& j) { return j.value("k", -1) == N - 1; });

  int instantaneos = 0, ultimo = -1;
  std::vector<int> outros, esperados;
  for (std::size_t i = 0; i < lidas.size(); ++i) {
    if (lidas[i].contains("n")) {
      int n = lidas[i]["n"];
      EXPECT_GT(n, ultimo) << "um instantâneo mais velho depois de um mais novo";
      ultimo = n;
      ++instantaneos;
    } else {
      int k = lidas[i]["k"];
      outros.push_back(k);
      ASSERT_GT(i, 0u);
      EXPECT_EQ(lidas[i - 1].value("n", -1), k) << "antes da mensagem " << k;
    }
  }
  for (int k = CADA - 1; k < N; k += CADA) esperados.push_back(k);
  EXPECT_EQ(outros, esperados);
  EXPECT_EQ(ultimo, N - 1);
  EXPECT_LT(instantaneos, N / 4);
}

// A line merges only into the last one waiting: an identical request, or a snapshot into a
// snapshot. Nothing ever merges past a line behind it, so the peer ends on what it would have
// ended on had every line gone (a request asked again after another one runs again), and once
// the writer took a request, the same request goes again.
TEST(CanalJanelas, SoAUltimaLinhaQueEsperaSeJuntaENadaMudaOFim) {
  enum Envio { comum, instantaneo, unico };
  struct Caso {
    const char* nome;
    std::vector<std::pair<Envio, std::string>> envios;
    std::vector<std::string> esperado;
  };
  const std::vector<Caso> casos = {
      {"pedido repetido", {{unico, "A"}, {unico, "A"}, {unico, "A"}}, {"A"}},
      {"pedido de novo depois de outro",
       {{unico, "A"}, {unico, "B"}, {unico, "A"}},
       {"A", "B", "A"}},
      {"pedido de novo depois de uma mensagem",
       {{unico, "A"}, {comum, "m"}, {unico, "B"}, {unico, "B"}, {unico, "A"}},
       {"A", "m", "B", "A"}},
      {"pedido de novo depois de um instantâneo",
       {{unico, "A"}, {instantaneo, "e1"}, {unico, "A"}},
       {"A", "e1", "A"}},
      {"mensagens iguais vão todas", {{comum, "m"}, {comum, "m"}}, {"m", "m"}},
      {"pedido igual a uma mensagem", {{comum, "A"}, {unico, "A"}, {comum, "A"}}, {"A", "A", "A"}},
      {"instantâneos", {{instantaneo, "e1"}, {instantaneo, "e2"}}, {"e2"}},
      {"instantâneos separados",
       {{instantaneo, "e1"}, {unico, "A"}, {instantaneo, "e2"}, {instantaneo, "e3"}},
       {"e1", "A", "e3"}},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    Ligacao ligacao;
    ASSERT_TRUE(ligacao.canal);
    auto& canal = *ligacao.canal;
    // More than the socket holds: the writer is stuck on it while the rest waits in the queue.
    ASSERT_TRUE(canal.enviar({{"enchimento", std::string(4u << 20, 'e')}}));
    for (const auto& [envio, v] : caso.envios) {
      const JsonCanal m = {{"v", v}};
      ASSERT_TRUE(envio == comum         ? canal.enviar(m)
                  : envio == instantaneo ? canal.enviar_instantaneo(m)
                                         : canal.enviar_unico(m));
    }
    ASSERT_TRUE(canal.enviar({{"fim", true}}));
    auto lidas =
        ler_ate(ligacao.par.deles.fd, [](const JsonCanal& j) { return j.contains("fim"); });
    std::vector<std::string> vistos;
    for (const auto& j : lidas) {
      if (j.contains("v")) vistos.push_back(j["v"]);
    }
    EXPECT_EQ(vistos, caso.esperado);

    // Taken by the writer, it no longer waits: the same request goes again.
    ASSERT_TRUE(canal.enviar_unico({{"v", "A"}}));
    EXPECT_EQ(ler_ate(ligacao.par.deles.fd, [](const JsonCanal&) { return true; }),
              std::vector<JsonCanal>{JsonCanal({{"v", "A"}})});
  }
}

// Sends from the main thread (the one that made the channel) or from a thread of its own.
void mandar(bool de_outra_thread, const std::function<void()>& envios) {
  if (!de_outra_thread) return envios();
  std::thread(envios).join();
}

// A peer that stops reading while messages keep coming ends after a few seconds, whether the
// main loop queues past the bound or a thread of its own is held at it; the clock judges the
// peer, not a sender waiting.
TEST(CanalJanelas, ParQueNaoLeAcabaQuandoAFilaEnche) {
  for (bool de_outra_thread : {false, true}) {
    SCOPED_TRACE(de_outra_thread ? "de outra thread" : "do laço principal");
    Ligacao ligacao;
    ASSERT_TRUE(ligacao.canal);
    auto& canal = *ligacao.canal;
    constexpr int N = 64 * 1024;
    std::atomic<int> enviadas = 0;
    auto envios = [&] {
      const std::string kib(1000, 'k');
      for (int i = 0; i < N; ++i) {
        canal.enviar({{"i", i}, {"k", kib}});
        ++enviadas;
      }
    };
    std::thread remetente;
    if (de_outra_thread) {
      remetente = std::thread(envios);
      // Held at the bound: it stops far short of everything until the channel ends.
      ate_parar(enviadas);
      EXPECT_LT(enviadas, N / 2);
    } else {
      envios();  // never waits
    }
    EXPECT_TRUE(rodar_ate([&] { return ligacao.acabou; }));
    if (remetente.joinable()) remetente.join();
    EXPECT_EQ(enviadas, N);
  }
}

// This process's resident memory.
std::size_t memoria_residente() {
  std::ifstream statm("/proc/self/statm");
  std::size_t tamanho = 0, residente = 0;
  if (!(statm >> tamanho >> residente)) return 0;
  return residente * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The queue's bound is on what its lines cost in memory, not on their text alone: a thread that
// floods a peer that reads nothing with tiny lines, each costing several times its text, is
// held while this process has grown by about the bound, not by several times it.
TEST(CanalJanelas, LinhasPequenasContamOQueCustam) {
  Ligacao ligacao;
  ASSERT_TRUE(ligacao.canal);
  auto& canal = *ligacao.canal;
  const std::size_t antes = memoria_residente();
  ASSERT_GT(antes, 0u);
  std::atomic<int> enviadas = 0;
  std::thread remetente([&] {
    for (int i = 0; i < 4'000'000; ++i) {
      canal.enviar({{"i", i}});
      ++enviadas;
    }
  });
  // Held at the bound until the channel ends.
  const int vistas = ate_parar(enviadas);
  const std::size_t cresceu = memoria_residente() - std::min(antes, memoria_residente());
  // The bound is 16 MiB; counted by their text, these lines would take about three times that.
  EXPECT_LT(cresceu, 32u << 20) << vistas << " lines held";
  ::shutdown(ligacao.par.deles.fd, SHUT_RDWR);
  remetente.join();
}

// A peer that reads, only slower than lines come: every line arrives, in order, on a channel
// that goes on, whether the main loop queues them past the bound or a thread of its own waits
// for room.
TEST(CanalJanelas, ParLentoRecebeTudoEOCanalSegue) {
  for (bool de_outra_thread : {false, true}) {
    SCOPED_TRACE(de_outra_thread ? "de outra thread" : "do laço principal");
    Ligacao ligacao;
    ASSERT_TRUE(ligacao.canal);
    auto& canal = *ligacao.canal;
    constexpr int N = 40 * 1024;  // 40 MiB of lines, well past the queue's bound
    std::vector<JsonCanal> lidas;
    std::thread leitor([&] {
      std::string resto;
      char buffer[16384];
      while (lidas.size() < static_cast<std::size_t>(N)) {
        ssize_t n = ::recv(ligacao.par.deles.fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        resto.append(buffer, static_cast<std::size_t>(n));
        std::size_t de = 0;
        for (std::size_t p; (p = resto.find('\n', de)) != std::string::npos; de = p + 1) {
          lidas.push_back(JsonCanal::parse(resto.substr(de, p - de)));
        }
        resto.erase(0, de);
        std::this_thread::sleep_for(100us);
      }
    });
    mandar(de_outra_thread, [&] {
      const std::string kib(1000, 'k');
      for (int i = 0; i < N; ++i) ASSERT_TRUE(canal.enviar({{"i", i}, {"k", kib}}));
    });
    leitor.join();
    ASSERT_EQ(lidas.size(), static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i) ASSERT_EQ(lidas[i]["i"], i);
    rodar_ate([] { return false; }, 50ms);
    EXPECT_FALSE(ligacao.acabou);
  }
}

// Reads at the far end, on a thread of its own, at most `cada_vez` bytes (none when zero) every
// `intervalo` until `ate`, then all it can, and counts the lines.
struct LeitorDevagar {
  std::atomic<int> linhas = 0;
  std::atomic<bool> parar = false;
  std::thread thread;

  LeitorDevagar(int fd, std::chrono::steady_clock::time_point ate, std::size_t cada_vez,
                std::chrono::milliseconds intervalo) {
    thread = std::thread([this, fd, ate, cada_vez, intervalo] {
      std::vector<char> buffer(1u << 20);
      while (!parar) {
        const bool devagar = std::chrono::steady_clock::now() < ate;
        if (devagar && cada_vez == 0) {
          std::this_thread::sleep_for(intervalo);
          continue;
        }
        ssize_t n = ::recv(fd, buffer.data(), devagar ? cada_vez : buffer.size(), MSG_DONTWAIT);
        if (n == 0) return;
        for (ssize_t i = 0; i < n; ++i) linhas += buffer[static_cast<std::size_t>(i)] == '\n';
        if (n < 0 || devagar) std::this_thread::sleep_for(n < 0 ? 5ms : intervalo);
      }
    });
  }
  ~LeitorDevagar() {
    parar = true;
    if (thread.joinable()) thread.join();
  }
};

// A peer that takes nothing while lines wait for it is ended after a few seconds, however
// little waits: a few small lines, or a small line more every 100 ms, which does not start the
// count again.
TEST(CanalJanelas, ParParadoAcabaPeloTempoPorPoucoQueEspere) {
  struct Caso {
    const char* nome;
    bool mais_linhas;
    Ligacao ligacao{true};
  };
  const auto inicio = std::chrono::steady_clock::now();
  Caso casos[] = {{"só as que esperam", false}, {"mais uma a cada 100 ms", true}};
  for (auto& c : casos) {
    ASSERT_TRUE(c.ligacao.canal);
    for (int i = 0; i < 100; ++i)
      ASSERT_TRUE(c.ligacao.canal->enviar({{"i", i}, {"z", std::string(100, 'z')}}));
  }
  auto proxima = inicio;
  rodar_ate(
      [&] {
        if (std::chrono::steady_clock::now() >= proxima) {
          proxima += 100ms;
          for (auto& c : casos) {
            if (c.mais_linhas && !c.ligacao.acabou) c.ligacao.canal->enviar({{"mais", 1}});
          }
        }
        return casos[0].ligacao.acabou && casos[1].ligacao.acabou;
      },
      30s);
  for (auto& c : casos) {
    SCOPED_TRACE(c.nome);
    EXPECT_TRUE(c.ligacao.acabou);
    if (!c.ligacao.acabou) continue;
    EXPECT_GE(c.ligacao.quando_acabou - inicio, 4s);
    EXPECT_LT(c.ligacao.quando_acabou - inicio, 15s);
  }
}

// A peer that takes a little every second, with far more waiting than it takes for longer than
// the peer is given, is not stopped: the channel goes on and every line arrives. So does one
// that took nothing for a while when nothing more was to be sent, and the socket was full: its
// count starts when a line comes again.
TEST(CanalJanelas, ParQueLeDevagarOuDepoisDeUmSilencioSegue) {
  const auto inicio = std::chrono::steady_clock::now();

  Ligacao lento{true};
  ASSERT_TRUE(lento.canal);
  auto& canal_lento = *lento.canal;
  constexpr int N_LENTO = 400;  // about 400 KiB, taken 32 KiB a second until 9 s
  for (int i = 0; i < N_LENTO; ++i) {
    ASSERT_TRUE(canal_lento.enviar({{"i", i}, {"z", std::string(1000, 'z')}}));
  }
  LeitorDevagar leitor_lento{lento.par.deles.fd, inicio + 9s, 32u << 10, 1000ms};

  // The other peer takes nothing until 7 s. Its socket is filled to the brim with small lines,
  // one at a time, each taken by the writer, so that nothing is left in the queue.
  Ligacao quieto{true};
  ASSERT_TRUE(quieto.canal);
  auto& canal_quieto = *quieto.canal;
  int cabe = 0;
  socklen_t tamanho = sizeof cabe;
  ASSERT_EQ(::getsockopt(quieto.par.nosso, SOL_SOCKET, SO_SNDBUF, &cabe, &tamanho), 0);
  int enviadas = 0;
  for (int no_socket = 0; no_socket < cabe; ++enviadas) {
    ASSERT_TRUE(canal_quieto.enviar({{"i", enviadas}}));
    const int antes = no_socket;
    ASSERT_TRUE(rodar_ate([&] {
      return ::ioctl(quieto.par.nosso, SIOCOUTQ, &no_socket) == 0 && no_socket > antes;
    })) << "line "
        << enviadas << " was not written";
  }
  rodar_ate([&] { return std::chrono::steady_clock::now() >= inicio + 6s; }, 10s);
  ASSERT_TRUE(canal_quieto.enviar({{"i", enviadas++}}));
  LeitorDevagar leitor_quieto{quieto.par.deles.fd, inicio + 7s, 0, 10ms};

  rodar_ate([&] { return std::chrono::steady_clock::now() >= inicio + 10s; }, 20s);
  EXPECT_FALSE(lento.acabou) << "a peer that reads slowly was ended";
  EXPECT_FALSE(quieto.acabou) << "a peer was ended as soon as a line came after a silence";
  EXPECT_TRUE(rodar_ate(
      [&] { return leitor_lento.linhas == N_LENTO && leitor_quieto.linhas == enviadas; }));
  EXPECT_FALSE(lento.acabou || quieto.acabou);
}

// The main loop never waits for room: while the peer reads nothing it queues past the bound,
// and once the peer reads, every line arrives in order on a channel that goes on.
TEST(CanalJanelas, LacoPrincipalPassaDoLimiteSemEsperar) {
  Ligacao ligacao;
  ASSERT_TRUE(ligacao.canal);
  auto& canal = *ligacao.canal;
  constexpr int N = 24 * 1024;  // 24 MiB
  const std::string kib(1000, 'k');
  for (int i = 0; i < N; ++i) ASSERT_TRUE(canal.enviar({{"i", i}, {"k", kib}}));
  auto lidas = ler_ate(ligacao.par.deles.fd, [](const JsonCanal& j) { return j["i"] == N - 1; });
  ASSERT_EQ(lidas.size(), static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) ASSERT_EQ(lidas[i]["i"], i);
  rodar_ate([] { return false; }, 50ms);
  EXPECT_FALSE(ligacao.acabou);
}

// The main loop never waits, but a peer that takes only a little every second while the main
// loop keeps adding to a queue past its bound cannot keep up: it is ended after a few seconds,
// instead of this process's memory growing for as long as the flood lasts.
TEST(CanalJanelas, ParQueNaoAcompanhaOLacoPrincipalAcaba) {
  Ligacao ligacao{true};
  ASSERT_TRUE(ligacao.canal);
  auto& canal = *ligacao.canal;
  LeitorDevagar leitor{ligacao.par.deles.fd, std::chrono::steady_clock::now() + 60s, 64u << 10,
                       1000ms};
  // 1 MiB every 100 ms, for at most 30 s.
  const std::string kib(1000, 'k');
  const auto fim = std::chrono::steady_clock::now() + 30s;
  for (int i = 0; !ligacao.acabou && std::chrono::steady_clock::now() < fim;) {
    for (int j = 0; j < 1024; ++j) ASSERT_TRUE(canal.enviar({{"i", i++}, {"k", kib}}));
    rodar_ate([&] { return ligacao.acabou; }, 100ms);
  }
  EXPECT_TRUE(ligacao.acabou);
}

// A peer that goes away while the queue is nearly full: the write that fails ends the channel,
// so a sender that may wait is not held for room that will never come.
TEST(CanalJanelas, ParQueSaiNaoDeixaRemetenteEsperando) {
  Ligacao ligacao;
  ASSERT_TRUE(ligacao.canal);
  auto& canal = *ligacao.canal;
  const std::string kib(1000, 'k');
  for (int i = 0; i < 15 * 1024; ++i) ASSERT_TRUE(canal.enviar({{"i", i}, {"k", kib}}));
  ::close(std::exchange(ligacao.par.deles.fd, -1));
  auto inicio = std::chrono::steady_clock::now();
  mandar(true, [&] {
    for (int i = 0; i < 4 * 1024; ++i) ASSERT_TRUE(canal.enviar({{"i", i}, {"k", kib}}));
  });
  // Held for room, the sender would wait the channel's five seconds; the margin is for a loaded
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 4s);
  EXPECT_TRUE(rodar_ate([&] { return ligacao.acabou; }, 2s));
}

// Dropping a channel whose writer waits on a peer that reads nothing, with lines still queued
// past the bound, ends the writer at once.
TEST(CanalJanelas, DestruirComEscritorPresoAcabaLogo) {
  Ligacao ligacao;
  ASSERT_TRUE(ligacao.canal);
  auto& canal = ligacao.canal;
  const std::string kib(1000, 'k');
  for (int i = 0; i < 20 * 1024; ++i) ASSERT_TRUE(canal->enviar({{"i", i}, {"k", kib}}));
  auto inicio = std::chrono::steady_clock::now();
  canal.reset();
  // Held, the writer would end only when the peer is judged stuck, five seconds on.
  EXPECT_LT(std::chrono::steady_clock::now() - inicio, 4s);
}

// A line with no end from the other process ends the channel at the reader's cap instead of
// growing this process's memory.
TEST(CanalJanelas, LinhaSemFimDoOutroLadoAcabaOCanal) {
  Ligacao ligacao;
  ASSERT_TRUE(ligacao.canal);
  std::thread escritor([fd = ligacao.par.deles.fd] {
    const std::string mib(1u << 20, 'x');
    for (std::size_t total = 0; total <= MAXIMO_LINHA_CANAL + mib.size();) {
      ssize_t n = ::send(fd, mib.data(), mib.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      total += static_cast<std::size_t>(n);
    }
  });
  EXPECT_TRUE(rodar_ate([&] { return ligacao.acabou; }, 20s));
  ::shutdown(ligacao.par.deles.fd, SHUT_RDWR);
  escritor.join();
}

// A line longer than the peer reads is refused to the caller, not queued: the channel goes on.
TEST(CanalJanelas, LinhaLongaDemaisVoltaAoChamadorEOCanalSegue) {
  Ligacao ligacao;
  ASSERT_TRUE(ligacao.canal);
  auto& canal = *ligacao.canal;
  EXPECT_FALSE(canal.enviar({{"x", std::string(MAXIMO_LINHA_CANAL, 'x')}}));
  EXPECT_FALSE(canal.enviar_instantaneo({{"x", std::string(MAXIMO_LINHA_CANAL, 'x')}}));
  EXPECT_TRUE(canal.enviar({{"x", 1}}));
  auto lidas = ler_ate(ligacao.par.deles.fd, [](const JsonCanal&) { return true; });
  EXPECT_EQ(lidas, std::vector<JsonCanal>{JsonCanal({{"x", 1}})});
  rodar_ate([] { return false; }, 50ms);
  EXPECT_FALSE(ligacao.acabou);
}

// How late a 100 ms timer on the main loop runs.
struct Pontualidade {
  std::chrono::steady_clock::time_point ultima = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration pior{};
  static gboolean bater(gpointer dados) {
    auto* p = static_cast<Pontualidade*>(dados);
    auto agora = std::chrono::steady_clock::now();
    p->pior = std::max(p->pior, agora - p->ultima - 100ms);
    p->ultima = agora;
    return G_SOURCE_CONTINUE;
  }
};

// Two main loops, each in its own process, that fill each other's channel: this one sends a
// 64 KiB command on every turn of its loop, the other answers each one inline with 1 MiB. Both
// queues go past their bound, yet neither loop waits for the other: both timers stay on time
// and the channel stays up while both sides read. A loop that waited for room would wait for a
// loop that waits for it, until the peer is judged stuck after 5 s: the timers' bound is well
// short of that and well above what a loaded machine makes a busy loop late by.
TEST(CanalJanelas, DoisLacosQueSeEnchemNaoEsperamUmPeloOutro) {
  int par[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, par), 0);
  const char* argv[] = {VANTORA_PONTA_CANAL_EXE, nullptr};
  const gint origem[] = {par[1]};
  const gint destino[] = {FD_CANAL_JANELAS};
  GPid filho = 0;
  gint saida = -1;
  GError* erro = nullptr;
  gboolean ok = g_spawn_async_with_pipes_and_fds(
      nullptr, argv, nullptr,
      static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDIN_FROM_DEV_NULL), nullptr,
      nullptr, -1, -1, -1, origem, destino, 1, &filho, nullptr, &saida, nullptr, &erro);
  ::close(par[1]);
  if (!ok) {
    ::close(par[0]);
    std::string texto = erro ? erro->message : "?";
    if (erro) g_error_free(erro);
    FAIL() << texto;
  }

  struct Estado {
    std::unique_ptr<CanalJanelas> canal;
    std::string comando = std::string(64u << 10, 'c');
    long enviados = 0, respostas = 0;
    bool acabou = false, encheu = false;
  } e;
  e.canal = std::make_unique<CanalJanelas>(
      par[0], [&](const JsonCanal&) { ++e.respostas; }, [&] { e.acabou = true; });
  // Enough unanswered commands that both queues pass their bound (16 MiB of commands here, as
  // many answers there), and no more, so that the other side's memory stays in reason.
  constexpr long PENDENTES = 360;
  guint a_cada_volta = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer dados) {
        auto* e = static_cast<Estado*>(dados);
        if (e->enviados - e->respostas < PENDENTES) {
          e->canal->enviar({{"n", e->enviados++}, {"c", e->comando}});
        } else {
          e->encheu = true;
        }
        return gboolean(G_SOURCE_CONTINUE);
      },
      &e, nullptr);
  Pontualidade pontualidade;
  guint relogio = g_timeout_add(100, Pontualidade::bater, &pontualidade);
  // At least 3 s, and until as many commands as it keeps unanswered went out (a loaded machine
  // may take longer to get there).
  const auto inicio = std::chrono::steady_clock::now();
  for (auto agora = inicio; !e.acabou && agora < inicio + 60s && (agora < inicio + 3s || !e.encheu);
       agora = std::chrono::steady_clock::now()) {
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(a_cada_volta);
  g_source_remove(relogio);
  // A loop held up at the end shows too, though its timer had no turn to run since.
  Pontualidade::bater(&pontualidade);
  EXPECT_FALSE(e.acabou) << "o canal acabou";
  EXPECT_TRUE(e.encheu) << e.enviados << " enviados, " << e.respostas << " respostas";
  EXPECT_LT(pontualidade.pior, 2s) << "o relógio deste laço atrasou";
  EXPECT_GE(e.respostas, 1);

  // The other side tells its own figures once it sees the end.
  e.canal->encerrar();
  std::string relato;
  char buffer[256];
  for (ssize_t n; (n = ::read(saida, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    relato.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(saida);
  int estado = 0;
  while (::waitpid(filho, &estado, 0) < 0 && errno == EINTR) {
  }
  e.canal.reset();
  EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << estado;
  long long atraso_deles = -1;
  long respondidos = -1;
  ASSERT_EQ(std::sscanf(relato.c_str(), "%lld %ld", &atraso_deles, &respondidos), 2) << relato;
  EXPECT_GE(atraso_deles, 0);
  EXPECT_LT(atraso_deles, 2000) << "o relógio do outro laço atrasou";
  EXPECT_GE(respondidos, e.respostas);
}

}  // namespace
}  // namespace vantora::plataforma
