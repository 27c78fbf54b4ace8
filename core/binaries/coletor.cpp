// The stand-in collector's entry, its record and the supervised mode.
#include "coletor.hpp"

#include <unistd.h>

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

void anexar(const std::string& caminho, const Json& j) {
  std::lock_guard t(trava_arquivos);
  std::ofstream f(caminho, std::ios::app | std::ios::binary);
  // Invalid UTF-8 in the record is replaced rather than thrown on, so each record stays one JSON
  // line; the mutex keeps appends from this process's threads from interleaving.
  f << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
}

std::string argumento(const Execucao& e, const std::string& nome, const std::string& padrao) {
  // Stops one short of the end, so a flag given as the last argument has no value and the default
  // is returned.
  for (std::size_t i = 0; i + 1 < e.args.size(); ++i)
    if (e.args[i] == nome) return e.args[i + 1];
  return padrao;
}
}  // namespace

Json secao(const Execucao& e, const char* nome) {
  if (e.cenario.is_object() && e.cenario.contains(nome)) return e.cenario[nome];
  return nullptr;
}

// Writes one line per run with the arguments, the whole environment, the working directory,
// standard input and the pid, so a test can see exactly how the collector was started.
void registrar_execucao(const Execucao& e, const std::string& entrada) {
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
            {"stdin", entrada},
            {"pid", static_cast<long>(::getpid())}};
  anexar(e.home + "/coletor-registro.jsonl", r);
}

void registrar_evento(const Execucao& e, const Json& evento) {
  anexar(e.home + "/coletor-eventos.jsonl", evento);
}

void esperar_ms(long ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int supervisionado(const Execucao& e) {
  // Standard input: the token line and the per-start key, then end of stream.
  std::string entrada = ler_tudo(std::cin);
  registrar_execucao(e, entrada);
  std::string chave;
  // The key is the second line of standard input: "tok\nabc\n" gives "abc"; with no newline at all
  // the key stays empty.
  if (auto i = entrada.find('\n'); i != std::string::npos) {
    chave = entrada.substr(i + 1);
    if (auto j = chave.find('\n'); j != std::string::npos) chave.resize(j);
  }
  Json c = secao(e, "supervisionado");
  int porta = std::atoi(argumento(e, "--hook-port", "0").c_str());
  // "porta_livre" overrides any --hook-port so the hook server is asked for port 0.
  if (c.is_object() && c.value("porta_livre", false)) porta = 0;
  int escutando = iniciar_servidor_hooks(e, porta, chave);

  // With no "supervisionado" object in the scenario this loop never returns; the process ends only
  // when killed.
  if (!c.is_object()) {
    // A healthy collector: connected, reports its hook port, stays until killed.
    for (;;) {
      Json linha = {{"type", "status"},
                    {"connected", true},
                    {"machine", "esta-maquina"},
                    {"sessions", 0},
                    {"away", "auto"}};
      // The port is reported only when positive, so a hook server that returns -1 leaves
      // "hookPort" out.
      if (escutando > 0) linha["hookPort"] = escutando;
      linha["hooks"] = relatorio_hooks(e);
      std::cout << linha.dump() << "\n" << std::flush;
      esperar_ms(5000);
    }
  }
  // A scripted run: {"linhas":[text...], "erros":[text...], "codigo":N, "ficar":bool,
  // "intervalo_ms":N}; "{porta}" in a line becomes the hook server's port.
  long intervalo = c.value("intervalo_ms", 0L);
  for (const auto& t : c.value("erros", Json::array())) std::cerr << t.get<std::string>() << "\n";
  std::cerr << std::flush;
  for (const auto& t : c.value("linhas", Json::array())) {
    std::string s = t.get<std::string>();
    // Each search starts from the front again; 7 is the length of "{porta}", and the digits put in
    // its place cannot match it again.
    for (auto i = s.find("{porta}"); i != std::string::npos; i = s.find("{porta}")) {
      s.replace(i, 7, std::to_string(escutando));
    }
    // No newline is added: a scripted line carries its own, so a last line can be sent without
    // one.
    std::cout << s << std::flush;
    if (intervalo > 0) esperar_ms(intervalo);
  }
  if (c.value("ficar", false)) {
    for (;;) esperar_ms(1000);
  }
  return c.value("codigo", 0);
}

}  // namespace coletor

int main(int argc, char** argv) {
  coletor::Execucao e;
  for (int i = 1; i < argc; ++i) e.args.emplace_back(argv[i]);
  const char* h = std::getenv("HOME");
  e.home = h ? h : ".";
  std::ifstream f(e.home + "/coletor-cenario.json");
  if (f) e.cenario = coletor::Json::parse(f, nullptr, false);
  // A scenario that fails to parse becomes null, which makes secao return null and the run the
  // healthy loop.
  if (e.cenario.is_discarded()) e.cenario = nullptr;
  // A first argument not starting with "--" is a one-shot sub-command; anything else, or no
  // arguments, is the supervised mode.
  bool sub = !e.args.empty() && e.args[0].rfind("--", 0) != 0;
  return sub ? coletor::subcomando(e) : coletor::supervisionado(e);
}
