#include "comum/trabalhadores.hpp"

#include <system_error>
#include <thread>

namespace vantora {

Trabalhadores::Trabalhadores(std::string nome, std::size_t threads, std::size_t fila,
                             Iniciar iniciar)
    : nome_(std::move(nome)),
      maximo_threads_(threads == 0 ? 1 : threads),
      maximo_fila_(fila == 0 ? 1 : fila),
      iniciar_(std::move(iniciar)) {}

Falha Trabalhadores::por(std::function<void()> trabalho) {
  std::lock_guard t(trava_);
  // Work that a started thread is about to take does not wait: in a burst, works queued before
  // the threads just started got to them count against those threads, not the queue's bound, so
  // the group always holds its number of threads and its queue.
  const std::size_t livres = threads_ - ocupados_;
  const bool com_vaga = threads_ < maximo_threads_;  // one more thread may start
  if (fila_.size() >= livres + (com_vaga ? 1 : 0) + maximo_fila_) {
    return "trabalho demais esperando (" + nome_ + "); tente de novo daqui a pouco";
  }
  fila_.push_back(std::move(trabalho));
  // Every thread that runs takes the next work when it is done: a new one only when the work
  // waiting outnumbers the threads that will soon be free.
  if (!com_vaga || fila_.size() <= livres) return std::nullopt;
  // Started under the lock: the new thread takes its first work only once this call is done.
  if (auto e = iniciar_([this] { rodar(); })) {
    // A running thread takes it, when it fits the queue without the thread that did not start.
    if (threads_ > 0 && fila_.size() <= livres + maximo_fila_) return std::nullopt;
    fila_.pop_back();
    return "não consegui iniciar uma thread (" + nome_ + "): " + *e;
  }
  ++threads_;
  return std::nullopt;
}

void Trabalhadores::rodar() {
  std::unique_lock t(trava_);
  while (!fila_.empty()) {
    auto trabalho = std::move(fila_.front());
    fila_.pop_front();
    ++ocupados_;
    t.unlock();
    trabalho();
    // The work's captures go before the next is taken (a reply it holds, a descriptor).
    trabalho = nullptr;
    t.lock();
    --ocupados_;
  }
  // Nothing of this object is touched after the lock is let go: it may go away then.
  --threads_;
}

std::size_t Trabalhadores::threads() const {
  std::lock_guard t(trava_);
  return threads_;
}

std::size_t Trabalhadores::esperando() const {
  std::lock_guard t(trava_);
  return fila_.size();
}

Falha thread_solta(std::function<void()> f) {
  try {
    std::thread(std::move(f)).detach();
  } catch (const std::system_error& e) {
    return std::string(e.what());
  }
  return std::nullopt;
}

}  // namespace vantora
