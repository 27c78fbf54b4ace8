#pragma once
// State roads. The status reaches the tray, the pages and the notices as state, not as a log:
// whoever carries it may drop a value once a newer one stands in its place, and must never show
// the user an older one after a newer one. Every such road, between threads or processes, is
// built from the three pieces here, so that they all keep to one rule:
//
// - `juntar_no_fim` (queues): a new entry merges only into the last entry waiting, and only when
//   the two may merge (two snapshots; two identical requests). An entry with anything behind it
//   is never touched, so merging never changes what the reader ends on: A, B, A stays A, B, A.
// - `MaisNovo` (one thread hands state to another): a slot of one value; a newer value takes the
//   waiting one's place, a numbered older one never does.
// - `Compasso` (presenting, on one loop): the first value goes at once; those that come within
//   the interval merge into one waiting value, presented when the interval ends. A presenter that
//   is still busy with the last value (a page) gets up to `espera_maxima` before the next; one
//   that always says when it is done (the status item, the notices) may wait for it without limit,
//   the newest value waiting meanwhile.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

namespace vantora {

// Runs `f` once after `d` on the caller's loop, never inline; answers what cancels it (to be called
// only before `f` has run).
using Agendar = std::function<std::function<void()>(std::chrono::steady_clock::duration d,
                                                    std::function<void()> f)>;

// Puts `item` at the end of `fila`, or merges it into the last entry when `junta(ultima, item)`
// says so (the function then does the merge and answers true). True when it merged.
template <class Fila, class Item, class Junta>
bool juntar_no_fim(Fila& fila, Item&& item, Junta&& junta) {
  if (!fila.empty() && junta(fila.back(), item)) return true;
  fila.push_back(std::forward<Item>(item));
  return false;
}

// A slot of the newest value, for one thread to put and another to take.
template <class T>
class MaisNovo {
 public:
  // Puts the value in place of the waiting one, unless that one carries a higher number. True
  // when the slot was empty: the caller arranges for the value to be taken (one take waiting
  // is enough, whatever comes meanwhile).
  bool por(T valor, std::uint64_t numero = 0) {
    std::lock_guard t(trava_);
    const bool vazio = !valor_;
    if (vazio || numero >= numero_) {
      valor_ = std::move(valor);
      numero_ = numero;
    }
    return vazio;
  }
  std::optional<T> tirar() {
    std::lock_guard t(trava_);
    return std::exchange(valor_, std::nullopt);
  }

 private:
  std::mutex trava_;
  std::optional<T> valor_;
  std::uint64_t numero_ = 0;
};

// Paces the presentation of a state on one loop (every call on that loop's thread).
template <class T>
class Compasso {
 public:
  using Relogio = std::chrono::steady_clock;
  struct Regras {
    Relogio::duration intervalo;
    // Zero: a presentation is done when `apresentar` returns. Otherwise it lasts until `pronto`,
    // and the next one waits for that, or for this long after the last, whichever comes first;
    // `SEM_LIMITE`: for `pronto` alone, however long it takes (a presenter whose last value has
    // not left yet would only pile more behind it).
    Relogio::duration espera_maxima{};
    // The interval runs from when the last presentation was done (`pronto`), not from when it
    // began: a presenter slow to finish one never shows the next closer than the interval.
    bool desde_pronto = false;
  };

  static constexpr Relogio::duration SEM_LIMITE = Relogio::duration::max();

  Compasso(Regras regras, Agendar agendar, std::function<void(T)> apresentar,
           std::function<void(T& esperando, T&& novo)> juntar = nullptr,
           std::function<Relogio::time_point()> agora = nullptr)
      : regras_(regras),
        agendar_(std::move(agendar)),
        apresentar_(std::move(apresentar)),
        juntar_(std::move(juntar)),
        agora_(agora ? std::move(agora) : [] { return Relogio::now(); }) {}
  Compasso(const Compasso&) = delete;
  Compasso& operator=(const Compasso&) = delete;
  ~Compasso() { desarmar(); }

  // A new value: merged into the one waiting (by default it takes its place), shown when due.
  void por(T valor) {
    if (valor_ && juntar_) {
      juntar_(*valor_, std::move(valor));
    } else {
      valor_ = std::move(valor);
    }
    tentar();
  }
  // The presenter has finished with the last value.
  void pronto() {
    if (ocupados_ > 0) --ocupados_;
    if (regras_.desde_pronto) ultima_ = agora_();
    desarmar();
    tentar();
  }
  // Presents the waiting value now: something that must follow it is about to go.
  void ja() {
    desarmar();
    apresentar_agora();
  }
  bool esperando() const { return valor_.has_value(); }
  // Takes the waiting value out, unpresented (it goes on by another road).
  std::optional<T> tirar() {
    desarmar();
    return std::exchange(valor_, std::nullopt);
  }

 private:
  void tentar() {
    if (!valor_ || cancelar_) return;  // nothing to show, or a timer already set for it
    if (ocupados_ > 0 && regras_.espera_maxima == SEM_LIMITE) return;  // `pronto` comes back here
    const auto espera = ocupados_ > 0 ? regras_.espera_maxima : regras_.intervalo;
    const auto agora = agora_();
    if (!ultima_ || agora - *ultima_ >= espera) {
      apresentar_agora();
      return;
    }
    cancelar_ = agendar_(*ultima_ + espera - agora, [this] {
      cancelar_ = nullptr;
      apresentar_agora();
    });
  }
  void apresentar_agora() {
    if (!valor_) return;
    T valor = std::move(*valor_);
    valor_.reset();
    ultima_ = agora_();
    if (regras_.espera_maxima > Relogio::duration::zero()) ++ocupados_;
    apresentar_(std::move(valor));
  }
  void desarmar() {
    if (auto c = std::exchange(cancelar_, nullptr)) c();
  }

  const Regras regras_;
  Agendar agendar_;
  std::function<void(T)> apresentar_;
  std::function<void(T&, T&&)> juntar_;
  std::function<Relogio::time_point()> agora_;
  std::optional<T> valor_;
  std::optional<Relogio::time_point> ultima_;
  int ocupados_ = 0;
  std::function<void()> cancelar_;
};

}  // namespace vantora
