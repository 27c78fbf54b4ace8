#pragma once
// Timers for the state roads' pacing (comum/mais_novo.hpp) on a GLib main loop; both processes
// of the application pace what they present with it.
#include <glib.h>

#include <chrono>
#include <functional>
#include <memory>

#include "comum/mais_novo.hpp"

namespace vantora::plataforma {

// Timers on the default main context: `f` runs there after `d`; the answer removes the timer.
inline Agendar agendar_glib() {
  return [](std::chrono::steady_clock::duration d, std::function<void()> f) {
    using Funcao = std::function<void()>;
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
    auto dono = std::make_unique<Funcao>(std::move(f));
    guint id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms > 0 ? static_cast<guint>(ms) : 0,
        +[](gpointer p) -> gboolean {
          (*static_cast<Funcao*>(p))();
          return G_SOURCE_REMOVE;
        },
        dono.release(), +[](gpointer p) { std::unique_ptr<Funcao>(static_cast<Funcao*>(p)); });
    return Funcao([id] { g_source_remove(id); });
  };
}

}  // namespace vantora::plataforma
