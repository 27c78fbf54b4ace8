// The single running instance and start at login of the Linux platform.
#include "plataforma/gtk/instancia_gtk.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>

#include "ajuda.hpp"
#include "desktop/sessao.hpp"
#include "nucleo/configuracao.hpp"
#include "plataforma/gtk/inicio_gtk.hpp"

namespace vantora::plataforma {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const EntradaAutostart ENTRADA{NOME_PRODUTO, DESCRICAO_PACOTE, "/opt/Vantora/vantora"};

// What the running instance received, waited for with a time limit.
struct Recebidas {
  std::mutex trava;
  std::condition_variable cv;
  std::vector<Lancamento> entregas;

  std::function<void(Lancamento)> receptor() {
    return [this](Lancamento e) {
      std::lock_guard t(trava);
      entregas.push_back(std::move(e));
      cv.notify_all();
    };
  }
  bool esperar(std::size_t n, std::chrono::milliseconds limite = 5s) {
    std::unique_lock t(trava);
    return cv.wait_for(t, limite, [&] { return entregas.size() >= n; });
  }
};

// Connects the stream socket `fd` to the instance's socket.
bool conectar(int fd, const fs::path& socket) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, socket.c_str(), sizeof sa.sun_path - 1);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
}

// `n` connections to the instance that never say a word; fewer when one could not connect.
std::vector<Descritor> conexoes_caladas(const fs::path& socket, int n) {
  std::vector<Descritor> caladas;
  for (int i = 0; i < n; ++i) {
    Descritor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!conectar(s.fd(), socket)) break;
    caladas.push_back(std::move(s));
  }
  return caladas;
}

// What came back on the socket before it closed (or its receive deadline passed).
std::string ler_ate_fechar(int fd) {
  std::string r;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) r.append(buf, static_cast<std::size_t>(n));
  return r;
}

// A raw client: sends the text and answers what came back before the socket closed.
std::string enviar_cru(const fs::path& socket, const std::string& texto) {
  Descritor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!conectar(s.fd(), socket)) return "(sem conexão)";
  (void)escrever_tudo(s.fd(), texto);
  ::shutdown(s.fd(), SHUT_WR);
  return ler_ate_fechar(s.fd());
}

// Lowers this process's descriptor limit to 40 and takes every free descriptor below it; none
// when a step failed.
std::optional<std::vector<Descritor>> esgotar_descritores() {
  rlimit baixo{};
  if (::getrlimit(RLIMIT_NOFILE, &baixo) != 0) return std::nullopt;
  baixo.rlim_cur = 40;
  if (::setrlimit(RLIMIT_NOFILE, &baixo) != 0) return std::nullopt;
  std::vector<Descritor> gastos;
  for (;;) {
    Descritor d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!d.aberto()) break;
    gastos.push_back(std::move(d));
  }
  if (errno != EMFILE) return std::nullopt;
  return gastos;
}

// The child that played the instance ends within a minute with code 0 (its code says which step
// failed); one still running then is killed.
void filho_acaba_bem(pid_t pid) {
  auto fim = teste::esperar_fim(pid, 60s);
  if (!fim.terminou) {
    ::kill(pid, SIGKILL);
    (void)teste::esperar_fim(pid, 10s);
  }
  ASSERT_TRUE(fim.terminou);
  EXPECT_EQ(fim.codigo, 0) << "sinal " << fim.sinal;
}

// One byte over a pipe, from one side of a fork to the other: the child telling it is ready, or
// this process letting the child go on. Each side closes the end it does not use (a child that
// counts its free descriptors, before it takes them); giving or waiting for the sign closes it
// too.
struct Sinal {
  Descritor ler, escrever;
  Sinal() {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return;
    ler = Descritor(p[0]);
    escrever = Descritor(p[1]);
  }
  bool criado() const { return ler.aberto(); }
  bool avisar() {
    ler.fechar();
    return ::write(escrever.fd(), "s", 1) == 1;
  }
  // Whether the other side gave the sign; nothing comes when it failed a step before (a child's
  // exit code says which) or gave up.
  bool esperar() {
    escrever.fechar();
    char c = 0;
    return ::read(ler.fd(), &c, 1) == 1;
  }
};

