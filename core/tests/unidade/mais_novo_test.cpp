#include "comum/mais_novo.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace vantora {
namespace {

using namespace std::chrono_literals;
using Relogio = std::chrono::steady_clock;

// A loop of its own: a virtual clock and the timers set on it, run when the test moves time on.
struct LacoDeTeste {
  Relogio::time_point agora{};
  struct Timer {
    Relogio::time_point quando;
    std::function<void()> f;
    bool vivo = true;
  };
  std::deque<std::shared_ptr<Timer>> timers;

  Agendar agendar() {
    return [this](Relogio::duration d, std::function<void()> f) {
      auto t = std::make_shared<Timer>(Timer{agora + d, std::move(f)});
      timers.push_back(t);
      return std::function<void()>([t] { t->vivo = false; });
    };
  }
  std::function<Relogio::time_point()> relogio() {
    return [this] { return agora; };
  }
  void avancar(Relogio::duration d) {
    auto alvo = agora + d;
    for (;;) {
      std::shared_ptr<Timer> proximo;
      for (auto& t : timers) {
        if (t->vivo && t->quando <= alvo && (!proximo || t->quando < proximo->quando)) proximo = t;
      }
      if (!proximo) break;
      agora = std::max(agora, proximo->quando);
      proximo->vivo = false;
      proximo->f();
    }
    agora = alvo;
  }
  std::size_t armados() const {
    return static_cast<std::size_t>(
        std::count_if(timers.begin(), timers.end(), [](const auto& t) { return t->vivo; }));
  }
};

TEST(MaisNovo, SoOUltimoDaFilaSeJuntaEAOrdemFica) {
  auto identicos = [](std::string& ultima, const std::string& nova) { return ultima == nova; };
  struct Caso {
    std::vector<std::string> entram;
    std::vector<std::string> ficam;
  };
  for (const auto& c : std::vector<Caso>{{{"A", "B", "A"}, {"A", "B", "A"}},
                                         {{"A", "A", "B", "B", "A"}, {"A", "B", "A"}},
                                         {{"A", "B", "B"}, {"A", "B"}}}) {
    std::deque<std::string> fila;
    for (auto e : c.entram) juntar_no_fim(fila, std::move(e), identicos);
    EXPECT_EQ(std::vector<std::string>(fila.begin(), fila.end()), c.ficam);
  }
}

TEST(MaisNovo, UmaVagaQueGuardaOMaisNovoPorNumero) {
  MaisNovo<std::string> vaga;
  EXPECT_TRUE(vaga.por("um", 1));     // empty: the caller posts a take
  EXPECT_FALSE(vaga.por("tres", 3));  // a take is already on its way
  EXPECT_FALSE(vaga.por("dois", 2));  // older than what waits: dropped
  EXPECT_EQ(vaga.tirar(), "tres");
  EXPECT_EQ(vaga.tirar(), std::nullopt);
  EXPECT_TRUE(vaga.por("quatro", 4));
}

TEST(MaisNovo, CompassoMostraOPrimeiroJaEDepoisUmPorQuadroSempreOMaisNovo) {
  LacoDeTeste laco;
  std::vector<int> vistos;
  Compasso<int> c(
      {16ms}, laco.agendar(), [&](int v) { vistos.push_back(v); }, nullptr, laco.relogio());
  c.por(1);
  EXPECT_EQ(vistos, std::vector<int>{1});  // the first change goes at once
  for (int v = 2; v <= 50; ++v) c.por(v);
  EXPECT_EQ(vistos, std::vector<int>{1});
  laco.avancar(16ms);
  EXPECT_EQ(vistos, (std::vector<int>{1, 50}));  // one presentation, of the newest
  // The frame starts again after a presentation: a change right after it waits a whole frame.
  laco.avancar(1ms);
  c.por(51);
  laco.avancar(14ms);
  EXPECT_EQ(vistos, (std::vector<int>{1, 50}));
  laco.avancar(1ms);
  EXPECT_EQ(vistos, (std::vector<int>{1, 50, 51}));
  // A whole second of changes, one per millisecond: at most one presentation per frame.
  for (int i = 0; i < 1000; ++i) {
    c.por(100 + i);
    laco.avancar(1ms);
  }
  laco.avancar(16ms);
  EXPECT_LE(vistos.size(), 3u + 1000u / 16u + 1u);
  EXPECT_EQ(vistos.back(), 1099);
  EXPECT_EQ(laco.armados(), 0u);
}

TEST(MaisNovo, CompassoEsperaPeloApresentadorOcupadoAteOLimite) {
  LacoDeTeste laco;
  std::vector<int> vistos;
  Compasso<int> c(
      {16ms, 1s}, laco.agendar(), [&](int v) { vistos.push_back(v); }, nullptr, laco.relogio());
  c.por(1);
  c.por(2);
  laco.avancar(500ms);
  EXPECT_EQ(vistos, std::vector<int>{1});  // the page is still busy with 1
  c.pronto();
  EXPECT_EQ(vistos, (std::vector<int>{1, 2}));  // done, and a frame has long passed: at once
  c.pronto();
  // Idle page: the next value waits for the frame only, not for the busy limit.
  laco.avancar(100ms);
  c.por(3);
  EXPECT_EQ(vistos, (std::vector<int>{1, 2, 3}));
  // A page that never finishes gets the next one after the limit all the same.
  c.por(4);
  laco.avancar(999ms);
  EXPECT_EQ(vistos.size(), 3u);
  laco.avancar(1ms);
  EXPECT_EQ(vistos, (std::vector<int>{1, 2, 3, 4}));
}

// Without a limit, nothing goes while the presenter is busy, however long: the values that come
// meanwhile merge into the newest, which goes when it is done (at once, or when the interval from
// that moment ends with `desde_pronto`).
TEST(MaisNovo, CompassoSemLimiteSoApresentaDepoisDoPronto) {
  for (bool desde_pronto : {false, true}) {
    SCOPED_TRACE(desde_pronto ? "desde o pronto" : "desde o início");
    LacoDeTeste laco;
    std::vector<int> vistos;
    Compasso<int> c(
        {1s, Compasso<int>::SEM_LIMITE, desde_pronto}, laco.agendar(),
        [&](int v) { vistos.push_back(v); }, nullptr, laco.relogio());
    c.por(1);
    for (int v = 2; v <= 100; ++v) {
      c.por(v);
      laco.avancar(1s);
    }
    laco.avancar(1h);
    EXPECT_EQ(vistos, std::vector<int>{1});
    EXPECT_EQ(laco.armados(), 0u);  // no timer waits for a presenter that has not finished
    c.pronto();
    if (desde_pronto) {
      EXPECT_EQ(vistos, std::vector<int>{1});
      laco.avancar(999ms);
      EXPECT_EQ(vistos, std::vector<int>{1});
      laco.avancar(1ms);
    }
    EXPECT_EQ(vistos, (std::vector<int>{1, 100}));
    // Done again: the next one waits for the interval only.
    c.pronto();
    c.por(101);
    laco.avancar(1s);
    EXPECT_EQ(vistos, (std::vector<int>{1, 100, 101}));
  }
}

TEST(MaisNovo, CompassoJuntaQuandoPedidoJaMostraETirarLeva) {
  LacoDeTeste laco;
  std::vector<std::vector<int>> vistos;
  Compasso<std::vector<int>> c(
      {1s}, laco.agendar(), [&](std::vector<int> v) { vistos.push_back(std::move(v)); },
      [](std::vector<int>& esperando, std::vector<int>&& novo) {
        esperando.insert(esperando.end(), novo.begin(), novo.end());
      },
      laco.relogio());
  c.por({1});
  c.por({2});
  c.por({3});
  EXPECT_EQ(vistos.size(), 1u);
  laco.avancar(1s);
  ASSERT_EQ(vistos.size(), 2u);
  EXPECT_EQ(vistos[1], (std::vector<int>{2, 3}));  // joined, none lost
  c.por({4});
  c.ja();  // something that must follow it is about to go
  EXPECT_EQ(vistos.back(), std::vector<int>{4});
  c.por({5});
  EXPECT_EQ(c.tirar(), std::vector<int>{5});
  EXPECT_FALSE(c.esperando());
  EXPECT_EQ(laco.armados(), 0u);
}

}  // namespace
}  // namespace vantora
