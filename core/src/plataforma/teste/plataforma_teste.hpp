#pragma once
// The in-memory platform: records every call, keeps the status item, windows, dialogs and
// keychain as data, runs a main-thread queue that the test drains, and a virtual monotonic
// clock that only moves when the test advances it.
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "plataforma/plataforma.hpp"

namespace vantora::plataforma {

class PlataformaTeste : public Plataforma {
 public:
  PlataformaTeste();
  ~PlataformaTeste() override;  // ends every sleeper and joins every thread it started

  // ---- what the test drives ----
  // Runs the main-thread work queued so far (on the calling thread, which is the main one), then
  // the timers due on the virtual clock, in the order they fall due.
  std::size_t drenar();
  // Drains the queue until `cond` holds or the real-time limit passes; true when it held. The
  // limit only ends a test that already failed, so it is generous: a child started under the
  // sanitizers on a loaded machine may take seconds.
  bool esperar_ate(const std::function<bool()>& cond,
                   std::chrono::milliseconds limite = std::chrono::seconds(30));
  // Moves the virtual clock forward, waking each sleeper in time order and giving it a moment
  // to go back to sleep before the clock moves on.
  void avancar(Duracao d);
  // Simulates a suspend of the computer: the wall clock and the clock that counts sleep move on,
  // the monotonic clock and its sleepers do not.
  void suspender(Duracao d);
  // How many threads sleep on the virtual clock right now (to advance only once they do).
  std::size_t dormentes();
  // How many threads started through `iniciar_thread` have not ended yet.
  std::size_t threads_vivas() const { return threads_vivas_.load(); }
  // Fails the named operation (e.g. "bandeja_menu", "cofre_gravar") with the text, until cleared.
  void falhar(const std::string& operacao, const std::string& texto);
  void nao_falhar(const std::string& operacao);
  // A keychain that waits, as on an unlock prompt: reads and writes of this account block until
  // `soltar_cofre` (or `encerrar`).
  void prender_cofre(const std::string& conta);
  // The same for the writes of this secret only, whatever the account.
  void prender_gravacao(const std::string& segredo);
  void soltar_cofre();
  // How many keychain calls are waiting right now.
  std::size_t esperando_cofre();
  // An unlock prompt nobody answers: `cofre_destrancar` waits until `soltar_destrancar` (or
  // `encerrar`), then answers as `destrancar_destranca` says.
  void prender_destrancar();
  void soltar_destrancar();
  std::size_t esperando_destrancar();
  // A windows channel with no room, as with a peer that reads nothing: `emitir` blocks until
  // `soltar_emitir` (or `encerrar`).
  void prender_emitir();
  void soltar_emitir();
  // How many `emitir` calls are waiting right now.
  std::size_t esperando_emitir();
  // Stops every sleeper (dormir returns false) and joins the threads; idempotent.
  void encerrar();
  // The handlers given to `rodar`.
  Manipuladores& manipuladores() { return manipuladores_; }
  // Simulates a click delivered by the platform on the main thread.
  void clicar(const std::string& id);

  // ---- what the test reads (take `trava` when other threads may run) ----
  std::mutex trava;
  std::vector<std::string> chamadas;  // one line per call, in order
  ConfigPlataforma config;            // as `construir` was given it
  // For each thread started through `iniciar_thread`: how many calls were
  // recorded before it. Read it once the threads have started.
  std::vector<std::size_t> inicios_de_thread;
  // While set, no thread starts: `iniciar_thread` answers the system's error.
  std::atomic<bool> recusar_threads{false};
  bool construida = false, rodando = false;
  // status item
  bool bandeja_existe = false;
  std::string bandeja_id;
  Menu menu;
  std::size_t menus_definidos = 0;
  std::vector<unsigned char> imagem;
  bool modelo = false;
  std::optional<std::string> titulo;
  std::string dica;
  // windows
  std::map<std::string, ConfigJanela> janelas;
  // Each window made gets a new number (`numero_da_janela`).
  std::map<std::string, std::uint64_t> numeros_das_janelas;
  std::uint64_t ultimo_numero_de_janela = 0;
  std::vector<std::pair<std::string, std::string>> scripts;  // (window, script)
  std::vector<std::pair<std::string, std::string>> eventos;  // (event, json)
  // dialogs, notifications, opener
  std::vector<std::pair<std::string, std::string>> mensagens;
  struct Confirmacao {
    std::string titulo, texto, sim, nao;
    std::function<void(bool)> resposta;
  };
  std::vector<Confirmacao> confirmacoes;
  std::optional<std::string> pasta_escolhida;
  std::vector<std::pair<std::string, std::string>> notificacoes;
  std::vector<std::string> abertos;
  // start at login
  bool inicio = false;
  // keychain: (service, account) -> secret; `cofre_devolve` replaces what reads give back
  std::map<std::pair<std::string, std::string>, std::string> cofre;
  std::optional<std::string> cofre_devolve;
  std::size_t leituras_cofre = 0;
  // A locked keychain: reads, writes and deletes answer `COFRE_TRANCADO` and change nothing (a
  // write as when the person dismisses the prompt it brings).
  bool cofre_trancado = false;
  // What the person does with the prompt of `cofre_destrancar` (noted as a call): dismisses it
  // (the default) or types the password, which unlocks the keychain.
  bool destrancar_destranca = false;
  // the folders this desktop gates: none, as on Linux, unless the test sets some
  std::vector<PastaProtegida> protegidas;
  // run events
  std::optional<int> codigo_saida;
  int reinicios = 0, reinicios_apos_saida = 0;
  // clocks
  std::int64_t parede_ms = 1'800'000'000'000;  // 2027-01-15
  std::int32_t fuso = -3 * 3600;
  bool aleatorio_falha = false;

