// Child processes and the line reader under hostile conditions.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "ajuda.hpp"
#include "comum/processo.hpp"
#include "nucleo/log.hpp"

namespace vantora {
namespace {

// As the application does: a write to a pipe nobody reads any more fails instead of ending the
// tests.
const bool sem_sigpipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

std::vector<std::string> linhas_do_log() {
  std::vector<std::string> r;
  std::ifstream f(arquivo_log());
  for (std::string l; std::getline(f, l);) r.push_back(l);
  return r;
}

// Writes `dados` into a pipe from another thread and reads it back line by line.
std::vector<std::string> ler_linhas(const std::string& dados, std::size_t tamanho,
                                    std::size_t limite, bool com_aviso = true) {
  int f[2];
  EXPECT_EQ(::pipe(f), 0);
  Descritor leitura(f[0]);
  std::thread escritor([&dados, fd = f[1]] {
    Descritor escrita(fd);
    (void)escrever_tudo(escrita.fd(), dados);
  });
  LeitorLinhas l(leitura.fd(), tamanho, limite,
                 com_aviso ? std::function<void(std::string_view)>(registrar) : nullptr);
  std::vector<std::string> linhas;
  while (auto s = l.proxima()) linhas.push_back(*s);
  escritor.join();
  return linhas;
}

// A line over the limit never goes out, not even its first part; the lines around it do. The
// same holds whatever the first buffer: one larger than the limit (where a whole over-long line
// with its line feed fits in one read) included.
TEST(LeitorLinhas, LinhaLongaDemaisEDescartadaInteiraEAProximaLeNormalmente) {
  for (std::size_t tamanho : {4u, 8u, 9u, 64u}) {
    SCOPED_TRACE("buffer de " + std::to_string(tamanho));
    teste::HomeTemporaria home;
    auto linhas = ler_linhas("curta\n" + std::string(20, 'x') + "\r\nseguinte\n12345678\n" +
                                 "12345678\r\n" + "123456789",
                             tamanho, 8);
    // "12345678\r" is nine bytes before its line feed: over the limit too.
    EXPECT_EQ(linhas, (std::vector<std::string>{"curta", "seguinte", "12345678"}));
    const std::string aviso = "app: linha com mais de 8 bytes descartada";
    auto log = linhas_do_log();
    ASSERT_EQ(log.size(), 3u);
    for (const auto& l : log) EXPECT_EQ(l, aviso);
  }
}

// A reader nobody listens to (the update helper's, the tests') drops the same way, silently.
TEST(LeitorLinhas, SemAvisoDescartaDoMesmoJeitoENadaVaiAoLog) {
  teste::HomeTemporaria home;
  auto linhas = ler_linhas(std::string(20, 'x') + "\nseguinte\n", 4, 8, false);
  EXPECT_EQ(linhas, (std::vector<std::string>{"seguinte"}));
  EXPECT_TRUE(linhas_do_log().empty());
}

TEST(LeitorLinhas, LinhaDe64MBEDescartadaELOResto) {
  teste::HomeTemporaria home;
  std::string dados(64u << 20, 'a');
  dados += "\n{\"type\":\"status\"}\nfim";
  auto linhas = ler_linhas(dados, 8192, LIMITE_LINHA);
  EXPECT_EQ(linhas, (std::vector<std::string>{"{\"type\":\"status\"}", "fim"}));
  EXPECT_EQ(linhas_do_log().size(), 1u);
}

struct Cano {
  Descritor leitura, escrita;
  Cano() {
    int f[2];
    EXPECT_EQ(::pipe2(f, O_CLOEXEC), 0);
    leitura = Descritor(f[0]);
    escrita = Descritor(f[1]);
  }
};

// The child's end, played by a pipe whose write end closes (a process descriptor reads the same):
// the reader takes what the pipes held then, as LeitorLinhas would at their end of stream, and
// nothing a leftover that still holds them writes later. Each case through standard output and,
// the same bytes, through standard error, with a buffer (4) and a limit (8) the lines cross.
TEST(LeitorDoFilho, NoFimDoFilhoLeOQueOCanoTinhaENadaDepois) {
  const std::string longa(20, 'x');
  std::string muitas;
  for (int i = 0; i < 1000; ++i) muitas += "abcdefg\n";
  struct Caso {
    const char* nome;
    std::string antes;   // in the pipe when the child ends
    std::string depois;  // written by the leftover once the first line was read
    std::vector<std::string> linhas;
    std::size_t avisos = 0;
    bool sobra = true;  // whether a leftover still holds the pipe's write end
  } casos[] = {
      {"fim antes de dados", "", "tarde\n", {}},
      {"dados e depois o fim", "um\ndois\n", "tres\n", {"um", "dois"}},
      {"última linha sem quebra", "um\ndo", "is\n", {"um", "do"}},
      {"CR LF, e CR no fim sem quebra", "um\r\ndois\r", "\n", {"um", "dois\r"}},
      {"longa demais cruzando o fim", "curta\n" + longa, "\nseguinte\n", {"curta"}, 1},
      {"longa demais antes do fim", longa + "\r\nok\n", "mais\n", {"ok"}, 1},
      {"no limite sem quebra", "12345678", "9\n", {"12345678"}},
      {"além do limite sem quebra", "123456789", "\nseguinte\n", {}, 1},
      {"muito mais que o buffer", muitas, "", std::vector<std::string>(1000, "abcdefg")},
      {"sem sobra", "um\ndois", "", {"um", "dois"}, 0, false},
  };
  for (const auto& c : casos) {
    for (bool pela_saida : {true, false}) {
      SCOPED_TRACE(std::string(c.nome) + (pela_saida ? ", saída" : ", erro"));
      Cano dados, fim;
      ASSERT_FALSE(escrever_tudo(dados.escrita.fd(), c.antes));
      if (!c.sobra) dados.escrita.fechar();
      fim.escrita.fechar();
      std::vector<std::string> linhas, avisos;
      auto ler_primeira = [&, escrito = false](std::string_view l) mutable {
        linhas.emplace_back(l);
        if (!std::exchange(escrito, true) && !c.depois.empty()) {
          ASSERT_FALSE(escrever_tudo(dados.escrita.fd(), c.depois));
        }
      };
      LeitorDoFilho leitor(
          pela_saida ? std::move(dados.leitura) : Descritor(),
          pela_saida ? Descritor() : std::move(dados.leitura), std::move(fim.leitura), ler_primeira,
          [&](std::string_view a) { avisos.emplace_back(a); }, 4, 8);
      while (auto l = leitor.proxima()) ler_primeira(*l);
      leitor.esperar_fim();
      EXPECT_EQ(linhas, c.linhas);
      EXPECT_EQ(avisos,
                std::vector<std::string>(c.avisos, "app: linha com mais de 8 bytes descartada"));
    }
  }
}

// Whether `pid` still runs (a zombie nobody reaped yet counts as ended).
bool vivo(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return false;
  auto fecha = stat.rfind(')');
  return fecha != std::string::npos && fecha + 2 < stat.size() && stat[fecha + 2] != 'Z';
}

// A helper process starts a child through iniciar_filho and is then killed outright: the child
// must not stay behind as an orphan.
TEST(Filhos, FilhoTerminaQuandoQuemOIniciouEMorto) {
  int cano[2];
  ASSERT_EQ(::pipe(cano), 0);
  pid_t ajudante = ::fork();
  ASSERT_GE(ajudante, 0);
  if (ajudante == 0) {
    ::close(cano[0]);
    auto f = iniciar_filho({"/bin/sleep", {"60"}, std::nullopt, {}});
    pid_t neto = f ? f->filho.pid() : -1;
    (void)!::write(cano[1], &neto, sizeof neto);
    ::pause();
    ::_exit(0);
  }
  ::close(cano[1]);
  pid_t neto = -1;
  ASSERT_EQ(::read(cano[0], &neto, sizeof neto), static_cast<ssize_t>(sizeof neto));
  ::close(cano[0]);
  ASSERT_GT(neto, 0);
  ASSERT_TRUE(vivo(neto));
  ::kill(ajudante, SIGKILL);
  ::waitpid(ajudante, nullptr, 0);
  auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (vivo(neto) && std::chrono::steady_clock::now() < limite) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(vivo(neto));
  if (vivo(neto)) ::kill(neto, SIGKILL);
}

// What the launcher left open (without close-on-exec) never reaches a child; what the caller
// hands over on purpose does, at the number it chose.
TEST(Filhos, SoOsDescritoresPadraoEOsRepassadosChegamAoFilho) {
  int cano[2];
  ASSERT_EQ(::pipe(cano), 0);
  Descritor leitura(cano[0]), escrita(cano[1]);
  // Inherited descriptors as a launcher leaves them: open across exec, low and high.
  Descritor herdado_baixo(::fcntl(escrita.fd(), F_DUPFD, 10));
  Descritor herdado_alto(::fcntl(escrita.fd(), F_DUPFD, 251));
  ASSERT_TRUE(herdado_baixo.aberto() && herdado_alto.aberto());

  // The child's descriptors, looked at from outside once it runs its program (iniciar_filho
  // returns after the exec).
  auto descritores_do_filho = [](ComandoFilho c) {
    auto f = iniciar_filho(c);
    EXPECT_TRUE(f.ok()) << f.erro();
    if (!f) return std::vector<int>{};
    // Right after the exec the loader and the program's own start (libraries, locale) open and
    // close files of their own: look once the program sleeps in its read of standard input.
    auto pasta = "/proc/" + std::to_string(f->filho.pid());
    auto esperando_entrada = [&] {
      std::ifstream stat(pasta + "/stat");
      std::string linha;
      std::getline(stat, linha);
      auto fim_do_nome = linha.rfind(')');
      return linha.find("(cat)") != std::string::npos && fim_do_nome != std::string::npos &&
             linha.compare(fim_do_nome, 4, ") S ") == 0;
    };
    auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!esperando_entrada() && std::chrono::steady_clock::now() < limite) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<int> r;
    for (const auto& e : std::filesystem::directory_iterator(pasta + "/fd")) {
      r.push_back(std::stoi(e.path().filename().string()));
    }
    std::sort(r.begin(), r.end());
    f->entrada.fechar();
    (void)f->filho.esperar();
    return r;
  };
  EXPECT_EQ(descritores_do_filho({"/bin/cat", {}, std::nullopt, {}}), (std::vector<int>{0, 1, 2}));

