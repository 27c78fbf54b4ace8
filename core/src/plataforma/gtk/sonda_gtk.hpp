#pragma once
// The tests' one way into the GTK platform (made by `criar_plataforma_gtk`): what they change in it
// before use and what they read of it while it runs. The application never calls these; the
// platform's own class stays in gtk_interna.hpp, which only the platform's files include.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "plataforma/plataforma.hpp"

namespace vantora::plataforma {

// What the status item has cost the panel and the main loop so far.
struct ContasBandeja {
  std::uint64_t apresentacoes = 0;  // updates of the item sent towards the panel
  // The shortest time between two of them.
  std::chrono::steady_clock::duration menor_intervalo = std::chrono::steady_clock::duration::max();
  std::uint64_t decodificacoes = 0;  // images decoded
  std::uint64_t escritas = 0;        // image files written
  // Fields (icon, title, tooltip) set on the AppIndicator; whether the library tells the panel of
  // one set to the value it already had depends on its version.
  std::uint64_t campos = 0;
  std::uint64_t itens = 0;  // AppIndicators made (the item, once the session bus is there)
};

// Every function takes a platform made by `criar_plataforma_gtk` (anything else is a broken
// invariant).
struct SondaGtk {
  // The handlers a test puts in place of the core's.
  static Manipuladores& manipuladores(Plataforma& p);
  // The windows program to start instead of the one beside the executable (before the first
  // window).
  static void definir_programa_janelas(Plataforma& p, std::string caminho);
  // Before the first window: acts as if the kernel had no pidfd_open.
  static void janelas_sem_pidfd(Plataforma& p);
  // From now on every sleep ends with `dormir` answering false, so that a thread of the core's
  // returns before its App goes away.
  static void encerrar_sonos(Plataforma& p);
  static ContasBandeja contas_da_bandeja(Plataforma& p);
  // Sends a query to the running windows process and hands its result to `ao_responder` on the
  // main thread: {"erro": text} when no windows process runs or it ended first. Main thread only.
  static void consultar_processo_janelas(
      Plataforma& p, nlohmann::ordered_json consulta,
      std::function<void(const nlohmann::ordered_json&)> ao_responder);
  // The windows process's id, 0 while none runs.
  static int processo_janelas(Plataforma& p);
  // Keeps the opener's one worker busy until `ate` is ready, so that what is opened meanwhile
  // waits in its queue; the opener's error text when it takes no more work.
  static Falha ocupar_abridor(Plataforma& p, std::shared_future<void> ate);
  // Nothing waits for the opener and nothing is being opened.
  static bool abridor_ocioso(Plataforma& p);
};

}  // namespace vantora::plataforma
