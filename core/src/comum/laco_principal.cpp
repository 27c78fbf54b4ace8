/*
 * Tracks per thread whether that thread runs a main loop, and holds the process-wide choice of
 * what a wait there does. `LacoPrincipal` raises a thread-local count and `deixar_laco_principal`
 * marks the thread as gone for good. `guardar_espera` checks both, then either aborts or reports
 * each name once, through the registered callback or standard error.
 */
#include "comum/laco_principal.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

namespace vantora {

namespace {

// A count, not a flag, so nested loop objects keep the thread marked until the last one is
// destroyed.
thread_local int laco_profundidade = 0;
thread_local bool laco_deixado = false;

struct Guarda {
  std::mutex trava;
  std::function<void(std::string_view)> registrar;
  std::set<std::string> vistas;  // one report per function
};

Guarda& GUARDA() {
  static Guarda g;
  return g;
}

std::atomic<bool>& ABORTA() {
  static std::atomic<bool> a{false};
  return a;
}

}  // namespace

LacoPrincipal::LacoPrincipal() {
  ++laco_profundidade;
}

LacoPrincipal::~LacoPrincipal() {
  --laco_profundidade;
}

bool no_laco_principal() {
  return laco_profundidade > 0 && !laco_deixado;
}

void deixar_laco_principal() {
  laco_deixado = true;
}

void guardar_espera(const char* nome) {
  if (!no_laco_principal()) return;
  const std::string texto = std::string("espera no laço principal: ") + nome;
  // Checked before the once-per-name filter, so every repeat of a wait aborts too.
  if (ABORTA().load()) {
    std::fprintf(stderr, "vantora: %s\n", texto.c_str());
    std::abort();
  }
  std::function<void(std::string_view)> registrar;
  {
    auto& g = GUARDA();
    std::lock_guard t(g.trava);
    // A name already reported returns here. The callback is copied under the lock and called after
    // it is released, so a callback that itself waits or registers never blocks on this
    // non-recursive mutex.
    if (!g.vistas.insert(nome).second) return;
    registrar = g.registrar;
  }
  if (registrar) {
    registrar(texto);
  } else {
    std::fprintf(stderr, "vantora: %s\n", texto.c_str());
  }
}

void guarda_aborta(bool abortar) {
  ABORTA().store(abortar);
}

void guarda_registra(std::function<void(std::string_view)> registrar) {
  auto& g = GUARDA();
  std::lock_guard t(g.trava);
  g.registrar = std::move(registrar);
}

}  // namespace vantora