class Instancia : public ::testing::Test {
 protected:
  // Forks a child of ours to play the running instance, so that a descriptor limit set low
  // there (it is the whole process's) leaves every other thread of the test program alone. The
  // child takes the instance (exit code 10 when it cannot), then exits with what `passos`
  // answers, given what the instance receives: 0, or which step failed. -1 when the fork failed.
  pid_t instancia_no_filho(const std::function<int(Recebidas&)>& passos) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    ::_exit([&] {
      Recebidas recebidas;
      ParteInstancia primeira(base);
      auto r = primeira.tomar(recebidas.receptor());
      if (!r.ok() || !r.valor()) return 10;
      return passos(recebidas);
    }());
  }

  teste::HomeTemporaria pasta;
  fs::path base = pasta / "vantora-teste";
  fs::path socket = base.string() + ".sock";
};

TEST_F(Instancia, SegundaAberturaEntregaArgumentosEPastaAPrimeira) {
  Recebidas recebidas;
  ParteInstancia primeira(base);
  auto r = primeira.tomar(recebidas.receptor());
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_TRUE(r.valor());
  EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  ParteInstancia segunda(base);
  auto r2 = segunda.tomar(nullptr);
  ASSERT_TRUE(r2.ok()) << r2.erro();
  EXPECT_FALSE(r2.valor());
  Lancamento e{{"--abrir", "ação \"citada\"", ""}, "/pasta com espaço"};
  EXPECT_EQ(segunda.entregar(e), std::nullopt);
  ASSERT_TRUE(recebidas.esperar(1));
  EXPECT_EQ(recebidas.entregas[0], e);
}

TEST_F(Instancia, FimDaPrimeiraLiberaAVezMesmoComOSocketDeixadoPara) {
  {
    ParteInstancia primeira(base);
    ASSERT_TRUE(primeira.tomar(nullptr).valor());
  }
  ASSERT_TRUE(fs::exists(fs::symlink_status(socket)));  // left behind, as after a crash
  Recebidas recebidas;
  ParteInstancia nova(base);
  auto r = nova.tomar(recebidas.receptor());
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_TRUE(r.valor());
  ParteInstancia outra(base);
  EXPECT_FALSE(outra.tomar(nullptr).valor());
  EXPECT_EQ(outra.entregar({{}, "/"}), std::nullopt);
  EXPECT_TRUE(recebidas.esperar(1));
}

TEST_F(Instancia, EntregaInvalidaNaoTemReciboNemChega) {
  Recebidas recebidas;
  ParteInstancia primeira(base);
  ASSERT_TRUE(primeira.tomar(recebidas.receptor()).valor());
  for (const char* ruim : {"", "não é json\n", "[1,2]\n", "{\"argumentos\":[1],\"pasta\":\"/\"}\n",
                           "{\"argumentos\":[],\"pasta\":3}\n", "{\"argumentos\":[]}\n",
                           "{\"argumentos\":[],\"pasta\":\"/\"}"}) {
    EXPECT_EQ(enviar_cru(socket, ruim), "") << ruim;
  }
  // One line larger than the cap is refused too.
  EXPECT_EQ(enviar_cru(socket, std::string(70 * 1024, ' ') + "\n"), "");
  // The instance still serves a good one afterwards.
  EXPECT_EQ(enviar_cru(socket, "{\"argumentos\":[\"x\"],\"pasta\":\"/p\"}\n"), "ok\n");
  ASSERT_TRUE(recebidas.esperar(1));
  std::lock_guard t(recebidas.trava);
  ASSERT_EQ(recebidas.entregas.size(), 1u);
  EXPECT_EQ(recebidas.entregas[0], (Lancamento{{"x"}, "/p"}));
}

// Connections that never say a word once made each launch wait its turn behind them, two
// seconds apiece: 30 of them made the next launch give up.
TEST_F(Instancia, ConexoesCaladasNaoImpedemASegundaAbertura) {
  Recebidas recebidas;
  ParteInstancia primeira(base);
  ASSERT_TRUE(primeira.tomar(recebidas.receptor()).valor());
  auto caladas = conexoes_caladas(socket, 30);
  ASSERT_EQ(caladas.size(), 30u);
  ParteInstancia segunda(base);
  EXPECT_FALSE(segunda.tomar(nullptr).valor());
  EXPECT_EQ(segunda.entregar({{"--abrir"}, "/p"}), std::nullopt);
  ASSERT_TRUE(recebidas.esperar(1));
  EXPECT_EQ(recebidas.entregas[0], (Lancamento{{"--abrir"}, "/p"}));
}

