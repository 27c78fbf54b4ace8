#pragma once
// A named group of worker threads with a bounded queue: the home of background work that outside
// input drives (collector lines, page commands, second launches), so that a flood of such input
// costs queue entries, never a thread each. Threads start as work comes, up to the group's
// number, and end when the queue is empty, so an idle group holds none.
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "comum/resultado.hpp"

namespace vantora {

class Trabalhadores {
 public:
  // Starts one thread running the function; an error text when it cannot.
  using Iniciar = std::function<Falha(std::function<void()>)>;

  // `threads` at most at once (one keeps the work in the order it came), `fila` waiting at most
  // beyond the works its threads are taking.
  Trabalhadores(std::string nome, std::size_t threads, std::size_t fila, Iniciar iniciar);
  Trabalhadores(const Trabalhadores&) = delete;
  Trabalhadores& operator=(const Trabalhadores&) = delete;

  // Queues the work. An error text, and the work dropped unrun, when the queue is full or no
  // thread could start to run it.
  Falha por(std::function<void()> trabalho);

  // How many threads run now, and how many works wait (for the tests).
  std::size_t threads() const;
  std::size_t esperando() const;

 private:
  void rodar();

  const std::string nome_;
  const std::size_t maximo_threads_, maximo_fila_;
  const Iniciar iniciar_;
  mutable std::mutex trava_;
  std::deque<std::function<void()>> fila_;
  std::size_t threads_ = 0;   // started and not yet ended
  std::size_t ocupados_ = 0;  // of those, running a work
};

// Starts a thread of the process that is never joined; an error text when it cannot start.
Falha thread_solta(std::function<void()> f);

}  // namespace vantora
