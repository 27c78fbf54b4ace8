/*
 * The supervisor loop wakes every 400 ms. It returns once dormir reports false, or once saindo is
 * seen set under situacao_trava. Stopping sends SIGKILL to the recorded child under the same lock.
 */
#include "main/supervisor.hpp"

#include "main/app.hpp"
#include "main/bandeja.hpp"

namespace vantora {

void vigiar_coletor(App& app) {
  while (app.plataforma.dormir(std::chrono::milliseconds(400))) {
    std::lock_guard t(app.shared.situacao_trava);
    if (app.shared.situacao.saindo) return;
  }
}

void copiar_erros_do_coletor(Descritor) {}

void parar_coletor(App& app) {
  std::lock_guard t(app.shared.situacao_trava);
  if (app.shared.situacao.filho_coletor) (void)app.shared.situacao.filho_coletor->matar();
}

void religar_coletor(App& app) {
  {
    std::lock_guard t(app.shared.situacao_trava);
    auto& s = app.shared.situacao;
    // The flags change under the lock before the kill, so whatever follows the child's death sees
    // no pause, refusal or error.
    s.reiniciar_ja = true;
    s.token_recusado = false;
    s.estado.pausado = false;
    s.estado.erro.reset();
    s.estado.precisaEntrar = false;
  }
  parar_coletor(app);
  atualizar_bandeja(app);
}

std::optional<std::filesystem::path> binario_do_coletor(App& app) {
  std::filesystem::path exe = app.opcoes.executavel;
  std::error_code ec;
  // With no executavel option, /proc/self/exe gives the running binary's path; any error means no
  // collector.
  if (exe.empty()) exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  auto p = exe.parent_path() / "vantora-collector";
  // An error from exists counts as absent.
  if (!std::filesystem::exists(p, ec)) return std::nullopt;
  return p;
}

std::string porta_ou_padrao(const std::optional<std::string>& porta) {
  return porta ? *porta : PORTA_HOOK_PADRAO;
}

}  // namespace vantora
