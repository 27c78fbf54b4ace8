// The named worker groups: their bound on threads and on work waiting, the refusal of a thread
// that cannot start, and what the callers answer when their group refuses work.
#include "comum/trabalhadores.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <numeric>
#include <thread>

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/avisos.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/log.hpp"

namespace vantora {
namespace {

using namespace std::chrono_literals;

const std::string SEM_THREAD = "Resource temporarily unavailable";

// Starts a group's threads as a platform does, counts those alive at once and the starts asked
// for, refuses to start any while `recusar` is set, and joins them all at its end.
class Iniciador {
 public:
  Iniciador() = default;
  Iniciador(const Iniciador&) = delete;
  Iniciador& operator=(const Iniciador&) = delete;
  ~Iniciador() { juntar(); }

  // Joins every thread started so far, and those they start meanwhile.
  void juntar() {
    for (;;) {
      std::vector<std::thread> todas;
      {
        std::lock_guard t(trava_);
        todas.swap(threads_);
      }
      if (todas.empty()) return;
      for (auto& th : todas) th.join();
    }
  }

  Trabalhadores::Iniciar funcao() {
    return [this](std::function<void()> f) -> Falha {
      std::lock_guard t(trava_);
      ++pedidas_;
      if (recusar) return SEM_THREAD;
      maximo_ = std::max(maximo_, ++vivas_);
      threads_.emplace_back([this, f = std::move(f)] {
        f();
        std::lock_guard t(trava_);
        --vivas_;
      });
      return std::nullopt;
    };
  }

  std::atomic<bool> recusar{false};
  std::size_t pedidas() {
    std::lock_guard t(trava_);
    return pedidas_;
  }
  std::size_t maximo() {
    std::lock_guard t(trava_);
    return maximo_;
  }

 private:
  std::mutex trava_;
  std::vector<std::thread> threads_;
  std::size_t pedidas_ = 0, vivas_ = 0, maximo_ = 0;
};

// Works that wait at the gate until it opens, counting how many wait there at once, and what
// has run, in the order it ran.
class Portao {
 public:
  std::function<void()> trabalho(int id, bool esperar = true) {
    return [this, id, esperar] {
      std::unique_lock t(trava_);
      maximo_ = std::max(maximo_, ++juntas_);
      cv_.notify_all();
      if (esperar) cv_.wait(t, [&] { return aberto_; });
      --juntas_;
      feitos_.push_back(id);
      cv_.notify_all();
    };
  }
  void abrir() {
    std::lock_guard t(trava_);
    aberto_ = true;
    cv_.notify_all();
  }
  // Waits until `n` works wait at the gate at once; false after 10 s.
  bool esperando(std::size_t n) {
    std::unique_lock t(trava_);
    return cv_.wait_for(t, 10s, [&] { return juntas_ == n; });
  }
  // Waits until `n` works have run; false after 10 s.
  bool feitos(std::size_t n) {
    std::unique_lock t(trava_);
    return cv_.wait_for(t, 10s, [&] { return feitos_.size() >= n; });
  }
  std::vector<int> ordem() {
    std::lock_guard t(trava_);
    return feitos_;
  }
  std::size_t maximo() {
    std::lock_guard t(trava_);
    return maximo_;
  }

