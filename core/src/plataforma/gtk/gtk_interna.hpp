#pragma once
// The Linux desktop platform's class, shared by its files. Each area keeps its own state in a
// part of its own (defined in that area's file), so the areas stay apart.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "comum/laco_principal.hpp"
#include "comum/trabalhadores.hpp"
#include "plataforma/gtk/opcoes_gtk.hpp"
#include "plataforma/gtk/sonda_gtk.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora::plataforma {

struct ParteBandeja;    // bandeja_gtk.cpp: the status item
struct ParteJanelas;    // processo_janelas.cpp: windows, pages, the command bridge, events
struct ParteInstancia;  // instancia_gtk.cpp: the single running instance
struct VigiaPasta;      // plataforma_gtk.cpp: one watched folder
struct ParteAvisos;     // dialogos_gtk.cpp: the notifications' sender

// Deleters for the parts, defined in their own files.
struct ApagaParte {
  void operator()(ParteBandeja* p) const;
  void operator()(ParteJanelas* p) const;
  void operator()(ParteInstancia* p) const;
  void operator()(VigiaPasta* p) const;
  void operator()(ParteAvisos* p) const;
};

// Builders of the parts that the platform makes in its constructor, defined in their own files.
std::unique_ptr<ParteJanelas, ApagaParte> nova_parte_janelas(class PlataformaGtk& p);
std::unique_ptr<ParteAvisos, ApagaParte> nova_parte_avisos();

class PlataformaGtk : public Plataforma {
 public:
  PlataformaGtk(int argc, char** argv, OpcoesGtk opcoes = {});
  ~PlataformaGtk() override;

  Falha construir(const ConfigPlataforma& config) override;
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
  Falha notificar_e_esperar(const std::string& titulo, const std::string& corpo) override;
  Falha abrir(const std::string& endereco) override;
  Resultado<bool> inicio_ligado() override;
  Falha definir_inicio(bool ligado) override;
  Falha cofre_abrir(const std::string& servico, const std::string& conta) override;
  Falha cofre_gravar(const std::string& servico, const std::string& conta,
                     const std::string& segredo) override;
  Resultado<std::string> cofre_ler(const std::string& servico, const std::string& conta) override;
  Falha cofre_apagar(const std::string& servico, const std::string& conta) override;
  Falha cofre_destrancar(const std::string& servico, const std::string& conta) override;
  bool vigiar_pasta(const std::string& pasta, std::function<void()> mudou) override;
  std::vector<PastaProtegida> pastas_protegidas() override;
  void sair(int codigo) override;
  void reiniciar() override;
  void sair_e_reiniciar() override;

  // For the parts.
  Manipuladores& manipuladores() { return manipuladores_; }
  // The running executable, recorded at start (an update replaces the folder under it).
  const std::string& executavel() const { return executavel_; }
  // Ends the process through the run events: the exit request, then the final exit.
  void terminar(std::optional<int> codigo, bool reiniciar_depois);
  // Work for the end of the process or a restart (removing runtime files); on the main thread.
  void ao_terminar(std::function<void()> f);

 private:
  friend struct SondaGtk;  // the tests' seam (sonda_gtk.hpp)
  // bandeja_gtk.cpp, processo_janelas.cpp: what the seam reads and sets.
  ContasBandeja contas_da_bandeja();
  void definir_programa_janelas(std::string caminho);
  void janelas_sem_pidfd();
  void consultar_processo_janelas(nlohmann::ordered_json consulta,
                                  std::function<void(const nlohmann::ordered_json&)> ao_responder);
  int processo_janelas() const;

  // instancia_gtk.cpp: makes this process the running instance, or hands the launch over to
  // the running one and ends this process.
  void tomar_instancia();
  // Runs the work registered with ao_terminar, once.
  void limpar_ao_terminar();

  std::thread::id principal_;
  // The thread that makes the platform turns its main loop (none while a launch hands over to
  // the running instance: that launch never turns it).
  std::optional<LacoPrincipal> laco_{std::in_place};
  std::atomic<bool> sonos_encerrados_{false};  // set by the tests' seam only
  std::string executavel_;
  OpcoesGtk opcoes_;
  std::vector<std::string> argumentos_;
  Manipuladores manipuladores_;
  ConfigPlataforma config_;  // as `construir` was given it
  std::vector<std::function<void()>> ao_terminar_;
  std::unique_ptr<ParteBandeja, ApagaParte> bandeja_;
  std::unique_ptr<ParteJanelas, ApagaParte> janelas_;
  std::unique_ptr<ParteInstancia, ApagaParte> instancia_;
  std::vector<std::unique_ptr<VigiaPasta, ApagaParte>> vigias_;
  std::unique_ptr<ParteAvisos, ApagaParte> avisos_;
  // The opener's launches, one at a time off the main loop; an address already waiting to be
  // opened is not queued again.
  std::mutex abrindo_trava_;
  std::set<std::string> abrindo_;
  Trabalhadores abridor_{"abrir", 1, 16, thread_solta};

  friend struct ParteBandeja;
  friend struct ParteJanelas;
  friend struct ParteInstancia;
};

}  // namespace vantora::plataforma