  // ---- Plataforma ----
  Falha construir(const ConfigPlataforma& c) override;
  int rodar(Manipuladores m) override;
  bool na_principal() const override;
  void no_principal(std::function<void()> f) override;
  void no_principal_e_esperar(std::function<void()> f) override;
  std::function<void()> no_principal_depois(Duracao d, std::function<void()> f) override;
  Falha iniciar_thread(std::function<void()> f) override;
  Instante agora() override;
  InstanteComSono agora_com_sono() override;
  bool dormir(Duracao d) override;
  std::int64_t agora_parede_ms() override;
  std::int32_t fuso_segundos() override;
  Falha aleatorio(std::span<unsigned char> destino) override;
  Falha criar_bandeja(const std::string& id, std::span<const unsigned char> png, bool modelo,
                      const Menu& menu) override;
  Falha bandeja_menu(const Menu& menu) override;
  Falha bandeja_imagem(std::span<const unsigned char> png) override;
  Falha bandeja_modelo(bool modelo) override;
  Falha bandeja_titulo(const std::optional<std::string>& titulo) override;
  Falha bandeja_dica(const std::string& dica) override;
  bool janela_existe(const std::string& rotulo) override;
  std::optional<std::uint64_t> numero_da_janela(const std::string& rotulo) override;
  Falha mostrar_janela(const std::string& rotulo) override;
  Falha focar_janela(const std::string& rotulo) override;
  void fechar_janelas() override;
  Falha criar_janela(const ConfigJanela& config) override;
  Falha avaliar_script(const std::string& rotulo, const std::string& script) override;
  Falha emitir(const std::string& evento, const std::string& json) override;
  void mensagem(const std::string& titulo, const std::string& texto) override;
  void confirmar(const std::string& titulo, const std::string& texto, const std::string& sim,
                 const std::string& nao, std::function<void(bool)> resposta) override;
  Resultado<std::optional<std::string>> escolher_pasta() override;
  Falha notificar(const std::string& titulo, const std::string& corpo) override;
  Falha abrir(const std::string& endereco) override;
  Resultado<bool> inicio_ligado() override;
  Falha definir_inicio(bool ligado) override;
  Falha cofre_abrir(const std::string& servico, const std::string& conta) override;
  Falha cofre_gravar(const std::string& servico, const std::string& conta,
                     const std::string& segredo) override;
  Resultado<std::string> cofre_ler(const std::string& servico, const std::string& conta) override;
  Falha cofre_apagar(const std::string& servico, const std::string& conta) override;
  Falha cofre_destrancar(const std::string& servico, const std::string& conta) override;
  std::vector<PastaProtegida> pastas_protegidas() override;
  void sair(int codigo) override;
  void reiniciar() override;
  void sair_e_reiniciar() override;

 private:
  Falha falha_de(const std::string& operacao);  // caller holds `trava`
  void anotar(std::string linha);               // caller holds `trava`

  std::thread::id principal_;
  Manipuladores manipuladores_;
  std::map<std::string, std::string> falhas_;
  std::atomic<std::size_t> chamadas_feitas_{0};

  std::mutex fila_trava_;
  std::condition_variable fila_cv_;
  std::vector<std::function<void()>> fila_;
  // timers on the virtual clock, by due time, then in the order they were set (under fila_trava_)
  std::map<std::pair<Duracao, std::uint64_t>, std::function<void()>> temporizadores_;
  std::uint64_t temporizadores_postos_ = 0;

  // keychain calls held as if waiting on an unlock prompt
  void esperar_cofre(const std::string& conta, const std::string* segredo = nullptr);
  std::mutex cofre_trava_;
  std::condition_variable cofre_cv_;
  std::set<std::string> cofre_preso_, gravacoes_presas_;
  std::size_t cofre_esperando_ = 0;
  bool cofre_solto_ = false;

  // One kind of call held, as if the other side took nothing, while `prender` holds.
  class Retencao {
   public:
    void prender();
    void soltar();
    std::size_t esperando();
    // Returns at once unless held; then when let go.
    void passar();

   private:
    std::mutex trava_;
    std::condition_variable cv_;
    bool preso_ = false;
    std::size_t esperando_ = 0;
  };
  Retencao destrancar_retido_;  // the unlock prompt nobody answers
  Retencao emitir_retido_;      // `emitir` on a full channel

  std::mutex threads_trava_;
  std::vector<std::thread> threads_;
  std::atomic<std::size_t> threads_vivas_{0};

  // virtual clock
  std::mutex relogio_trava_;
  std::condition_variable relogio_cv_;
  Duracao agora_{};
  Duracao dormido_{};                   // time spent in simulated suspends
  std::multiset<Duracao> despertares_;  // wake-up times of the sleepers
  std::size_t acordados_ = 0;           // woken sleepers that have not slept again yet
  bool encerrando_ = false;
};

}  // namespace vantora::plataforma