 private:
  std::mutex trava_;
  std::condition_variable cv_;
  bool aberto_ = false;
  std::size_t juntas_ = 0, maximo_ = 0;
  std::vector<int> feitos_;
};

// A group with its starter and a gate for its works. At the end the gate opens and every thread
// is joined before the group goes (a failed assertion leaves early).
struct Grupo {
  Grupo(std::string nome, std::size_t threads, std::size_t fila)
      : t(std::move(nome), threads, fila, iniciador.funcao()) {}
  ~Grupo() {
    portao.abrir();
    iniciador.juntar();
  }
  Iniciador iniciador;
  Portao portao;
  Trabalhadores t;
};

// An idle group ends its threads; nothing tells when its last one has let go, so this looks.
bool sem_threads(const Trabalhadores& t) {
  for (auto fim = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < fim;
       std::this_thread::sleep_for(1ms)) {
    if (t.threads() == 0) return true;
  }
  return false;
}

std::vector<int> de_zero_a(int n) {
  std::vector<int> r(static_cast<std::size_t>(n));
  std::iota(r.begin(), r.end(), 0);
  return r;
}

// One thread keeps the order the work came in, also across the thread that ends when the queue
// runs dry and the next one that starts when work comes again.
TEST(Trabalhadores, UmaThreadMantemAOrdemEAcabaQuandoNaoHaTrabalho) {
  Grupo g("teste", 1, 1000);
  auto& [iniciador, portao, t] = g;
  portao.abrir();
  int id = 0;
  for (int lote = 0; lote < 20; ++lote) {
    for (int i = 0; i < 50; ++i) ASSERT_EQ(t.por(portao.trabalho(id++)), std::nullopt);
    // Every other batch lets the group go idle first, so that a new thread takes the next one.
    if (lote % 2 == 0) {
      ASSERT_TRUE(portao.feitos(static_cast<std::size_t>(id)));
      ASSERT_TRUE(sem_threads(t));
    }
  }
  ASSERT_TRUE(portao.feitos(1000));
  EXPECT_EQ(portao.ordem(), de_zero_a(1000));
  EXPECT_EQ(portao.maximo(), 1u);
  EXPECT_EQ(iniciador.maximo(), 1u);
  EXPECT_GE(iniciador.pedidas(), 10u);  // the group went idle and started again
  EXPECT_TRUE(sem_threads(t));
  EXPECT_EQ(t.esperando(), 0u);
}

// A burst from several threads at once: no more threads than the group's number start, every
// work runs, and the group is left with none.
TEST(Trabalhadores, RajadaDeVariasThreadsNuncaPassaDoNumeroDeThreads) {
  Grupo g("teste", 3, 1000);
  // Named references, not a structured binding: the lambdas below capture them.
  auto& iniciador = g.iniciador;
  auto& portao = g.portao;
  auto& t = g.t;
  std::vector<std::thread> quem_pede;
  std::atomic<int> recusadas{0};
  for (int q = 0; q < 4; ++q) {
    quem_pede.emplace_back([&, q] {
      for (int i = 0; i < 100; ++i) {
        if (t.por(portao.trabalho(q * 100 + i))) ++recusadas;
      }
    });
  }
  for (auto& th : quem_pede) th.join();
  EXPECT_EQ(recusadas, 0);
  ASSERT_TRUE(portao.esperando(3));
  EXPECT_EQ(t.threads(), 3u);
  EXPECT_EQ(t.esperando(), 397u);
  // With all three busy no further start was even tried.
  EXPECT_EQ(iniciador.pedidas(), 3u);
  portao.abrir();
  ASSERT_TRUE(portao.feitos(400));
  auto ordem = portao.ordem();
  std::sort(ordem.begin(), ordem.end());
  EXPECT_EQ(ordem, de_zero_a(400));
  EXPECT_EQ(portao.maximo(), 3u);
  EXPECT_EQ(iniciador.maximo(), 3u);
  EXPECT_TRUE(sem_threads(t));
}

// A full queue refuses the next work at once with a text naming the group; whatever it took runs,
// and once there is room again it takes work again. The group holds its threads' number of works
// and its queue's, also when they come in one burst, before its threads have taken any.
TEST(Trabalhadores, FilaCheiaRecusaComErroENaoPerdeOQueAceitou) {
  struct Caso {
    std::size_t threads, fila;
    bool rajada;  // all at once; else the queue fills once every thread is busy
  };
  for (const Caso& caso : {Caso{1, 4, false}, Caso{3, 2, false}, Caso{2, 1, false},
                           Caso{1, 4, true}, Caso{3, 2, true}, Caso{8, 64, true}}) {
    SCOPED_TRACE(std::to_string(caso.threads) + " threads, fila " + std::to_string(caso.fila) +
                 (caso.rajada ? ", de uma vez" : ""));
    Grupo g("teste", caso.threads, caso.fila);
    auto& [iniciador, portao, t] = g;
    int id = 0;
    for (std::size_t i = 0; i < caso.threads; ++i) {
      ASSERT_EQ(t.por(portao.trabalho(id++)), std::nullopt);
    }
    // Every thread busy: the queue is empty.
    if (!caso.rajada) {
      ASSERT_TRUE(portao.esperando(caso.threads));
    }
    for (std::size_t i = 0; i < caso.fila; ++i) {
      ASSERT_EQ(t.por(portao.trabalho(id++)), std::nullopt);
    }
    const int aceitos = id;
    EXPECT_EQ(t.por(portao.trabalho(id++)),
              "trabalho demais esperando (teste); tente de novo daqui a pouco");
    ASSERT_TRUE(portao.esperando(caso.threads));
    EXPECT_EQ(t.esperando(), caso.fila);
    EXPECT_EQ(iniciador.maximo(), caso.threads);
    portao.abrir();
    ASSERT_TRUE(portao.feitos(static_cast<std::size_t>(aceitos)));
    // Room again: the refused one was dropped, a new one is taken.
    ASSERT_EQ(t.por(portao.trabalho(100)), std::nullopt);
    ASSERT_TRUE(portao.feitos(static_cast<std::size_t>(aceitos) + 1));
    auto ordem = portao.ordem();
    EXPECT_EQ(ordem.back(), 100);
    ordem.pop_back();
    std::sort(ordem.begin(), ordem.end());
    EXPECT_EQ(ordem, de_zero_a(aceitos));
    EXPECT_TRUE(sem_threads(t));
  }
}

// No thread can start: the caller hears why and the work is dropped unrun (never an abort).
// While one of the group's threads still runs, work that needs another is taken all the same, as
// far as the queue holds it: the running thread gets to it.
TEST(Trabalhadores, ThreadQueNaoIniciaEErroDeQuemPedeEOAceitoAindaRoda) {
  Grupo g("leitura", 2, 8);
  auto& [iniciador, portao, t] = g;
  iniciador.recusar = true;
  EXPECT_EQ(t.por(portao.trabalho(0, false)),
            "não consegui iniciar uma thread (leitura): " + SEM_THREAD);
  EXPECT_EQ(t.esperando(), 0u);
  EXPECT_EQ(t.threads(), 0u);

  iniciador.recusar = false;
  ASSERT_EQ(t.por(portao.trabalho(1)), std::nullopt);
  ASSERT_TRUE(portao.esperando(1));
  iniciador.recusar = true;
  const auto pedidas = iniciador.pedidas();
  for (int id = 2; id < 10; ++id) ASSERT_EQ(t.por(portao.trabalho(id)), std::nullopt) << id;
  EXPECT_GT(iniciador.pedidas(), pedidas);  // a second thread was asked for, and refused
  EXPECT_EQ(t.por(portao.trabalho(10)), "não consegui iniciar uma thread (leitura): " + SEM_THREAD);
  EXPECT_EQ(t.threads(), 1u);
  EXPECT_EQ(t.esperando(), 8u);
  portao.abrir();
  ASSERT_TRUE(portao.feitos(9));
  EXPECT_EQ(portao.ordem(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(sem_threads(t));

  // Idle again, with no thread to start: refused again, and nothing runs.
  EXPECT_EQ(t.por(portao.trabalho(11, false)),
            "não consegui iniciar uma thread (leitura): " + SEM_THREAD);
  EXPECT_EQ(portao.ordem().size(), 9u);
}

// ---- the callers, when their group cannot start a thread ----

class SemThreads : public teste::ComAppELog {
 protected:
  std::size_t threads_iniciadas() {
    std::lock_guard t(plataforma->trava);
    return plataforma->inicios_de_thread.size();
  }
};

// A page's command whose worker cannot start a thread gets the reason as its answer, at once,
// whichever group it goes to; once threads start again, the same command runs (here some answer
// their body's own error: no arguments).
TEST_F(SemThreads, ComandoDaPaginaRecebeOErro) {
  struct Caso {
    const char* comando;
    const char* grupo;
  };
  for (const Caso& caso : {Caso{"todas_as_pastas", "comandos"}, Caso{"conectar", "em ordem"},
                           Caso{"entrar_com_conta", "entrada com a conta"}}) {
    SCOPED_TRACE(caso.comando);
    const std::string sem_thread =
        "não consegui iniciar uma thread (" + std::string(caso.grupo) + "): " + SEM_THREAD;
    plataforma->recusar_threads = true;
    auto r = teste::chamar_comando(*app, *plataforma, caso.comando, nlohmann::json::object());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok);
    EXPECT_EQ(r->erro, sem_thread);
    plataforma->recusar_threads = false;
    r = teste::chamar_comando(*app, *plataforma, caso.comando, nlohmann::json::object());
    ASSERT_TRUE(r);
    EXPECT_NE(r->erro, sem_thread);
  }
}

// A notice that finds no thread to hand it to the desktop is dropped, and the pace goes on: the
// next one goes out a second later.
TEST_F(SemThreads, AvisoSemThreadEDescartadoEORitmoSegue) {
  plataforma->recusar_threads = true;
  app->avisos_coletor.por({{"Vantora", "um"}});
  EXPECT_TRUE(app->avisos_coletor.entregues());

  plataforma->recusar_threads = false;
  app->avisos_coletor.por({{"Vantora", "dois"}});
  plataforma->drenar();
  {
    std::lock_guard t(plataforma->trava);
    EXPECT_TRUE(plataforma->notificacoes.empty());
  }
  plataforma->avancar(1s);
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return !plataforma->notificacoes.empty();
  }));
  ASSERT_TRUE(plataforma->esperar_ate([&] { return app->avisos_coletor.entregues(); }));
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->notificacoes,
            (std::vector<std::pair<std::string, std::string>>{{"Vantora", "dois"}}));
}

