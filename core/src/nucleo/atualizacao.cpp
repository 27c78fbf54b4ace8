/*
 * Runs the self-update. A background loop checks the central's manifest on a timer, stores any
 * release it finds in one process-wide slot and announces each new version in the tray. The
 * install copies that release and takes it through download, verification, folder swap and a
 * restart check before the app exits and restarts. The shared flag saindo lets only one install
 * run at a time and blocks installs during exit. Every failure after it is set clears it, restarts
 * the collector and tells the user.
 */
#include "nucleo/atualizacao.hpp"

#include "comum/laco_principal.hpp"
#include "comum/processo.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/configuracao.hpp"
#include "nucleo/log.hpp"
#include "nucleo/supervisor.hpp"
#include "nucleo/textos.hpp"

namespace vantora {

namespace fs = std::filesystem;
using atualizador::Atualizacao;
using atualizador::Atualizador;
using atualizador::ConfigAtualizador;

// A function-local static, built on first use, so every caller shares one slot.
AtualizacaoPendente& ATUALIZACAO_PENDENTE() {
  static AtualizacaoPendente slot;
  return slot;
}

fs::path executavel_da_app(App& app) {
  return executavel_atual(app.opcoes.executavel);
}

fs::path pasta_da_app(App& app) {
  // The folder option wins when given; otherwise the executable's directory is the folder that
  // gets swapped.
  if (!app.opcoes.pasta_app.empty()) return app.opcoes.pasta_app;
  return executavel_da_app(app).parent_path();
}

namespace {

ConfigAtualizador config_do_atualizador(App& app) {
  ConfigAtualizador c;
  // Empty options fall back to the built-in public key and to a helper beside the executable.
  c.chave_publica = app.opcoes.chave_atualizacao.empty() ? chave_publica_atualizacao()
                                                         : app.opcoes.chave_atualizacao;
  c.versao_atual = VERSAO;
  c.ca = app.opcoes.ca_atualizacao;
  c.ajudante = app.opcoes.ajudante_atualizacao.empty()
                   ? atualizador::ajudante_ao_lado(executavel_da_app(app))
                   : app.opcoes.ajudante_atualizacao;
  return c;
}

// An install that failed: supervision resumes, the collector starts at once, the user is told.
void falhar_instalacao(App& app, const std::string& erro) {
  {
    std::lock_guard t(app.shared.situacao_trava);
    // Clearing saindo lets a later install or the exit go ahead again.
    app.shared.situacao.saindo = false;
  }
  religar_coletor(app);
  registrar("app: a atualização falhou: " + erro);
  app.plataforma.mensagem("Vantora", "Não consegui instalar a versão nova: " + erro);
}

}  // namespace

void vigiar_atualizacoes(App& app) {
  // dormir returning false means shutdown, which ends the thread.
  if (!app.plataforma.dormir(ESPERA_PRIMEIRA_VERIFICACAO)) return;
  for (;;) {
    if (auto erro = procurar_atualizacao(app)) {
      registrar("app: não consegui procurar atualização: " + encurtar(*erro, 120));
    }
    // Counted from the end of the check, whatever its result.
    if (!app.plataforma.dormir(INTERVALO_VERIFICACAO)) return;
  }
}

Falha procurar_atualizacao(App& app) {
  guardar_espera("procurar_atualizacao");
  auto config = config_do_atualizador(app);
  config.endpoints = {endereco_central() + "/baixar/atualizacao.json"};
  auto atualizador = Atualizador::criar(std::move(config));
  if (!atualizador) return atualizador.erro();
  auto achada = atualizador->procurar();
  if (!achada) return achada.erro();
  // Finding no release is a successful check with nothing to do.
  if (!achada.valor()) return std::nullopt;
  Atualizacao u = std::move(*achada.valor());
  std::string versao = u.versao;

  auto oferecida = ler_estado(app).versaoNova;
  // A version equal to the one already offered is still stored but not announced again, so the log
  // and tray change once per version.
  bool nova = !oferecida || *oferecida != versao;
  {
    auto& slot = ATUALIZACAO_PENDENTE();
    std::lock_guard t(slot.trava);
    slot.atualizacao = std::move(u);
  }
  if (!nova) return std::nullopt;
  registrar("app: há uma versão nova do Vantora (" + versao + ")");
  {
    std::lock_guard t(app.shared.situacao_trava);
    app.shared.situacao.estado.versaoNova = versao;
  }
  atualizar_bandeja(app);
  return std::nullopt;
}

void instalar_atualizacao(App& app) {
  std::optional<Atualizacao> copia;
  {
    auto& slot = ATUALIZACAO_PENDENTE();
    std::lock_guard t(slot.trava);
    // The copy lets the long install run without holding the slot lock, and a check may replace
    // the slot in the meantime.
    copia = slot.atualizacao;
  }
  if (copia) instalar_atualizacao(app, *copia);
}

void instalar_atualizacao(App& app, const Atualizacao& u) {
  guardar_espera("instalar_atualizacao");
  {
    // `saindo` already set means an install runs or the application exits: one install at a
    // time, and none on the way out.
    std::lock_guard t(app.shared.situacao_trava);
    if (app.shared.situacao.saindo) return;
    app.shared.situacao.saindo = true;
  }
  registrar("app: instalando a versão " + u.versao);
  // The collector is stopped before any download or folder swap.
  parar_coletor(app);

  auto pasta = pasta_da_app(app);
  auto executavel = executavel_da_app(app);
  auto atualizador = Atualizador::criar(config_do_atualizador(app));
  // Each failed step ends through falhar_instalacao, which clears saindo and restarts the
  // collector.
  if (!atualizador) return falhar_instalacao(app, atualizador.erro());
  auto dados = atualizador->baixar(u);
  if (!dados) return falhar_instalacao(app, dados.erro());
  auto pacote = atualizador->verificar(std::move(dados.valor()), u);
  if (!pacote) return falhar_instalacao(app, pacote.erro());
  auto troca = atualizador->instalar(pacote.valor(), pasta);
  if (!troca) return falhar_instalacao(app, troca.erro());
  // A restart that would not run the new version puts the old folder back instead.
  if (auto erro = atualizador::verificar_reinicio(executavel, pasta)) {
    // desfazer returns a text when putting the old folder back fails; then both errors are shown.
    if (auto desfeita = troca->desfazer()) {
      return falhar_instalacao(app, *erro + "; " + *desfeita);
    }
    return falhar_instalacao(app, *erro);
  }
  // The swap is kept only after the restart check has passed.
  troca->manter();
  app.plataforma.sair_e_reiniciar();
}

}  // namespace vantora