// The instance's process runs out of descriptors for a while, so accept fails (EMFILE): the
// listener keeps listening, and the launch that waited meanwhile and a later one both hand over
// once descriptors are free again.
TEST_F(Instancia, SemDescritoresPorUmTempoContinuaEscutando) {
  const pid_t pid = instancia_no_filho([&](Recebidas& recebidas) {
    Descritor esperando(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    timeval prazo{5, 0};
    ::setsockopt(esperando.fd(), SOL_SOCKET, SO_RCVTIMEO, &prazo, sizeof prazo);
    rlimit antes{};
    if (::getrlimit(RLIMIT_NOFILE, &antes) != 0) return 11;
    rlimit baixo = antes;
    baixo.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &baixo) != 0) return 12;
    std::vector<Descritor> gastos;
    int erro = 0;
    while (erro == 0) {
      Descritor d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      if (d.aberto()) {
        gastos.push_back(std::move(d));
      } else {
        erro = errno;
      }
    }
    if (erro != EMFILE) return 13;
    // A launch arrives while the instance cannot take it.
    if (!conectar(esperando.fd(), socket)) return 14;
    std::this_thread::sleep_for(500ms);
    gastos.clear();
    if (::setrlimit(RLIMIT_NOFILE, &antes) != 0) return 15;

    const std::string linha = "{\"argumentos\":[\"esperou\"],\"pasta\":\"/a\"}\n";
    if (escrever_tudo(esperando.fd(), linha)) return 16;
    char recibo[8] = {};
    if (::read(esperando.fd(), recibo, sizeof recibo - 1) != 3 || std::string(recibo) != "ok\n")
      return 17;
    ParteInstancia segunda(base);
    if (segunda.tomar(nullptr).valor()) return 18;
    if (segunda.entregar({{"depois"}, "/b"})) return 19;
    if (!recebidas.esperar(2)) return 20;
    std::lock_guard t(recebidas.trava);
    return recebidas.entregas == std::vector<Lancamento>{{{"esperou"}, "/a"}, {{"depois"}, "/b"}}
               ? 0
               : 21;
  });
  ASSERT_GE(pid, 0);
  filho_acaba_bem(pid);
}

// With few descriptors (the limit set low), connections that say nothing took every one the
// instance could open: a launch then waited behind them two seconds a batch and gave up. Once
// accept runs out of descriptors, the oldest connection gives way, and the launch hands over.
TEST_F(Instancia, ConexoesCaladasComPoucosDescritoresNaoImpedemASegundaAbertura) {
  Sinal pronto;
  ASSERT_TRUE(pronto.criado());
  // The running instance is a child of ours with the low limit; the connections and the launch
  // come from this process, whose limit stays as it is.
  const pid_t pid = instancia_no_filho([&](Recebidas& recebidas) {
    pronto.ler.fechar();
    // A low limit, then room for a few connections only: every free descriptor below it is
    // taken, and six are given back.
    auto gastos = esgotar_descritores();
    if (!gastos || gastos->size() < 6) return 16;
    gastos->resize(gastos->size() - 6);
    if (!pronto.avisar()) return 13;
    if (!recebidas.esperar(1, 20s)) return 14;
    std::lock_guard t(recebidas.trava);
    return recebidas.entregas[0] == Lancamento{{"--abrir"}, "/p"} ? 0 : 15;
  });
  ASSERT_GE(pid, 0);
  if (pronto.esperar()) {
    auto caladas = conexoes_caladas(socket, 40);
    ASSERT_EQ(caladas.size(), 40u);
    ParteInstancia segunda(base);
    EXPECT_FALSE(segunda.tomar(nullptr).valor());
    EXPECT_EQ(segunda.entregar({{"--abrir"}, "/p"}), std::nullopt);
  }
  filho_acaba_bem(pid);
}