// The token check with no thread for its read: its callers are answered at once, on the calling
// thread, with what is known: the last answer while nothing was written since, and "unknown"
// when there is none (never a made-up "no token"). `info` then leaves `temToken` null.
TEST_F(SemThreads, VerificacaoDoTokenSemThreadRespondeOQueSabe) {
  const std::string TOKEN = "vt_0123abcd_AAAAAAAAAAAAAAAAAAAAAAAA";
  {
    std::lock_guard t(plataforma->trava);
    plataforma->cofre[{SERVICO_COFRE, conta_cofre()}] = TOKEN;
  }
  // What the caller was told on its own thread: none when it was not answered there.
  using Respondido = std::optional<std::optional<bool>>;
  const Respondido DESCONHECIDO{std::in_place};
  auto perguntar = [&] {
    Respondido resposta;
    tem_token_sem_esperar(*app, [&](std::optional<bool> tem) { resposta = tem; });
    return resposta;
  };
  auto info = [&] {
    auto r = teste::chamar_comando(*app, *plataforma, "info", nlohmann::json::object());
    EXPECT_TRUE(r && r->ok);
    return r ? r->valor["temToken"] : nlohmann::ordered_json();
  };

  plataforma->recusar_threads = true;
  EXPECT_EQ(perguntar(), DESCONHECIDO);
  EXPECT_EQ(info(), nullptr);
  // The failed read leaves none in flight: the next caller starts one.
  plataforma->recusar_threads = false;
  EXPECT_TRUE(tem_token(*app));
  EXPECT_EQ(info(), true);

  // Known, though more than a second old: the last answer. (Once the read's thread has ended: a
  // thread still running would take the next read.)
  ASSERT_TRUE(sem_threads(app->leitura_cofre));
  plataforma->avancar(2s);
  plataforma->recusar_threads = true;
  EXPECT_EQ(perguntar(), Respondido(true));
  EXPECT_EQ(info(), true);
  // A write since: what was known may be wrong now.
  esquecer_tem_token(*app);
  EXPECT_EQ(perguntar(), DESCONHECIDO);
  EXPECT_EQ(info(), nullptr);
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->leituras_cofre, 1u);
}

}  // namespace
}  // namespace vantora
