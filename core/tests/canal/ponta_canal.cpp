// The far end of the windows channel for the tests that need two processes, each with its own
// main loop: it answers every message inline with 1 MiB, as the application answers a page's
// command, and watches how late its own 100 ms timer runs. The channel is on descriptor 3.
// When the channel ends it prints "<longest delay in ms> <messages answered>".
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "plataforma/canal/canal_janelas.hpp"

using vantora::plataforma::CanalJanelas;
using vantora::plataforma::FD_CANAL_JANELAS;
using vantora::plataforma::JsonCanal;

namespace {

using relogio = std::chrono::steady_clock;

struct Pontualidade {
  relogio::time_point ultima = relogio::now();
  relogio::duration pior{};
  static gboolean bater(gpointer dados) {
    auto* p = static_cast<Pontualidade*>(dados);
    auto agora = relogio::now();
    auto atraso = agora - p->ultima - std::chrono::milliseconds(100);
    if (atraso > p->pior) p->pior = atraso;
    p->ultima = agora;
    return G_SOURCE_CONTINUE;
  }
};

}  // namespace

int main() {
  alarm(120);  // never outlives a test that went away
  GMainLoop* laco = g_main_loop_new(nullptr, FALSE);
  const std::string resposta(1u << 20, 'r');
  long respondidas = 0;
  std::unique_ptr<CanalJanelas> canal;
  canal = std::make_unique<CanalJanelas>(
      FD_CANAL_JANELAS,
      [&](const JsonCanal& m) {
        canal->enviar({{"resposta", m.value("n", -1)}, {"r", resposta}});
        ++respondidas;
      },
      [&] { g_main_loop_quit(laco); });
  Pontualidade pontualidade;
  guint relogio_fonte = g_timeout_add(100, Pontualidade::bater, &pontualidade);
  g_main_loop_run(laco);
  g_source_remove(relogio_fonte);
  std::printf("%lld %ld\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(pontualidade.pior).count()),
              respondidas);
  std::fflush(stdout);
  canal.reset();
  g_main_loop_unref(laco);
  return 0;
}