// Launches that connect while the instance is out of descriptors have all sent their line by
// the time a descriptor is free. Once accept ran short again, the oldest connection gave way
// before its line was read: of five such launches only the last got its receipt.
TEST_F(Instancia, LancamentosQueEsperaramPorDescritoresTodosTemRecibo) {
  constexpr std::size_t LANCAMENTOS = 5;
  Sinal pronto, liberar;
  ASSERT_TRUE(pronto.criado());
  ASSERT_TRUE(liberar.criado());
  // The running instance is a child of ours, at its descriptor limit until told to free two
  // (or until this end of the pipe closes); the launches come from this process.
  const pid_t pid = instancia_no_filho([&](Recebidas& recebidas) {
    pronto.ler.fechar();
    liberar.escrever.fechar();
    auto gastos = esgotar_descritores();
    if (!gastos || gastos->size() < 2) return 13;
    if (!pronto.avisar()) return 14;
    if (!liberar.esperar()) return 15;
    gastos->resize(gastos->size() - 2);
    if (!recebidas.esperar(LANCAMENTOS, 20s)) return 16;
    std::lock_guard t(recebidas.trava);
    return recebidas.entregas.size() == LANCAMENTOS ? 0 : 17;
  });
  ASSERT_GE(pid, 0);
  [&] {
    if (!pronto.esperar()) return;
    // Each launch connects (queued behind the listener) and sends its line, as `entregar` does.
    std::vector<Descritor> lancamentos;
    for (std::size_t i = 0; i < LANCAMENTOS; ++i) {
      Descritor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      ASSERT_TRUE(conectar(s.fd(), socket)) << i;
      timeval prazo{20, 0};
      ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &prazo, sizeof prazo);
      std::string linha = "{\"argumentos\":[\"" + std::to_string(i) + "\"],\"pasta\":\"/p\"}\n";
      ASSERT_EQ(escrever_tudo(s.fd(), linha), std::nullopt) << i;
      ::shutdown(s.fd(), SHUT_WR);
      lancamentos.push_back(std::move(s));
    }
    ASSERT_TRUE(liberar.avisar());
    for (std::size_t i = 0; i < LANCAMENTOS; ++i) {
      EXPECT_EQ(ler_ate_fechar(lancamentos[i].fd()), "ok\n") << "lançamento " << i;
    }
  }();
  liberar.escrever.fechar();
  filho_acaba_bem(pid);
}

