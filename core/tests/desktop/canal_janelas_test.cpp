// The channel to the windows process on its own, over a socket pair whose far end the test
// reads late or never, as a busy or stuck windows process would.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "plataforma/gtk/canal/canal_janelas.hpp"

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

// While the peer does not read, snapshots waiting at the end of the queue give way to newer
// ones; every other message goes out, in order, right after the snapshot sent before it.
TEST(CanalJanelas, InstantaneosSeJuntamSemPassarAsOutrasMensagens) {
  Par par;
  ASSERT_GE(par.nosso, 0);
  CanalJanelas canal(
      par.nosso, [](const JsonCanal&) {}, [] {});
  constexpr int N = 20000, CADA = 500;
  const std::string enchimento(500, 'z');
  for (int i = 0; i < N; ++i) {
    ASSERT_TRUE(canal.enviar_substituivel({{"n", i}, {"z", enchimento}}));
    if (i % CADA == CADA - 1) {
      ASSERT_TRUE(canal.enviar({{"k", i}}));
    }
  }
  auto lidas = ler_ate(par.deles.fd, [](const JsonCanal& j) { return j.value("k", -1) == N - 1; });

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

// A request whose repeat changes nothing is queued once while an identical one still waits;
// once the writer took it, the same request goes again.
TEST(CanalJanelas, PedidoIgualQueAindaEsperaNaoEntraDeNovo) {
  Par par;
  ASSERT_GE(par.nosso, 0);
  CanalJanelas canal(
      par.nosso, [](const JsonCanal&) {}, [] {});
  // More than the socket holds: the writer is stuck on it while the rest waits in the queue.
  ASSERT_TRUE(canal.enviar({{"enchimento", std::string(4u << 20, 'e')}}));
  const JsonCanal script = {{"tipo", "script"}, {"rotulo", "configurar"}, {"script", "f()"}};
  const JsonCanal mostrar = {{"tipo", "mostrar"}, {"rotulo", "configurar"}};
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(canal.enviar_unico(script));
    ASSERT_TRUE(canal.enviar_unico(mostrar));
    ASSERT_TRUE(canal.enviar({{"k", i}}));
  }
  auto lidas = ler_ate(par.deles.fd, [](const JsonCanal& j) { return j.value("k", -1) == 999; });
  ASSERT_EQ(lidas.size(), 1u + 2u + 1000u);
  EXPECT_EQ(lidas[1], script);
  EXPECT_EQ(lidas[2], mostrar);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(lidas[3 + i].value("k", -1), i);

  ASSERT_TRUE(canal.enviar_unico(script));
  EXPECT_EQ(ler_ate(par.deles.fd, [](const JsonCanal&) { return true; }),
            std::vector<JsonCanal>{script});
}

// A peer that stops reading while messages keep coming: the queue stops at its bound and the
// channel ends as if the peer had gone.
TEST(CanalJanelas, ParQueNaoLeAcabaQuandoAFilaEnche) {
  Par par;
  ASSERT_GE(par.nosso, 0);
  bool acabou = false;
  CanalJanelas canal(
      par.nosso, [](const JsonCanal&) {}, [&] { acabou = true; });
  const std::string kib(1024, 'k');
  for (int i = 0; i < 64 * 1024; ++i) ASSERT_TRUE(canal.enviar({{"i", i}, {"k", kib}}));
  EXPECT_TRUE(rodar_ate([&] { return acabou; }));
}

// A peer that reads, only slower than lines come: the senders wait for room instead, and every
// line arrives, in order, on a channel that goes on.
TEST(CanalJanelas, ParLentoRecebeTudoEOCanalSegue) {
  Par par;
  ASSERT_GE(par.nosso, 0);
  bool acabou = false;
  CanalJanelas canal(
      par.nosso, [](const JsonCanal&) {}, [&] { acabou = true; });
  constexpr int N = 40 * 1024;  // 40 MiB of lines, well past the queue's bound
  std::vector<JsonCanal> lidas;
  std::thread leitor([&] {
    std::string resto;
    char buffer[16384];
    while (lidas.size() < static_cast<std::size_t>(N)) {
      ssize_t n = ::recv(par.deles.fd, buffer, sizeof buffer, 0);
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
  const std::string kib(1000, 'k');
  for (int i = 0; i < N; ++i) ASSERT_TRUE(canal.enviar({{"i", i}, {"k", kib}}));
  leitor.join();
  ASSERT_EQ(lidas.size(), static_cast<std::size_t>(N));
  for (int i = 0; i < N; ++i) ASSERT_EQ(lidas[i]["i"], i);
  rodar_ate([] { return false; }, 50ms);
  EXPECT_FALSE(acabou);
}

// A line longer than the peer reads is refused to the caller, not queued: the channel goes on.
TEST(CanalJanelas, LinhaLongaDemaisVoltaAoChamadorEOCanalSegue) {
  Par par;
  ASSERT_GE(par.nosso, 0);
  bool acabou = false;
  CanalJanelas canal(
      par.nosso, [](const JsonCanal&) {}, [&] { acabou = true; });
  EXPECT_FALSE(canal.enviar({{"x", std::string(MAXIMO_LINHA_CANAL, 'x')}}));
  EXPECT_FALSE(canal.enviar_substituivel({{"x", std::string(MAXIMO_LINHA_CANAL, 'x')}}));
  EXPECT_TRUE(canal.enviar({{"x", 1}}));
  auto lidas = ler_ate(par.deles.fd, [](const JsonCanal&) { return true; });
  EXPECT_EQ(lidas, std::vector<JsonCanal>{JsonCanal({{"x", 1}})});
  rodar_ate([] { return false; }, 50ms);
  EXPECT_FALSE(acabou);
}

}  // namespace
}  // namespace vantora::plataforma
