// The stand-in collector's entry, its record and the supervised mode.
#include "coletor.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>

extern char** environ;

namespace coletor {

namespace {
std::mutex trava_arquivos;

std::string ler_tudo(std::istream& in) {
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One line at the end of a private file (created 0600).
void anexar(const std::string& caminho, const Json& j) {
  if (caminho.empty()) return;
  std::string linha = j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  std::lock_guard t(trava_arquivos);
  int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  for (std::string_view resto = linha; !resto.empty();) {
    ssize_t n = ::write(fd, resto.data(), resto.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    resto.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

std::string argumento(const Execucao& e, const std::string& nome, const std::string& padrao) {
  for (std::size_t i = 0; i + 1 < e.args.size(); ++i)
    if (e.args[i] == nome) return e.args[i + 1];
  return padrao;
}
}  // namespace

Json secao(const Execucao& e, const char* nome) {
  if (e.cenario.is_object() && e.cenario.contains(nome)) return e.cenario[nome];
  return nullptr;
}

void registrar_execucao(const Execucao& e, const std::string& entrada) {
  if (e.registro.empty()) return;
  Json env = Json::object();
  for (char** v = environ; v && *v; ++v) {
    std::string s(*v);
    auto i = s.find('=');
    env[s.substr(0, i)] = s.substr(i + 1);
  }
  std::error_code ec;
  Json r = {{"args", e.args},
            {"env", env},
            {"cwd", std::filesystem::current_path(ec).string()},
            {"pid", static_cast<long>(::getpid())}};
  if (e.registrar_entrada) {
    r["stdin"] = entrada;
  } else {
    r["stdin_bytes"] = entrada.size();
  }
  anexar(e.registro, r);
}

void registrar_evento(const Execucao& e, const Json& evento) {
  anexar(e.eventos, evento);
}

namespace {

// A scripted text: a JSON string as it stands, or {"hex":"..."} for bytes a JSON text cannot
// hold (a line that is not UTF-8).
std::string bytes_do_roteiro(const Json& t) {
  if (t.is_string()) return t.get<std::string>();
  std::string r;
  if (!t.is_object()) return r;
  std::string hex = t.value("hex", "");
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    r += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return r;
}

// How many runs were recorded before this one (the record already holds this run's line).
std::size_t execucoes_anteriores(const Execucao& e) {
  if (e.registro.empty()) return 0;
  std::ifstream f(e.registro);
  std::size_t n = 0;
  for (std::string l; std::getline(f, l);) ++n;
  return n > 0 ? n - 1 : 0;
}

// A process left behind: holds standard output and standard error (nothing else of ours) and
// lives on after the collector, `ms` ms or until killed, writing nothing unless told to. Forked
// from a process with threads, it only makes system calls: all it writes is made beforehand.
struct Sobra {
  std::string saida, erro;  // written on SIGUSR1
  long ms = 60000;
  std::string eventos;  // the events file, or empty
  // The events it records, one per write, by outcome.
  std::string saida_ok, saida_epipe, saida_falhou, erro_ok, erro_epipe, erro_falhou;
};

void anexar_sem_alocar(const std::string& caminho, const std::string& linha) {
  if (caminho.empty()) return;
  int fd = ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  while (::write(fd, linha.data(), linha.size()) < 0 && errno == EINTR) {
  }
  ::close(fd);
}

// Writes all of `dados` to `fd`: 0, or the errno that stopped it.
int escrever_sem_alocar(int fd, const std::string& dados) {
  for (std::size_t feito = 0; feito < dados.size();) {
    ssize_t n = ::write(fd, dados.data() + feito, dados.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    feito += static_cast<std::size_t>(n);
  }
  return 0;
}

[[noreturn]] void viver_como_sobra(const Sobra& s, const sigset_t& usr1) {
  // A reader gone is an outcome to record, not a death.
  ::signal(SIGPIPE, SIG_IGN);
  ::close_range(3, ~0U, 0);
  timespec agora{};
  ::clock_gettime(CLOCK_MONOTONIC, &agora);
  const long long fim = agora.tv_sec * 1000LL + agora.tv_nsec / 1000000 + s.ms;
  for (;;) {
    ::clock_gettime(CLOCK_MONOTONIC, &agora);
    long long falta = fim - (agora.tv_sec * 1000LL + agora.tv_nsec / 1000000);
    if (falta <= 0) ::_exit(0);
    timespec espera{static_cast<time_t>(falta / 1000), static_cast<long>(falta % 1000) * 1000000};
    if (::sigtimedwait(&usr1, nullptr, &espera) != SIGUSR1) continue;
    if (!s.saida.empty()) {
      int e = escrever_sem_alocar(1, s.saida);
      anexar_sem_alocar(s.eventos, e == 0       ? s.saida_ok
                                   : e == EPIPE ? s.saida_epipe
                                                : s.saida_falhou);
    }
    if (!s.erro.empty()) {
      int e = escrever_sem_alocar(2, s.erro);
      anexar_sem_alocar(s.eventos, e == 0 ? s.erro_ok : e == EPIPE ? s.erro_epipe : s.erro_falhou);
    }
  }
}

}  // namespace

void deixar_sobra(const Execucao& e, const Json& pedida) {
  const Json c = pedida.is_object() ? pedida : Json::object();
  Sobra s;
  for (const auto& t : c.value("linhas", Json::array())) s.saida += bytes_do_roteiro(t);
  for (const auto& t : c.value("erros", Json::array())) s.erro += bytes_do_roteiro(t) + "\n";
  s.ms = c.value("ms", s.ms);
  s.eventos = e.eventos;
  auto evento = [](const char* onde, const char* resultado) {
    return Json{{"sobra_escreveu", onde}, {"resultado", resultado}}.dump() + "\n";
  };
  s.saida_ok = evento("saida", "ok");
  s.saida_epipe = evento("saida", "EPIPE");
  s.saida_falhou = evento("saida", "falhou");
  s.erro_ok = evento("erro", "ok");
  s.erro_epipe = evento("erro", "EPIPE");
  s.erro_falhou = evento("erro", "falhou");
  // SIGUSR1 blocked from before the fork: a test that sends it as soon as it reads the pid never
  // finds it unblocked.
  sigset_t usr1, antes;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &usr1, &antes);
  std::cout.flush();
  std::cerr.flush();
  pid_t pid = ::fork();
  if (pid == 0) viver_como_sobra(s, usr1);
  ::pthread_sigmask(SIG_SETMASK, &antes, nullptr);
  if (pid > 0) registrar_evento(e, {{"sobra", static_cast<long>(pid)}});
}

namespace {

// A scripted supervised run:
//   "sobra":{...}          first of all, leave a process behind that holds standard output and
//                          standard error and lives "ms" ms (default 60000) or until killed; its
//                          pid goes to the events file as {"sobra":pid}. On SIGUSR1 it writes its
//                          "linhas" to standard output as given and its "erros" to standard
//                          error, each followed by "\n", and records each write as
//                          {"sobra_escreveu":"saida"|"erro","resultado":"ok"|"EPIPE"|"falhou"}
//   "erros":[text...]      standard-error output, written first, each followed by "\n"
//   "linhas":[text...]     standard output, written exactly as given (a line's "\n" or "\r\n"
//                          is part of its text, so a last line may lack it); "{porta}" becomes
//                          the hook server's port
//   "intervalo_ms":N       pause after each line; an item {"esperar_ms":N} writes nothing and
//                          pauses for N ms instead (a quiet stretch between lines), and an item
//                          {"esperar_arquivo":name} writes nothing until $HOME/name exists (a
//                          test's go-ahead, for a quiet stretch that ends when the test says)
//   "fechar_saida":bool    close standard output after the lines (and stay, see "ficar")
//   "ficar":bool           stay alive until killed
//   "codigo":N             exit code otherwise (default 0)
//   "execucoes":[{...}]    one such object per run, the last one repeating
// Text items may be {"hex":"..."} instead of a string.
int roteiro(const Execucao& e, const Json& c, int escutando) {
  if (c.contains("sobra")) deixar_sobra(e, c["sobra"]);
  long intervalo = c.value("intervalo_ms", 0L);
  for (const auto& t : c.value("erros", Json::array())) std::cerr << bytes_do_roteiro(t) << "\n";
  std::cerr << std::flush;
  for (const auto& t : c.value("linhas", Json::array())) {
    if (t.is_object() && t.contains("esperar_ms")) {
      esperar_ms(t.value("esperar_ms", 0L));
      continue;
    }
    if (t.is_object() && t.contains("esperar_arquivo")) {
      const std::filesystem::path p =
          std::filesystem::path(e.home) / t.value("esperar_arquivo", std::string());
      std::error_code ec;
      while (!std::filesystem::exists(p, ec)) esperar_ms(20);
      continue;
    }
    std::string s = bytes_do_roteiro(t);
    for (auto i = s.find("{porta}"); i != std::string::npos; i = s.find("{porta}")) {
      s.replace(i, 7, std::to_string(escutando));
    }
    std::cout << s << std::flush;
    if (intervalo > 0) esperar_ms(intervalo);
  }
  if (c.value("fechar_saida", false)) {
    std::cout.flush();
    ::close(1);
  }
  if (c.value("ficar", false)) {
    for (;;) esperar_ms(1000);
  }
  return c.value("codigo", 0);
}

}  // namespace

void esperar_ms(long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int supervisionado(const Execucao& e) {
  // Standard input: the token line and the per-start key, then end of stream.
  std::string entrada = ler_tudo(std::cin);
  registrar_execucao(e, entrada);
  std::string chave;
  if (auto i = entrada.find('\n'); i != std::string::npos) {
    chave = entrada.substr(i + 1);
    if (auto j = chave.find('\n'); j != std::string::npos) chave.resize(j);
  }
  Json c = secao(e, "supervisionado");
  // NOLINTNEXTLINE(cert-err34-c): anything but a port number is 0, a free port.
  int porta = std::atoi(argumento(e, "--hook-port", "0").c_str());
  if (c.is_object() && c.value("porta_livre", false)) porta = 0;
  int escutando = iniciar_servidor_hooks(e, porta, chave);

  if (!c.is_object()) {
    // A healthy collector: connected, reports its hook port, stays until killed.
    for (;;) {
      Json linha = {{"type", "status"},
                    {"connected", true},
                    {"machine", "esta-maquina"},
                    {"sessions", 0},
                    {"away", "auto"}};
      if (escutando > 0) linha["hookPort"] = escutando;
      linha["hooks"] = relatorio_hooks(e);
      std::cout << linha.dump() << "\n" << std::flush;
      esperar_ms(5000);
    }
  }
  // A scripted run, see `roteiro`.
  if (c.contains("execucoes")) {
    const Json& lista = c["execucoes"];
    std::size_t n = execucoes_anteriores(e);
    c = lista.empty() ? Json::object() : lista[std::min(n, lista.size() - 1)];
  }
  return roteiro(e, c, escutando);
}
}  // namespace coletor

// NOLINTNEXTLINE(bugprone-exception-escape): a stand-in for tests; an escaping error ends it.
int main(int argc, char** argv) {
  coletor::Execucao e;
  for (int i = 1; i < argc; ++i) e.args.emplace_back(argv[i]);
  const char* h = std::getenv("HOME");
  e.home = h ? h : ".";
  std::ifstream f(e.home + "/coletor-cenario.json");
  if (f) e.cenario = coletor::Json::parse(f, nullptr, false);
  if (e.cenario.is_discarded()) e.cenario = nullptr;
  // What a test asked to have recorded (see coletor.hpp).
  std::ifstream t(e.home + "/coletor-teste.json");
  auto pedido = t ? coletor::Json::parse(t, nullptr, false) : coletor::Json();
  if (pedido.is_object()) {
    auto nome = [&](const char* chave) {
      auto it = pedido.find(chave);
      return it != pedido.end() && it->is_string() && !it->get<std::string>().empty()
                 ? e.home + "/" + it->get<std::string>()
                 : std::string();
    };
    e.registro = nome("registro");
    e.eventos = nome("eventos");
    auto entrada = pedido.find("entrada");
    e.registrar_entrada = entrada != pedido.end() && entrada->is_boolean() && entrada->get<bool>();
  }
  bool sub = !e.args.empty() && e.args[0].rfind("--", 0) != 0;
  return sub ? coletor::subcomando(e) : coletor::supervisionado(e);
}