// A launch that has sent part of its line when the instance runs out of descriptors keeps its
// connection: the one that gives way is a connection that has sent nothing, and the launch's
// line, finished afterwards, is answered and handed over.
TEST_F(Instancia, LancamentoNoMeioDaLinhaNaoCedeAVagaSemDescritores) {
  constexpr std::size_t LIVRES = 3;
  Sinal pronto;
  ASSERT_TRUE(pronto.criado());
  // The running instance is a child of ours with room for LIVRES connections; the launch and
  // the silent connections come from this process.
  const pid_t pid = instancia_no_filho([&](Recebidas& recebidas) {
    pronto.ler.fechar();
    auto gastos = esgotar_descritores();
    if (!gastos || gastos->size() < LIVRES) return 13;
    gastos->resize(gastos->size() - LIVRES);
    if (!pronto.avisar()) return 14;
    if (!recebidas.esperar(1, 20s)) return 15;
    std::lock_guard t(recebidas.trava);
    return recebidas.entregas == std::vector<Lancamento>{{{"meio"}, "/p"}} ? 0 : 16;
  });
  ASSERT_GE(pid, 0);
  [&] {
    if (!pronto.esperar()) return;
    const std::string linha = "{\"argumentos\":[\"meio\"],\"pasta\":\"/p\"}\n";
    const std::size_t meio = linha.size() / 2;
    Descritor lancamento(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(conectar(lancamento.fd(), socket));
    timeval prazo{20, 0};
    ::setsockopt(lancamento.fd(), SOL_SOCKET, SO_RCVTIMEO, &prazo, sizeof prazo);
    ASSERT_EQ(::send(lancamento.fd(), linha.data(), meio, MSG_NOSIGNAL),
              static_cast<ssize_t>(meio));
    // One connection more than there is room for: the instance must close one to take it.
    auto caladas = conexoes_caladas(socket, LIVRES);
    ASSERT_EQ(caladas.size(), LIVRES);
    std::vector<pollfd> p{{lancamento.fd(), POLLIN, 0}};
    for (const auto& c : caladas) p.push_back({c.fd(), POLLIN, 0});
    ASSERT_GT(::poll(p.data(), p.size(), 20'000), 0) << "no connection was closed";
    EXPECT_EQ(p[0].revents, 0) << "the launch mid-line was closed";
    EXPECT_TRUE(
        std::any_of(p.begin() + 1, p.end(), [](const pollfd& c) { return c.revents != 0; }));

    const ssize_t resto = static_cast<ssize_t>(linha.size() - meio);
    EXPECT_EQ(::send(lancamento.fd(), linha.data() + meio, linha.size() - meio, MSG_NOSIGNAL),
              resto);
    ::shutdown(lancamento.fd(), SHUT_WR);
    EXPECT_EQ(ler_ate_fechar(lancamento.fd()), "ok\n");
  }();
  filho_acaba_bem(pid);
}

TEST_F(Instancia, OutroUsuarioNaoEntrega) {
  if (::geteuid() != 0) GTEST_SKIP() << "precisa de root para agir como outro usuário";
  Recebidas recebidas;
  ParteInstancia primeira(base);
  ASSERT_TRUE(primeira.tomar(recebidas.receptor()).valor());
  // Open the way on purpose, so that only the uid check stands between the other user and us.
  fs::permissions(pasta.pasta(), fs::perms::all);
  fs::permissions(socket, fs::perms::all);
  std::string programa =
      "import os, socket, sys\n"
      "os.setgid(65534); os.setuid(65534)\n"
      "s = socket.socket(socket.AF_UNIX)\n"
      "s.connect(sys.argv[1])\n"
      "try:\n"
      "  s.sendall(b'{\"argumentos\":[],\"pasta\":\"/\"}\\n')\n"
      "  s.shutdown(socket.SHUT_WR)\n"
      "  print(repr(s.recv(16)))\n"
      "except OSError:  # closed on us: no receipt either\n"
      "  print(repr(b''))\n";
  auto r = rodar_ate_o_fim({"/usr/bin/python3", {"-c", programa, socket.string()}, {}, {}});
  ASSERT_TRUE(r.ok()) << r.erro();
  ASSERT_EQ(r->codigo, 0) << r->erro;  // it connected
  EXPECT_EQ(r->saida, "b''\n");        // and got no receipt
  EXPECT_FALSE(recebidas.esperar(1, 300ms));
}

TEST_F(Instancia, TravaSemNinguemEscutandoDizQueNinguemEscuta) {
  // The lock is held (an instance that is ending) but nothing listens.
  Descritor trava(::open((base.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(trava.fd(), LOCK_EX), 0);
  ParteInstancia segunda(base);
  EXPECT_FALSE(segunda.tomar(nullptr).valor());
  bool ninguem = false;
  EXPECT_NE(segunda.entregar({{}, "/"}, &ninguem), std::nullopt);
  EXPECT_TRUE(ninguem);
}

// A cleaner empties the runtime folder (or removes it) while the instance runs: a later launch
// then made a lock file of its own and ran beside it. It finds the running instance instead and
// hands over, whatever of the folder is gone.
TEST_F(Instancia, PastaLimpaNaoDeixaUmaSegundaInstancia) {
  const fs::path trava = base.string() + ".lock";
  struct Caso {
    const char* nome;
    std::function<void()> limpar;
  };
  const std::vector<Caso> casos = {
      {"a trava", [&] { fs::remove(trava); }},
      {"a trava e o socket",
       [&] {
         fs::remove(trava);
         fs::remove(socket);
       }},
      {"a pasta inteira",
       [&] {
         fs::remove_all(base.parent_path());
         // As the next launch does: the folder made again, for this user alone.
         ASSERT_EQ(criar_pasta_so_nossa(base.parent_path()), std::nullopt);
       }},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Recebidas recebidas;
    ParteInstancia primeira(base);
    ASSERT_TRUE(primeira.tomar(recebidas.receptor()).valor());
    c.limpar();
    ParteInstancia segunda(base);
    auto r = segunda.tomar(nullptr);
    ASSERT_TRUE(r.ok()) << r.erro();
    EXPECT_FALSE(r.valor()) << "duas instâncias";
    Lancamento e{{"--abrir"}, "/depois"};
    EXPECT_EQ(segunda.entregar(e), std::nullopt);
    ASSERT_TRUE(recebidas.esperar(1));
    EXPECT_EQ(recebidas.entregas[0], e);
  }
  // Once the instance has ended, its abstract socket is gone with it: the next launch runs.
  ParteInstancia depois(base);
  EXPECT_TRUE(depois.tomar(nullptr).valor());
}

// Another user's process that holds the instance's abstract name first keeps nobody from
// running, and gets no launch: the lock in the user's own folder decides, and the launches go to
// the socket there.
TEST_F(Instancia, NomeAbstratoDeOutroUsuarioNaoImpedeNemRecebe) {
  if (::geteuid() != 0) GTEST_SKIP() << "precisa de root para agir como outro usuário";
  Sinal pronto;
  ASSERT_TRUE(pronto.criado());
  const std::string nome = nome_abstrato(base);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::_exit([&] {
      pronto.ler.fechar();
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 11;
      Descritor s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_un sa{};
      sa.sun_family = AF_UNIX;
      std::memcpy(sa.sun_path + 1, nome.data(), nome.size());
      auto n = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + nome.size());
      if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&sa), n) != 0 || ::listen(s.fd(), 8) != 0)
        return 12;
      if (!pronto.avisar()) return 13;
      // Holds the name until the test kills it.
      for (;;) ::pause();
    }());
  }
  struct Matar {
    pid_t pid;
    ~Matar() {
      ::kill(pid, SIGKILL);
      (void)teste::esperar_fim(pid, 10s);
    }
  } matar{pid};
  ASSERT_TRUE(pronto.esperar());

  Recebidas recebidas;
  ParteInstancia primeira(base);
  auto r = primeira.tomar(recebidas.receptor());
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_TRUE(r.valor());
  ParteInstancia segunda(base);
  EXPECT_FALSE(segunda.tomar(nullptr).valor());
  EXPECT_EQ(segunda.entregar({{"x"}, "/p"}), std::nullopt);
  EXPECT_TRUE(recebidas.esperar(1));
}