  ComandoFilho c{"/bin/sh", {"-c", "echo oi >&5; exec cat"}, std::nullopt, {}};
  c.repassar = {{herdado_alto.fd(), 5}};
  EXPECT_EQ(descritores_do_filho(c), (std::vector<int>{0, 1, 2, 5}));
  escrita.fechar();
  herdado_baixo.fechar();
  herdado_alto.fechar();
  char buf[8] = {};
  EXPECT_EQ(::read(leitura.fd(), buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "oi\n");
}

// A one-shot child that leaves a process behind holding both its outputs (here for a minute):
// the run ends with the child, with all it wrote before its end.
TEST(Filhos, RodarAteOFimAcabaComOFilhoMesmoComUmaSobraNosCanos) {
  using namespace std::chrono_literals;
  ComandoFilho c{
      "/bin/sh", {"-c", "sleep 60 & echo $!; echo erro >&2; printf fim; exit 4"}, std::nullopt, {}};
  auto rodando = std::async(std::launch::async, [&] { return rodar_ate_o_fim(c); });
  // A run that waited for the leftover would take a minute.
  const bool a_tempo = rodando.wait_for(20s) == std::future_status::ready;
  auto r = rodando.get();
  ASSERT_TRUE(r.ok()) << r.erro();
  auto quebra = r->saida.find('\n');
  ASSERT_NE(quebra, std::string::npos) << r->saida;
  ::kill(std::stoi(r->saida.substr(0, quebra)), SIGKILL);
  EXPECT_TRUE(a_tempo);
  EXPECT_EQ(r->saida.substr(quebra + 1), "fim");
  EXPECT_EQ(r->erro, "erro\n");
  EXPECT_EQ(r->codigo, 4);
  EXPECT_FALSE(r->cortada);
}

// A real child that leaves a process behind holding both its pipes (here for an hour): its lines
// and its standard error are read, the reading ends with the child, and the child waits, ended
// and unreaped, for its one wait. With its process descriptor, and with the thread a kernel
// without them gets.
TEST(LeitorDoFilho, SobraQueSeguraOsCanosNaoEscondeOFimDoFilho) {
  using namespace std::chrono_literals;
  ComandoFilho c{"/bin/sh",
                 {"-c", "sleep 3600 & echo $!; echo dois; echo erro >&2; printf tres; exit 3"},
                 std::nullopt,
                 {}};
  c.entrada_nula = true;
  for (bool sem_pidfd : {false, true}) {
    SCOPED_TRACE(sem_pidfd ? "com a thread" : "com o pidfd");
    auto f = iniciar_filho(c);
    ASSERT_TRUE(f.ok()) << f.erro();
    const pid_t pid = f->filho.pid();
    auto fim = f->filho.vigiar_fim(sem_pidfd);
    ASSERT_TRUE(fim.ok()) << fim.erro();
    std::atomic<pid_t> sobra{0};
    std::vector<std::string> linhas, erros;
    std::promise<void> pronto;
    std::thread leitura([&] {
      LeitorDoFilho l(std::move(f->saida), std::move(f->erro), std::move(fim.valor()),
                      [&](std::string_view e) { erros.emplace_back(e); });
      while (auto s = l.proxima()) {
        if (linhas.empty()) sobra = std::stoi(*s);
        linhas.push_back(*s);
      }
      l.esperar_fim();
      pronto.set_value();
    });
    // A reader that waited for the leftover would wait an hour.
    const bool a_tempo = pronto.get_future().wait_for(20s) == std::future_status::ready;
    if (sobra > 0) ::kill(sobra, SIGKILL);
    leitura.join();
    EXPECT_TRUE(a_tempo);
    ASSERT_EQ(linhas.size(), 3u);
    EXPECT_EQ(linhas[1], "dois");
    EXPECT_EQ(linhas[2], "tres");
    EXPECT_EQ(erros, std::vector<std::string>{"erro"});
    siginfo_t info{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, pid);
    EXPECT_EQ(f->filho.esperar(), 3);
    EXPECT_FALSE(f->filho.vigiar_fim().ok());
  }
}

}  // namespace
}  // namespace vantora
