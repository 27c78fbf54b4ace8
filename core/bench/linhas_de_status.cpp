// How fast status lines reach the tray: each line goes through tratar_mensagem_do_coletor and
// the refresh it calls (atualizar_bandeja, on the main thread of the in-memory backend), with a
// menu that stays the same and with one that changes at every line, beside a bare JSON parse
// of the same lines. Also the resident memory after a short and after a long run.
//
//   build/core/linhas_de_status [linhas]      (default 200000)
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bancada.hpp"
#include "nucleo/app.hpp"
#include "nucleo/mensagens.hpp"
#include "plataforma/teste/plataforma_teste.hpp"

namespace {

using nlohmann::json;
using Relogio = std::chrono::steady_clock;
namespace fs = std::filesystem;
using vantora::bancada::memoria_kib;

// A status line as a connected collector prints it; `variante` changes only the last contact
// (outside the menu) or, with `muda_menu`, also today's cost (inside it).
std::string linha(std::size_t variante, bool muda_menu) {
  json j = {
      {"type", "status"},
      {"connected", true},
      {"machine", "Mac da Ana"},
      {"sessions", 3},
      {"waiting", 1},
      {"ready", 1},
      {"machineId", "0123abcd"},
      {"hooks", {{"claude", {{"instalado", true}, {"versao", "1.2.3"}}}, {"codex", nullptr}}},
      {"hookPort", 4747},
      {"need",
       {{{"id", "s1"}, {"title", "Refatorar o parser"}, {"status", "waiting"}},
        {{"id", "s2"}, {"title", "Escrever os testes"}, {"status", "ready"}}}},
      {"usage",
       {{"fiveHour", {{"pct", 42.5}, {"resetsAt", 1'800'007'200'000}}},
        {"week", {{"pct", 61}, {"resetsAt", 1'800'300'000'000}}}}},
      {"costToday", muda_menu ? 1.0 + static_cast<double>(variante % 1000) / 100 : 12.34},
      {"budget", json::array()},
      {"approvals",
       {{{"id", "p1"},
         {"sessionId", "s1"},
         {"tool", "Bash"},
         {"summary", "cargo test --workspace"},
         {"title", "Refatorar o parser"}},
        {{"id", "p2"},
         {"sessionId", "s3"},
         {"tool", "Edit"},
         {"summary", "src/main.rs"},
         {"title", "Outra sessão"},
         {"policy", "revisao"}}}},
      {"away", "auto"},
      {"folders", {"/home/ana/projetos", "/home/ana/trabalho"}},
      {"agents", {{"claude", true}, {"codex", false}}},
      {"python", true},
      {"lastContact", 1'800'000'000'000 + variante},
      {"build", "2027.01.15"},
      {"centralBuild", "2027.01.15"},
  };
  return j.dump();
}

struct Rodada {
  double segundos;
  long rss_kib;
};

}  // namespace

int main(int argc, char** argv) {
  std::size_t total = argc > 1 ? std::stoul(argv[1]) : 200'000;
  const std::size_t distintas = 1000;

  fs::path home = vantora::bancada::home_configurada();
  if (home.empty()) return 1;

  std::vector<std::string> iguais, mudando;
  for (std::size_t i = 0; i < distintas; ++i) {
    iguais.push_back(linha(i, false));
    mudando.push_back(linha(i, true));
  }

  vantora::plataforma::PlataformaTeste plataforma;
  vantora::App app(plataforma);
  app.shared.bandeja = vantora::Bandeja{"vantora", "", "", 0};

  // The in-memory backend records every call; that record is the test's, not the program's,
  // so it is emptied as the run goes.
  auto esvaziar_registro = [&] {
    std::lock_guard t(plataforma.trava);
    plataforma.chamadas.clear();
    plataforma.chamadas.shrink_to_fit();
    plataforma.eventos.clear();
    plataforma.eventos.shrink_to_fit();
  };

  auto analisar = [&](const std::vector<std::string>& linhas, std::size_t n) {
    std::size_t soma = 0;
    auto t0 = Relogio::now();
    for (std::size_t i = 0; i < n; ++i) {
      json j = json::parse(linhas[i % linhas.size()], nullptr, false);
      soma += j.size();
    }
    double s = std::chrono::duration<double>(Relogio::now() - t0).count();
    if (soma == 42) std::puts("");  // keeps the parse from being optimised away
    return s;
  };
  auto tratar = [&](const std::vector<std::string>& linhas, std::size_t n) {
    bool recusa = false;
    auto t0 = Relogio::now();
    for (std::size_t i = 0; i < n; ++i) {
      vantora::tratar_mensagem_do_coletor(app, linhas[i % linhas.size()], recusa);
      if (i % 1000 == 999) esvaziar_registro();
    }
    double s = std::chrono::duration<double>(Relogio::now() - t0).count();
    esvaziar_registro();
    return Rodada{s, memoria_kib("VmRSS:")};
  };

  // Warm up: first line, first menu, notices primed.
  tratar(iguais, 10);
  std::size_t menus_antes = plataforma.menus_definidos;

  double parse = analisar(iguais, total);
  Rodada curta = tratar(iguais, total / 10);
  Rodada igual = tratar(iguais, total);
  std::size_t menus_iguais = plataforma.menus_definidos - menus_antes;
  double parse_mudando = analisar(mudando, total);
  Rodada muda = tratar(mudando, total);
  std::size_t menus_mudando = plataforma.menus_definidos - menus_antes - menus_iguais;

  auto por_segundo = [&](double s) { return static_cast<double>(total) / s; };
  std::printf("linhas: %zu (%zu bytes cada, em média)\n", total, iguais[0].size());
  std::printf("%-38s %12.0f linhas/s  %7.2f µs/linha\n", "JSON puro (mesmas linhas)",
              por_segundo(parse), parse * 1e6 / static_cast<double>(total));
  std::printf("%-38s %12.0f linhas/s  %7.2f µs/linha  %5.2fx o JSON puro  (menus refeitos: %zu)\n",
              "status + bandeja, menu igual", por_segundo(igual.segundos),
              igual.segundos * 1e6 / static_cast<double>(total), igual.segundos / parse,
              menus_iguais);
  std::printf("%-38s %12.0f linhas/s  %7.2f µs/linha  %5.2fx o JSON puro  (menus refeitos: %zu)\n",
              "status + bandeja, menu muda a cada linha", por_segundo(muda.segundos),
              muda.segundos * 1e6 / static_cast<double>(total), muda.segundos / parse_mudando,
              menus_mudando);
  std::printf(
      "memória residente: %ld KiB depois de %zu linhas, %ld KiB depois de mais %zu, "
      "%ld KiB no fim; pico %ld KiB\n",
      curta.rss_kib, total / 10, igual.rss_kib, total, muda.rss_kib, memoria_kib("VmHWM:"));

  plataforma.encerrar();
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