// The runtime folder holds the lock, the socket and the status item's images: one that anyone
// else can enter, or that is a link or another user's, is never used.
TEST(PastaDeExecucao, SoUmaPastaDoUsuarioSemEntradaParaOutros) {
  struct Caso {
    const char* nome;
    std::function<void(const fs::path&)> preparar;  // makes `pasta` (absent when it does nothing)
    bool aceita;
  };
  auto com_modo = [](fs::perms modo) {
    return [modo](const fs::path& pasta) {
      fs::create_directory(pasta);
      fs::permissions(pasta, modo);
    };
  };
  std::vector<Caso> casos = {
      {"ausente", [](const fs::path&) {}, true},
      {"0700", com_modo(fs::perms::owner_all), true},
      {"0755",
       com_modo(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                fs::perms::others_read | fs::perms::others_exec),
       false},
      {"0711", com_modo(fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec),
       false},
      {"0770", com_modo(fs::perms::owner_all | fs::perms::group_all), false},
      {"0701", com_modo(fs::perms::owner_all | fs::perms::others_exec), false},
      {"ligação para uma pasta 0700",
       [](const fs::path& pasta) {
         fs::path alvo = pasta.string() + "-alvo";
         fs::create_directory(alvo);
         fs::permissions(alvo, fs::perms::owner_all);
         fs::create_directory_symlink(alvo, pasta);
       },
       false},
      {"arquivo", [](const fs::path& pasta) { teste::escrever_arquivo(pasta, "x"); }, false},
  };
  if (::geteuid() == 0) {
    casos.push_back({"0700 de outro usuário",
                     [&](const fs::path& pasta) {
                       com_modo(fs::perms::owner_all)(pasta);
                       ASSERT_EQ(::chown(pasta.c_str(), 65534, 65534), 0);
                     },
                     false});
  }
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    teste::PastaTemporaria raiz;
    const fs::path propria = raiz / "propria";
    c.preparar(propria);
    // The session's folder is not usable, so the choice falls on `propria`.
    auto r = pasta_de_execucao(raiz / "sem-sessao", propria);
    EXPECT_EQ(r.ok(), c.aceita) << (r.ok() ? r->string() : r.erro());
    if (r.ok()) {
      EXPECT_EQ(r.valor(), propria);
    }
    // The session's folder in the same state is passed over for `propria`.
    const fs::path sessao = raiz / "sessao";
    c.preparar(sessao);
    const bool ha_sessao = fs::exists(fs::symlink_status(sessao));
    fs::remove_all(propria);
    auto s = pasta_de_execucao(sessao, propria);
    ASSERT_TRUE(s.ok()) << s.erro();
    EXPECT_EQ(s.valor(), c.aceita && ha_sessao ? sessao : propria);
  }
}

