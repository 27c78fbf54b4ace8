#include "plataforma/teste/plataforma_teste.hpp"

#include <sys/random.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>

#include "comum/laco_principal.hpp"

namespace vantora::plataforma {

namespace {
// Set while a thread runs after a wake-up of the virtual clock, until it sleeps again.
thread_local PlataformaTeste* acordado_em = nullptr;
}  // namespace

// The building thread becomes the main one: `na_principal` compares against it, so the test must
// build and drain on the same thread.
PlataformaTeste::PlataformaTeste() : principal_(std::this_thread::get_id()) {}

// Joins the started threads before any member they use is destroyed; a second `encerrar` finds no
// threads and only drains.
PlataformaTeste::~PlataformaTeste() {
  encerrar();
}

// `chamadas_feitas_` is atomic so `iniciar_thread` can read the count without taking `trava`.
void PlataformaTeste::anotar(std::string linha) {
  chamadas.push_back(std::move(linha));
  ++chamadas_feitas_;
}

// No entry means no failure; the injected text stays in place until `nao_falhar`, so each later
// call fails the same way.
Falha PlataformaTeste::falha_de(const std::string& operacao) {
  auto it = falhas_.find(operacao);
  if (it == falhas_.end()) return std::nullopt;
  return it->second;
}

// A second call for the same operation replaces the earlier text.
void PlataformaTeste::falhar(const std::string& operacao, const std::string& texto) {
  std::lock_guard t(trava);
  falhas_[operacao] = texto;
}

void PlataformaTeste::nao_falhar(const std::string& operacao) {
  std::lock_guard t(trava);
  falhas_.erase(operacao);
}

void PlataformaTeste::Retencao::prender() {
  std::lock_guard r(trava_);
  preso_ = true;
}

// Notifies after the lock is released, so woken waiters do not block again at once on `trava_`.
void PlataformaTeste::Retencao::soltar() {
  {
    std::lock_guard r(trava_);
    preso_ = false;
  }
  cv_.notify_all();
}

std::size_t PlataformaTeste::Retencao::esperando() {
  std::lock_guard r(trava_);
  return esperando_;
}

// Counts itself in `esperando_` only while actually blocked, so `esperando` tells a test when a
// call has reached the hold; the predicate absorbs spurious wake-ups.
void PlataformaTeste::Retencao::passar() {
  std::unique_lock r(trava_);
  if (!preso_) return;
  ++esperando_;
  cv_.wait(r, [&] { return !preso_; });
  --esperando_;
}

// ---- main thread and threads ------------------------------------------------------------------

std::size_t PlataformaTeste::drenar() {
  // What runs here runs on the main loop, under its guard.
  LacoPrincipal laco;
  // The batch is swapped out and run outside `fila_trava_`, so a task may call `no_principal`
  // without deadlock; what it queues runs on the next `drenar`.
  std::vector<std::function<void()>> lote;
  {
    std::lock_guard t(fila_trava_);
    lote.swap(fila_);
  }
  for (auto& f : lote) f();
  std::size_t feitos = lote.size();
  // One at a time: a timer may set or cancel another.
  for (;;) {
    // Re-read each time, since another thread may advance the clock while a timer runs.
    const auto agora = this->agora();
    std::function<void()> f;
    {
      std::lock_guard t(fila_trava_);
      auto it = temporizadores_.begin();
      // Stops at the first timer not yet due. For example, one set for 5 s while the clock reads 3
      // s waits until `avancar` brings it to at least 5 s.
      if (it == temporizadores_.end() || it->first.first > agora - Instante{}) break;
      // Taken out under the lock and run outside it, so the timer may set new timers or cancel
      // others; its own cancel then erases nothing.
      f = std::move(it->second);
      temporizadores_.erase(it);
    }
    f();
    ++feitos;
  }
  return feitos;
}

// The limit is on the real steady clock, not the virtual one, and `cond` is checked before the
// limit, so a condition that already holds returns true even with a zero limit.
bool PlataformaTeste::esperar_ate(const std::function<bool()>& cond,
                                  std::chrono::milliseconds limite) {
  auto fim = std::chrono::steady_clock::now() + limite;
  for (;;) {
    drenar();
    if (cond()) return true;
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::unique_lock t(fila_trava_);
    // Sleeps at most 2 ms, waking early when something is queued, so work from other threads is
    // picked up promptly.
    fila_cv_.wait_for(t, std::chrono::milliseconds(2), [&] { return !fila_.empty(); });
  }
}

bool PlataformaTeste::na_principal() const {
  return std::this_thread::get_id() == principal_;
}

void PlataformaTeste::no_principal(std::function<void()> f) {
  {
    std::lock_guard t(fila_trava_);
    fila_.push_back(std::move(f));
  }
  // Wakes `esperar_ate` and `encerrar`, which wait on `fila_cv_` between drains.
  fila_cv_.notify_all();
}

void PlataformaTeste::no_principal_e_esperar(std::function<void()> f) {
  // On the main thread it runs inline: the queue drains only on this thread, so waiting for it
  // here would never end.
  if (na_principal()) {
    f();
    return;
  }
  // Another thread's loop would wait for this one.
  guardar_espera("no_principal_e_esperar");
  // A shared promise, because the lambda must be copyable to fit in `std::function` and a promise
  // is move-only.
  auto feito = std::make_shared<std::promise<void>>();
  auto fut = feito->get_future();
  no_principal([f = std::move(f), feito] {
    f();
    feito->set_value();
  });
  // Returns only after the test's main thread drains this task.
  fut.wait();
}

std::function<void()> PlataformaTeste::no_principal_depois(Duracao d, std::function<void()> f) {
  // A negative delay is clamped to zero, so such a timer fires on the next `drenar`.
  const auto quando = agora() - Instante{} + std::max(d, Duracao::zero());
  std::lock_guard t(fila_trava_);
  // The sequence number breaks ties: two timers due at the same instant get distinct keys and run
  // in the order they were set.
  const std::pair chave{quando, temporizadores_postos_++};
  temporizadores_.emplace(chave, std::move(f));
  // Cancels by key; if the timer has already run or been cancelled, the erase finds nothing.
  return [this, chave] {
    std::lock_guard t(fila_trava_);
    temporizadores_.erase(chave);
  };
}

Falha PlataformaTeste::iniciar_thread(std::function<void()> f) {
  // Not under `trava`: a test may start work from a callback while it holds that lock.
  {
    std::lock_guard t(threads_trava_);
    // Noted before the refusal check, so a refused start still appends its count here.
    inicios_de_thread.push_back(chamadas_feitas_.load());
  }
  if (recusar_threads.load()) return std::string("Resource temporarily unavailable");
  std::lock_guard t(threads_trava_);
  try {
    // Counted before the thread exists, so a thread that ends at once is never missed, and the
    // count is undone if the start throws.
    ++threads_vivas_;
    threads_.emplace_back([this, f = std::move(f)] {
      f();
      --threads_vivas_;
      // A thread that ends after a wake-up never sleeps again: stop counting it as awake.
      if (acordado_em == this) {
        std::lock_guard r(relogio_trava_);
        acordado_em = nullptr;
        --acordados_;
        relogio_cv_.notify_all();
      }
    });
  } catch (const std::system_error& e) {
    --threads_vivas_;
    return std::string(e.what());
  }
  return std::nullopt;
}

void PlataformaTeste::encerrar() {
  {
    std::lock_guard r(relogio_trava_);
    // From here on `dormir` returns false at once and current sleepers wake.
    encerrando_ = true;
  }
  relogio_cv_.notify_all();
  {
    std::lock_guard r(cofre_trava_);
    // `cofre_solto_` is never reset, so keychain calls pass from now on even if a test holds an
    // account again.
    cofre_solto_ = true;
  }
  cofre_cv_.notify_all();
  soltar_emitir();
  soltar_destrancar();
  // Repeats because a thread may start further threads while it ends.
  for (;;) {
    std::vector<std::thread> lote;
    {
      std::lock_guard t(threads_trava_);
      lote.swap(threads_);
    }
    if (lote.empty()) break;
    // Threads may wait for the main thread while they end: keep serving the queue.
    for (auto& th : lote) {
      std::atomic<bool> fim{false};
      // A watcher joins the thread so this one can keep draining: a thread blocked in
      // `no_principal_e_esperar` ends only once its task runs here.
      std::thread vigia([&] {
        th.join();
        fim = true;
        fila_cv_.notify_all();
      });
      while (!fim) {
        drenar();
        std::unique_lock t(fila_trava_);
        fila_cv_.wait_for(t, std::chrono::milliseconds(2));
      }
      vigia.join();
    }
  }
  // Runs what the last threads queued as they ended.
  drenar();
}

// ---- clocks -----------------------------------------------------------------------------------

Instante PlataformaTeste::agora() {
  std::lock_guard r(relogio_trava_);
  // The virtual clock starts at the zero instant and moves only through `avancar`.
  return Instante{} + agora_;
}

InstanteComSono PlataformaTeste::agora_com_sono() {
  std::lock_guard r(relogio_trava_);
  // `dormido_` grows only in `suspender`, so this clock runs ahead of `agora` after a simulated
  // suspend.
  return InstanteComSono{} + agora_ + dormido_;
}

void PlataformaTeste::suspender(Duracao d) {
  std::lock_guard r(relogio_trava_);
  dormido_ += d;
  // Leaves `agora_` and its sleepers alone. For example, `suspender` of 2 s adds 2000 to
  // `parede_ms` and wakes no one.
  parede_ms += std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool PlataformaTeste::dormir(Duracao d) {
  std::unique_lock r(relogio_trava_);
  // The caller is going back to sleep, so it no longer counts as an awake sleeper that `avancar`
  // waits for.
  if (acordado_em == this) {
    acordado_em = nullptr;
    --acordados_;
    relogio_cv_.notify_all();
  }
  if (encerrando_) return false;
  auto alvo = agora_ + d;
  // The iterator erases exactly this entry even when another sleeper has the same wake-up time.
  auto it = despertares_.insert(alvo);
  // Lets a waiting `avancar` see the new sleeper, which may end its wait.
  relogio_cv_.notify_all();
  relogio_cv_.wait(r, [&] { return encerrando_ || agora_ >= alvo; });
  despertares_.erase(it);
  if (encerrando_) return false;
  // Counts as awake until it sleeps again or its thread ends, so `avancar` gives it time to act.
  ++acordados_;
  acordado_em = this;
  relogio_cv_.notify_all();
  return true;
}

// Steps to each earlier wake-up in turn. For example, with sleepers due at 1 s and 3 s, clock at 0
// and `avancar(5 s)`, it stops at 1 s, then 3 s, then 5 s; if the 1 s sleeper sleeps again for 1
// s, it also stops at 2 s.
void PlataformaTeste::avancar(Duracao d) {
  std::unique_lock r(relogio_trava_);
  auto alvo = agora_ + d;
  for (;;) {
    auto proximo = alvo;
    if (!despertares_.empty() && *despertares_.begin() < alvo) proximo = *despertares_.begin();
    if (proximo > agora_) {
      // The wall clock moves by the same amount as the monotonic one.
      parede_ms += std::chrono::duration_cast<std::chrono::milliseconds>(proximo - agora_).count();
      agora_ = proximo;
    }
    relogio_cv_.notify_all();
    // Give the woken sleepers a moment to run and sleep again before the clock moves on.
    relogio_cv_.wait_for(r, std::chrono::milliseconds(300), [&] {
      // `pendentes` is true while a sleeper is due but has not yet left `despertares_`.
      bool pendentes = !despertares_.empty() && *despertares_.begin() <= agora_;
      return encerrando_ || (!pendentes && acordados_ == 0);
    });
    if (agora_ >= alvo || encerrando_) break;
  }
}

std::size_t PlataformaTeste::dormentes() {
  std::lock_guard r(relogio_trava_);
  return despertares_.size();
}

std::int64_t PlataformaTeste::agora_parede_ms() {
  std::lock_guard r(relogio_trava_);
  return parede_ms;
}

std::int32_t PlataformaTeste::fuso_segundos() {
  // Under `trava`, since the test may change `fuso` from its own thread.
  std::lock_guard t(trava);
  return fuso;
}

// Only the failure is simulated; the bytes come from the kernel through `getrandom`.
Falha PlataformaTeste::aleatorio(std::span<unsigned char> destino) {
  {
    std::lock_guard t(trava);
    anotar("aleatorio");
    if (aleatorio_falha) return "Resource temporarily unavailable (os error 11)";
  }
  std::size_t feito = 0;
  // `getrandom` may return fewer bytes than asked, so it loops until the span is full.
  while (feito < destino.size()) {
    ssize_t n = ::getrandom(destino.data() + feito, destino.size() - feito, 0);
    if (n <= 0) return "getrandom";
    feito += static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

// ---- build, run and run events ------------------------------------------------------------------

Falha PlataformaTeste::construir(const ConfigPlataforma& c) {
  // When the injected failure fires, `construida` and `config` stay as they were.
  std::lock_guard t(trava);
  anotar("construir");
  if (auto f = falha_de("construir")) return f;
  construida = true;
  config = c;
  return std::nullopt;
}

// Does not loop: it stores the handlers, runs `preparar` once, and returns 1 if that gives an
// error text, otherwise 0 at once.
int PlataformaTeste::rodar(Manipuladores m) {
  {
    std::lock_guard t(trava);
    anotar("rodar");
    manipuladores_ = std::move(m);
    rodando = true;
  }
  LacoPrincipal laco;
  if (manipuladores_.preparar) {
    if (auto e = manipuladores_.preparar()) {
      std::lock_guard t(trava);
      anotar("preparar falhou: " + *e);
      return 1;
    }
  }
  return 0;
}

// Runs the handler on the calling thread and records nothing.
void PlataformaTeste::clicar(const std::string& id) {
  LacoPrincipal laco;
  if (manipuladores_.clique_menu) manipuladores_.clique_menu(id);
}

// Only the record happens now. The question and the exit run on the next `drenar`; an `evento`
// handler that answers true to `pode_sair` cancels it and leaves `codigo_saida` unset.
void PlataformaTeste::sair(int codigo) {
  {
    std::lock_guard t(trava);
    anotar("sair " + std::to_string(codigo));
  }
  no_principal([this, codigo] {
    EventoExecucao pergunta{EventoExecucao::Tipo::pode_sair, codigo};
    if (manipuladores_.evento && manipuladores_.evento(pergunta)) return;
    if (manipuladores_.evento) manipuladores_.evento({EventoExecucao::Tipo::encerrando, codigo});
    std::lock_guard t(trava);
    codigo_saida = codigo;
  });
}

// `numeros_das_janelas` is kept, so a window created again under the same label gets a new number.
void PlataformaTeste::fechar_janelas() {
  std::lock_guard t(trava);
  anotar("fechar_janelas");
  janelas.clear();
}

void PlataformaTeste::reiniciar() {
  std::lock_guard t(trava);
  anotar("reiniciar");
  ++reinicios;
}

// Unlike `sair`, it asks no `pode_sair` question and sends `encerrando` with no exit code.
void PlataformaTeste::sair_e_reiniciar() {
  {
    std::lock_guard t(trava);
    anotar("sair_e_reiniciar");
  }
  no_principal([this] {
    if (manipuladores_.evento)
      manipuladores_.evento({EventoExecucao::Tipo::encerrando, std::nullopt});
    std::lock_guard t(trava);
    ++reinicios_apos_saida;
  });
}

// ---- status item ------------------------------------------------------------------------------

Falha PlataformaTeste::criar_bandeja(const std::string& id, std::span<const unsigned char> png,
                                     bool m, const Menu& novo) {
  // When the injected failure fires, nothing is changed. `menus_definidos` counts this call as
  // well as `bandeja_menu`.
  std::lock_guard t(trava);
  anotar("criar_bandeja " + id);
  if (auto f = falha_de("criar_bandeja")) return f;
  bandeja_existe = true;
  bandeja_id = id;
  imagem.assign(png.begin(), png.end());
  modelo = m;
  menu = novo;
  ++menus_definidos;
  return std::nullopt;
}

Falha PlataformaTeste::bandeja_menu(const Menu& novo) {
  std::lock_guard t(trava);
  anotar("bandeja_menu");
  if (auto f = falha_de("bandeja_menu")) return f;
  menu = novo;
  ++menus_definidos;
  return std::nullopt;
}

Falha PlataformaTeste::bandeja_imagem(std::span<const unsigned char> png) {
  std::lock_guard t(trava);
  anotar("bandeja_imagem");
  if (auto f = falha_de("bandeja_imagem")) return f;
  imagem.assign(png.begin(), png.end());
  return std::nullopt;
}

Falha PlataformaTeste::bandeja_modelo(bool m) {
  std::lock_guard t(trava);
  anotar("bandeja_modelo");
  if (auto f = falha_de("bandeja_modelo")) return f;
  modelo = m;
  return std::nullopt;
}

Falha PlataformaTeste::bandeja_titulo(const std::optional<std::string>& novo) {
  std::lock_guard t(trava);
  anotar("bandeja_titulo " + novo.value_or("(nenhum)"));
  if (auto f = falha_de("bandeja_titulo")) return f;
  titulo = novo;
  return std::nullopt;
}

Falha PlataformaTeste::bandeja_dica(const std::string& nova) {
  std::lock_guard t(trava);
  anotar("bandeja_dica " + nova);
  if (auto f = falha_de("bandeja_dica")) return f;
  dica = nova;
  return std::nullopt;
}

// ---- windows ----------------------------------------------------------------------------------

bool PlataformaTeste::janela_existe(const std::string& rotulo) {
  std::lock_guard t(trava);
  return janelas.count(rotulo) > 0;
}

// `++` comes before the store, so numbers handed out start at 1 and 0 cannot be confused with
// them.
std::optional<std::uint64_t> PlataformaTeste::numero_da_janela(const std::string& rotulo) {
  std::lock_guard t(trava);
  if (!janelas.count(rotulo)) return std::nullopt;
  // One a test put in `janelas` itself is number 0.
  auto it = numeros_das_janelas.find(rotulo);
  return it == numeros_das_janelas.end() ? 0 : it->second;
}

// A missing window is reported before any injected failure is checked.
Falha PlataformaTeste::mostrar_janela(const std::string& rotulo) {
  std::lock_guard t(trava);
  anotar("mostrar_janela " + rotulo);
  if (!janelas.count(rotulo)) return "janela não encontrada";
  return falha_de("mostrar_janela");
}

Falha PlataformaTeste::focar_janela(const std::string& rotulo) {
  std::lock_guard t(trava);
  anotar("focar_janela " + rotulo);
  if (!janelas.count(rotulo)) return "janela não encontrada";
  return falha_de("focar_janela");
}

// The injected failure is checked before duplicate labels; a duplicate keeps the first config and
// number.
Falha PlataformaTeste::criar_janela(const ConfigJanela& config) {
  std::lock_guard t(trava);
  anotar("criar_janela " + config.rotulo + " " + config.endereco);
  if (auto f = falha_de("criar_janela")) return f;
  if (janelas.count(config.rotulo))
    return "a window with label `" + config.rotulo + "` already exists";
  janelas[config.rotulo] = config;
  numeros_das_janelas[config.rotulo] = ++ultimo_numero_de_janela;
  return std::nullopt;
}

Falha PlataformaTeste::avaliar_script(const std::string& rotulo, const std::string& script) {
  std::lock_guard t(trava);
  anotar("avaliar_script " + rotulo + " " + script);
  if (!janelas.count(rotulo)) return "janela não encontrada";
  if (auto f = falha_de("avaliar_script")) return f;
  scripts.emplace_back(rotulo, script);
  return std::nullopt;
}

void PlataformaTeste::prender_emitir() {
  emitir_retido_.prender();
}

void PlataformaTeste::soltar_emitir() {
  emitir_retido_.soltar();
}

std::size_t PlataformaTeste::esperando_emitir() {
  return emitir_retido_.esperando();
}

// Not recorded in `chamadas`. It passes the hold before taking `trava`, so a held `emitir` does
// not block the other calls.
Falha PlataformaTeste::emitir(const std::string& evento, const std::string& json) {
  emitir_retido_.passar();
  std::lock_guard t(trava);
  if (auto f = falha_de("emitir")) return f;
  eventos.emplace_back(evento, json);
  return std::nullopt;
}

// ---- dialogs, notifications, opener -----------------------------------------------------------

void PlataformaTeste::mensagem(const std::string& titulo_, const std::string& texto) {
  std::lock_guard t(trava);
  anotar("mensagem " + texto);
  mensagens.emplace_back(titulo_, texto);
}

// Only stored: the dialog stays unanswered until the test calls the saved `resposta`.
void PlataformaTeste::confirmar(const std::string& titulo_, const std::string& texto,
                                const std::string& sim, const std::string& nao,
                                std::function<void(bool)> resposta) {
  std::lock_guard t(trava);
  anotar("confirmar " + texto);
  confirmacoes.push_back({titulo_, texto, sim, nao, std::move(resposta)});
}

// A `pasta_escolhida` of none answers as a picker the person closed without choosing.
Resultado<std::optional<std::string>> PlataformaTeste::escolher_pasta() {
  std::lock_guard t(trava);
  anotar("escolher_pasta");
  if (auto f = falha_de("escolher_pasta")) return Resultado<std::optional<std::string>>::erro(*f);
  return pasta_escolhida;
}

Falha PlataformaTeste::notificar(const std::string& titulo_, const std::string& corpo) {
  std::lock_guard t(trava);
  anotar("notificar " + titulo_);
  if (auto f = falha_de("notificar")) return f;
  notificacoes.emplace_back(titulo_, corpo);
  return std::nullopt;
}

Falha PlataformaTeste::abrir(const std::string& endereco) {
  std::lock_guard t(trava);
  anotar("abrir " + endereco);
  if (auto f = falha_de("abrir")) return f;
  abertos.push_back(endereco);
  return std::nullopt;
}

// A read only: it is not recorded in `chamadas`.
Resultado<bool> PlataformaTeste::inicio_ligado() {
  std::lock_guard t(trava);
  if (auto f = falha_de("inicio_ligado")) return Resultado<bool>::erro(*f);
  return inicio;
}

Falha PlataformaTeste::definir_inicio(bool ligado) {
  std::lock_guard t(trava);
  anotar(std::string("definir_inicio ") + (ligado ? "sim" : "não"));
  if (auto f = falha_de("definir_inicio")) return f;
  inicio = ligado;
  return std::nullopt;
}

// ---- keychain ---------------------------------------------------------------------------------

void PlataformaTeste::prender_cofre(const std::string& conta) {
  std::lock_guard r(cofre_trava_);
  cofre_preso_.insert(conta);
}

void PlataformaTeste::prender_gravacao(const std::string& segredo) {
  std::lock_guard r(cofre_trava_);
  gravacoes_presas_.insert(segredo);
}

void PlataformaTeste::soltar_cofre() {
  {
    std::lock_guard r(cofre_trava_);
    cofre_preso_.clear();
    gravacoes_presas_.clear();
  }
  cofre_cv_.notify_all();
}

std::size_t PlataformaTeste::esperando_cofre() {
  std::lock_guard r(cofre_trava_);
  return cofre_esperando_;
}

// Blocks when either the account or, for writes, the secret is held; `cofre_solto_` from
// `encerrar` ends every wait.
void PlataformaTeste::esperar_cofre(const std::string& conta, const std::string* segredo) {
  std::unique_lock r(cofre_trava_);
  auto preso = [&] {
    return cofre_preso_.count(conta) || (segredo && gravacoes_presas_.count(*segredo));
  };
  if (!preso()) return;
  ++cofre_esperando_;
  cofre_cv_.wait(r, [&] { return cofre_solto_ || !preso(); });
  --cofre_esperando_;
}

void PlataformaTeste::prender_destrancar() {
  destrancar_retido_.prender();
}

void PlataformaTeste::soltar_destrancar() {
  destrancar_retido_.soltar();
}

std::size_t PlataformaTeste::esperando_destrancar() {
  return destrancar_retido_.esperando();
}

// Not recorded. An empty account is refused after any injected failure.
Falha PlataformaTeste::cofre_abrir(const std::string&, const std::string& conta) {
  guardar_espera("cofre_abrir");
  std::lock_guard t(trava);
  if (auto f = falha_de("cofre_abrir")) return f;
  if (conta.empty()) return "a conta do cofre está vazia";
  return std::nullopt;
}

// Waits for any hold before taking `trava`. Checks run in order: an injected open failure, an
// injected write failure, an empty account, then a locked keychain.
Falha PlataformaTeste::cofre_gravar(const std::string& servico, const std::string& conta,
                                    const std::string& segredo) {
  guardar_espera("cofre_gravar");
  esperar_cofre(conta, &segredo);
  std::lock_guard t(trava);
  anotar("cofre_gravar " + conta);
  if (auto f = falha_de("cofre_abrir")) return f;
  if (auto f = falha_de("cofre_gravar")) return f;
  if (conta.empty()) return "a conta do cofre está vazia";
  if (cofre_trancado) return std::string(COFRE_TRANCADO);
  cofre[{servico, conta}] = segredo;
  return std::nullopt;
}

// `leituras_cofre` counts every read, failed ones included; `cofre_devolve` replaces the secret
// only when the item exists.
Resultado<std::string> PlataformaTeste::cofre_ler(const std::string& servico,
                                                  const std::string& conta) {
  guardar_espera("cofre_ler");
  esperar_cofre(conta);
  std::lock_guard t(trava);
  ++leituras_cofre;
  if (auto f = falha_de("cofre_abrir")) return Resultado<std::string>::erro(*f);
  if (auto f = falha_de("cofre_ler")) return Resultado<std::string>::erro(*f);
  if (cofre_trancado) return Resultado<std::string>::erro(COFRE_TRANCADO);
  auto it = cofre.find({servico, conta});
  if (it == cofre.end()) return Resultado<std::string>::erro(COFRE_SEM_ITEM);
  if (cofre_devolve) return *cofre_devolve;
  return it->second;
}

// With no stored item the answer is `COFRE_SEM_ITEM`; a locked keychain is reported before that.
Falha PlataformaTeste::cofre_apagar(const std::string& servico, const std::string& conta) {
  guardar_espera("cofre_apagar");
  std::lock_guard t(trava);
  anotar("cofre_apagar " + conta);
  if (auto f = falha_de("cofre_apagar")) return f;
  if (cofre_trancado) return std::string(COFRE_TRANCADO);
  if (cofre.erase({servico, conta}) == 0) return std::string(COFRE_SEM_ITEM);
  return std::nullopt;
}

// Recorded before waiting, so a test sees the call while the prompt is held; afterwards it unlocks
// only when `destrancar_destranca` is set.
Falha PlataformaTeste::cofre_destrancar(const std::string&, const std::string& conta) {
  guardar_espera("cofre_destrancar");
  {
    std::lock_guard t(trava);
    anotar("cofre_destrancar " + conta);
  }
  destrancar_retido_.passar();
  std::lock_guard t(trava);
  if (auto f = falha_de("cofre_destrancar")) return f;
  if (cofre_trancado && destrancar_destranca) cofre_trancado = false;
  if (cofre_trancado) return std::string(COFRE_TRANCADO);
  return std::nullopt;
}

// ---- protected folders ------------------------------------------------------------------------

std::vector<PastaProtegida> PlataformaTeste::pastas_protegidas() {
  // Returns a copy taken under `trava`, so the test may change `protegidas` afterwards.
  std::lock_guard t(trava);
  return protegidas;
}

}  // namespace vantora::plataforma
