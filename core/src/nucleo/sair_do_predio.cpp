#include "nucleo/sair_do_predio.hpp"

#include <filesystem>
#include <mutex>

#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/coletor.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/log.hpp"
#include "nucleo/supervisor.hpp"
#include "nucleo/telas.hpp"

namespace vantora {

namespace {

constexpr const char* NAO_CONECTADA = "Esta máquina não está conectada.";

// Keychain entries and ligacoes.json go quietly: a leave never fails on a deletion.
void apagar_entrada_padrao(App& app) {
  if (entrada_cofre(app)) return;
  (void)app.plataforma.cofre_apagar(SERVICO_COFRE, conta_cofre());
  esquecer_tem_token(app);
}

void apagar_entrada_do_predio(App& app, const std::string& id) {
  if (entrada_cofre_predio(app, id)) return;
  (void)app.plataforma.cofre_apagar(SERVICO_COFRE, conta_cofre_predio(id));
}

void apagar_ligacoes() {
  std::error_code ec;
  std::filesystem::remove(arquivo_ligacoes(), ec);
}

// The file steps that make the one prédio left the single prédio again: its central in
// app.json, its folders in pastas.json, no list of links. The caller holds the settings lock.
Falha voltar_a_um_predio(const Ligacao& resta) {
  auto atual = ler_config_app();
  ConfigApp config;
  config.central = resta.central;
  config.hookPort = porta_ou_padrao(atual ? std::optional(atual->hookPort) : std::nullopt);
  config.configurado = atual ? atual->configurado : false;
  if (auto e = gravar_config_app(config)) return e;
  if (auto e = gravar_arquivo_pastas(resta.pastas)) return e;
  apagar_ligacoes();
  return std::nullopt;
}

// Removes the link `sai` from the files. When one prédio is left it becomes the single prédio,
// its token moved to the default entry first. The keychain may wait on an unlock prompt, and
// "Concluir" on the main thread takes the settings lock: no lock is held across a keychain
// call. The links are read again under the lock, so that a prédio added meanwhile is kept (and
// should another one be the last left by then, its token is moved instead). Returns the prédio
// that became the single one, if any.
Resultado<std::optional<std::string>> tirar_ligacao(App& app, const std::vector<Ligacao>& lidas,
                                                    const std::string& sai) {
  using R = Resultado<std::optional<std::string>>;
  auto restantes = outras_ligacoes(lidas, sai);
  for (;;) {
    std::optional<std::string> movido;
    if (restantes.size() == 1) {
      auto token = token_do_predio(app, restantes.front().id);
      if (!token) return R::erro(erro_token_que_fica);
      if (auto e = guardar_token(app, *token)) return R::erro(*e);
      movido = restantes.front().id;
    }
    std::lock_guard trava(TRAVA_AJUSTES());
    auto atuais = ler_ligacoes();
    restantes = outras_ligacoes(atuais ? *atuais : lidas, sai);
    if (restantes.size() != 1) {
      if (auto e = gravar_ligacoes(restantes)) return R::erro(*e);
      return std::optional<std::string>();
    }
    if (movido == restantes.front().id) {
      if (auto e = voltar_a_um_predio(restantes.front())) return R::erro(*e);
      return movido;
    }
  }
}

Falha sair_do_unico_predio(App& app) {
  auto config = ler_config_app();
  if (!config) return NAO_CONECTADA;
  auto token = ler_token(app);
  if (!token) return NAO_CONECTADA;
  if (auto e = sair_pelo_coletor(app, config->central, *token)) return e;
  apagar_entrada_padrao(app);
  {
    std::lock_guard trava(TRAVA_AJUSTES());
    apagar_ligacoes();
  }
  registrar("app: esta máquina saiu do prédio");
  {
    std::lock_guard t(app.shared.situacao_trava);
    app.shared.situacao.estado.conectado = false;
    app.shared.situacao.entrar_aberta = false;
  }
  parar_coletor(app);
  atualizar_bandeja(app);
  return std::nullopt;
}

Falha sair_de_um_dos_predios(App& app, const std::vector<Ligacao>& ligacoes,
                             const std::optional<std::string>& predio) {
  if (!predio) return std::string("Escolha de qual prédio sair.");
  const Ligacao* sai = nullptr;
  for (const auto& l : ligacoes) {
    if (l.id == *predio) {
      sai = &l;
      break;
    }
  }
  if (!sai) return std::string("Este computador não está nesse prédio.");
  auto token = token_do_predio(app, *predio);
  if (!token) return std::string("O token desse prédio não está no cofre.");
  // The collector run may last: no lock is held across it.
  if (auto e = sair_pelo_coletor(app, sai->central, *token)) return e;

  auto sozinho = tirar_ligacao(app, ligacoes, *predio);
  if (!sozinho) return sozinho.erro();
  // Its token lives in the default entry now.
  if (auto& id = sozinho.valor()) apagar_entrada_do_predio(app, *id);
  apagar_entrada_do_predio(app, *predio);
  registrar("app: este computador saiu de um dos prédios");
  religar_coletor(app);
  return std::nullopt;
}

}  // namespace

void sair_do_predio(App& app, const std::optional<std::string>& predio) {
  // Fewer than two links is the single-prédio mode, where the given id is not used.
  auto ligacoes = ler_ligacoes();
  mostrar_aviso(app, ligacoes && ligacoes->size() >= 2
                         ? sair_de_um_dos_predios(app, *ligacoes, predio)
                         : sair_do_unico_predio(app));
}

}  // namespace vantora