TEST(InstanciaNome, UmaPorHomeEPastaSoDoUsuario) {
  EXPECT_EQ(nome_da_instancia("/home/ana"), nome_da_instancia("/home/ana"));
  EXPECT_NE(nome_da_instancia("/home/ana"), nome_da_instancia("/tmp/outra-home"));
  auto p = pasta_de_execucao();
  ASSERT_TRUE(p.ok()) << p.erro();
  struct stat st {};
  ASSERT_EQ(::lstat(p->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// ---- start at login -----------------------------------------------------------------------------

TEST(Autostart, ValorDeExecCitadoComoAEntradaDeDesktopPede) {
  struct Caso {
    std::string executavel, valor;
  };
  for (const auto& c : std::vector<Caso>{
           {"/opt/Vantora/vantora", "/opt/Vantora/vantora"},
           {"/home/ana/Meus Apps/Vantora/vantora", "\"/home/ana/Meus Apps/Vantora/vantora\""},
           {"/x/100%/vantora", "/x/100%%/vantora"},
           // Inside quotes $ gets a backslash, which the string escape then doubles.
           {"/a$b/vantora", "\"/a\\\\$b/vantora\""},
           {"/a\"b/vantora", "\"/a\\\\\"b/vantora\""},
           {"/ação/vantora", "/ação/vantora"},
       }) {
    EXPECT_EQ(valor_exec(c.executavel), c.valor) << c.executavel;
  }
}

TEST(Autostart, LigarDesligarEODesktopDesligando) {
  teste::HomeTemporaria home;
  EXPECT_FALSE(autostart_ligado(home.pasta()).valor());
  // Turning off what is not there is no error.
  EXPECT_EQ(definir_autostart(home.pasta(), ENTRADA, false), std::nullopt);

  ASSERT_EQ(definir_autostart(home.pasta(), ENTRADA, true), std::nullopt);
  fs::path arquivo = home / ".config/autostart/vantora.desktop";
  std::string texto = teste::ler_arquivo(arquivo);
  EXPECT_EQ(texto.rfind("[Desktop Entry]\n", 0), 0u) << texto;
  EXPECT_NE(texto.find("\nType=Application\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("\nName=Vantora\n"), std::string::npos) << texto;
  EXPECT_NE(texto.find("\nExec=/opt/Vantora/vantora\n"), std::string::npos) << texto;
  EXPECT_TRUE(autostart_ligado(home.pasta()).valor());
  // No temporary file stays beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(arquivo.parent_path()), {}), 1);

  // The desktop's own switch counts as off.
  teste::escrever_arquivo(arquivo, texto + "Hidden=true\n");
  EXPECT_FALSE(autostart_ligado(home.pasta()).valor());
  teste::escrever_arquivo(arquivo, "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n");
  EXPECT_FALSE(autostart_ligado(home.pasta()).valor());
  // ...but only in its own group.
  teste::escrever_arquivo(arquivo, "[Desktop Entry]\nExec=x\n[Outro]\nHidden=true\n");
  EXPECT_TRUE(autostart_ligado(home.pasta()).valor());

  ASSERT_EQ(definir_autostart(home.pasta(), ENTRADA, false), std::nullopt);
  EXPECT_FALSE(fs::exists(arquivo));
  EXPECT_FALSE(autostart_ligado(home.pasta()).valor());
}

TEST(Autostart, SemHomeEErro) {
  EXPECT_FALSE(autostart_ligado("").ok());
  EXPECT_NE(definir_autostart("", ENTRADA, true), std::nullopt);
}

}  // namespace
}  // namespace vantora::plataforma
