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

// Keychain entries go quietly: a leave never fails on a deletion.
void apagar_entrada_padrao(App& app) {
  if (entrada_cofre(app)) return;
  (void)app.plataforma.cofre_apagar(SERVICO_COFRE, conta_cofre());
  esquecer_tem_token(app);
}

void apagar_entrada_do_predio(App& app, const std::string& id) {
  if (entrada_cofre_predio(app, id)) return;
  (void)app.plataforma.cofre_apagar(SERVICO_COFRE, conta_cofre_predio(id));
}

// The file steps that make the one prédio left the single prédio again: its central in
// app.json, its folders in pastas.json, no list of links (which `ligacoes` saw). All or none:
// each undone when a later one fails. The caller holds the settings lock.
Falha voltar_a_um_predio(const Ligacao& resta, const Visto& ligacoes) {
  auto atual = ler_config_app_com_visto();
  ConfigApp config;
  config.central = resta.central;
  config.hookPort =
      porta_ou_padrao(atual.valor ? std::optional(atual.valor->hookPort) : std::nullopt);
  config.configurado = atual.valor ? atual.valor->configurado : false;
  auto app_json = trocar_config_app(config, atual.visto);
  if (!app_json) return erro_ao_gravar(arquivo_app(), app_json.erro());
  auto pastas = trocar_arquivo_pastas(resta.pastas, ler_arquivo_pastas_com_visto().visto);
  if (!pastas) return erro_ao_gravar(arquivo_pastas(), pastas.erro());
  auto lista = tirar_ajuste(arquivo_ligacoes(), ligacoes, 0600, /*modo_exato=*/true);
  if (!lista) return lista.erro();
  app_json->manter();
  pastas->manter();
  lista->manter();
  return std::nullopt;
}

// Removes the link `sai` from the files. When one prédio is left it becomes the single prédio,
// its token moved to the default entry first. The keychain may wait on an unlock prompt, and
// "Concluir" on the main thread takes the settings lock: no lock is held across a keychain
// call. The links are read again under the lock, so that a prédio added meanwhile is kept (and
// should another one be the last left by then, its token is moved instead). A step that fails
// leaves the files and the default entry as they were. Returns the prédio that became the
// single one, if any.
Resultado<std::optional<std::string>> tirar_ligacao(App& app, const std::vector<Ligacao>& lidas,
                                                    const std::string& sai) {
  using R = Resultado<std::optional<std::string>>;
  auto restantes = outras_ligacoes(lidas, sai);
  // The default entry before the first token moved into it.
  std::optional<EntradaAnterior> padrao;
  auto falhou = [&](std::string erro) {
    return R::erro(padrao ? desfazer_no_cofre(app, *padrao, std::move(erro)) : std::move(erro));
  };
  for (;;) {
    std::optional<std::string> movido;
    if (restantes.size() == 1) {
      auto token = token_do_predio(app, restantes.front().id);
      if (!token) return falhou(erro_token_que_fica);
      if (!padrao) {
        auto antes = lembrar_entrada(app, conta_cofre());
        if (!antes) return R::erro(antes.erro());
        padrao = std::move(antes).valor();
      }
      if (auto e = guardar_token(app, *token)) return falhou(*e);
      movido = restantes.front().id;
    }
    Falha falha;
    std::optional<std::optional<std::string>> feito;
    {
      std::lock_guard trava(TRAVA_AJUSTES());
      // Should the file no longer read, it is the first read's list that goes on, and the file
      // is kept beside itself before it is replaced.
      auto atuais = ler_ligacoes_com_visto();
      restantes = outras_ligacoes(atuais.valor ? *atuais.valor : lidas, sai);
      if (restantes.size() != 1) {
        if (auto e = gravar_ligacoes(restantes, atuais.visto))
          falha = erro_ao_gravar(arquivo_ligacoes(), *e);
        feito.emplace();
      } else if (movido == restantes.front().id) {
        falha = voltar_a_um_predio(restantes.front(), atuais.visto);
        feito = movido;
      }
    }
    if (falha) return falhou(*falha);
    if (feito) return *feito;
  }
}

Falha sair_do_unico_predio(App& app, const Visto& ligacoes) {
  auto config = ler_config_app();
  if (!config) return NAO_CONECTADA;
  auto token = ler_token(app);
  if (!token) return NAO_CONECTADA;
  if (auto e = sair_pelo_coletor(app, config->central, *token)) return e;
  apagar_entrada_padrao(app);
  if (auto lista = tirar_ajuste(arquivo_ligacoes(), ligacoes, 0600, /*modo_exato=*/true)) {
    lista->manter();
  } else {
    registrar("app: " + lista.erro());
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
  // A links file that does not read may hold several prédios: which one goes, and whose token
  // and central the collector revokes, cannot be told, so nothing is revoked or deleted.
  auto ligacoes = ler_ligacoes_com_visto();
  if (ligacoes.visto.defeito) {
    mostrar_aviso(app, "Não consegui ler " + arquivo_ligacoes().string() + ": " +
                           *ligacoes.visto.defeito + ". Nada foi mudado.");
    return;
  }
  // Fewer than two links is the single-prédio mode, where the given id is not used.
  mostrar_aviso(app, ligacoes.valor && ligacoes.valor->size() >= 2
                         ? sair_de_um_dos_predios(app, *ligacoes.valor, predio)
                         : sair_do_unico_predio(app, ligacoes.visto));
}

}  // namespace vantora
