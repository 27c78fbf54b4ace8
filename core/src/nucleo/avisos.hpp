#pragma once
// The notices made from the collector's lines, and their pace on the desktop.
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "comum/mais_novo.hpp"
#include "comum/trabalhadores.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora {

// A notice. `pedem`: how many sessions and requests it tells of (none for the loss of contact,
// which never joins with them).
struct Aviso {
  std::string titulo;
  std::string corpo;
  std::size_t pedem = 0;
};

// The notice that stands for `mais` sessions and requests beyond those already shown.
Aviso aviso_de_mais(std::size_t mais);

// The collector's notices, paced on the main thread: each a second after the desktop took the
// last, so it never gets two within a second. The first goes at once; those that come meanwhile are
// joined into one that counts them, as the many of one line are; the loss-of-contact notice never
// joins and waits for a second of its own.
class AvisosDoColetor {
 public:
  // `trabalhadores` hands each notice to the desktop off the main loop.
  AvisosDoColetor(plataforma::Plataforma& plataforma, Trabalhadores& trabalhadores);
  // Main thread only.
  void por(std::vector<Aviso> avisos);
  // Every notice handed to the desktop is done with (for the tests).
  bool entregues() const { return mostrados_ == entregues_; }

 private:
  void mostrar(std::vector<Aviso> avisos);

  plataforma::Plataforma& plataforma_;
  Trabalhadores& trabalhadores_;
  // The notices handed to the desktop, and those of them done with there (shown, or dropped).
  std::atomic<std::size_t> entregues_{0}, mostrados_{0};
  Compasso<std::vector<Aviso>> compasso_;
};

}  // namespace vantora
