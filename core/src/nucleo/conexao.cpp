#include "nucleo/conexao.hpp"

#include <memory>
#include <mutex>
#include <vector>

#include "nucleo/adocao.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/coletor.hpp"
#include "nucleo/log.hpp"
#include "nucleo/pareamento.hpp"
#include "nucleo/supervisor.hpp"
#include "nucleo/telas.hpp"

namespace vantora {

namespace {
constexpr const char* CENTRAL_INVALIDA = "Endereço da central inválido: use https://…";
}

Falha conectar(App& app, const std::string& central, const std::string& token) {
  auto normalizada = normalizar_central(central);
  if (!normalizada) return std::string(CENTRAL_INVALIDA);
  const std::string aparado = aparar_brancos(token);
  if (!token_no_formato(aparado))
    return std::string("Token em formato inesperado. Copie de novo de Configurações → Máquinas.");
  return salvar_conexao(app, *normalizada, aparado);
}

Falha usar_comando(App& app) {
  auto agente = ler_agente_do_comando();
  if (!agente) return std::string("Não achei o coletor do comando neste computador.");
  auto central = agente->central ? normalizar_central(*agente->central) : std::nullopt;
  if (!central) return std::string("O serviço do comando não tem o endereço da central.");
  if (!agente->arquivo_token) return std::string("O serviço do comando não diz onde está o token.");
  auto lido = ler_arquivo_token_do_comando(*agente->arquivo_token);
  if (!lido) return "Não consegui ler o token do comando: " + lido.erro();
  const std::string token = aparar_brancos(lido.valor());
  if (!token_no_formato(token))
    return std::string("O token do comando está num formato inesperado.");
  // The command-line collector's own port, not what app.json held.
  return adotar_conexao_do_comando(app, *agente, *central, porta_ou_padrao(agente->porta), token);
}

Falha entrar_com_conta(App& app, const std::string& central,
                       const std::optional<Adicionar>& adicionar,
                       std::optional<std::uint64_t> cancelamentos) {
  const std::uint64_t vez = cancelamentos.value_or(cancelamentos_de_entrada());
  auto normalizada = normalizar_central(central);
  if (!normalizada) return std::string(CENTRAL_INVALIDA);
  // Cancelled while it waited its turn (or, below, the keychain): the page has moved on, and
  // the cancel ended the run before.
  if (entrada_cancelada(vez)) return std::nullopt;
  if (adicionar) {
    if (adicionar->novo.empty()) return std::string("Escolha as pastas que o novo prédio vê.");
    // A dry run: the folders must fit the links before the user goes through the browser. It
    // may read the keychain.
    auto prova = incluir_predio(app, *adicionar, PAREAMENTO_SEM_ID, *normalizada);
    if (!prova) return prova.erro();
    if (entrada_cancelada(vez)) return std::nullopt;
  }
  // The run before ends here, off the main loop.
  parar_pareamento();
  // The pairing child dies with the thread that starts it (its parent-death signal): this
  // command runs on a passing worker, so the main thread starts it. There it is in line with
  // the cancels, which come on the main thread too.
  Falha comecou;
  std::vector<Filho> a_colher;
  app.plataforma.no_principal_e_esperar(
      [&] { comecou = comecar_pareamento(app, *normalizada, adicionar, vez, a_colher); });
  for (auto& f : a_colher) (void)f.esperar();
  return comecou;
}

void cancelar_entrar(App& app) {
  auto filho = cancelar_pareamento();
  if (!filho) return;
  // Killed already; reaped off the main loop.
  auto colher = [f = std::make_shared<Filho>(std::move(*filho))] { (void)f->esperar(); };
  if (!app.comandos.por(colher)) return;
  // The commands' workers are full: the sign-in's readers reap it (the cancelled run's reader is
  // ending), never a thread of its own per cancel.
  if (auto e = app.leitura_entrada.por(colher)) {
    registrar("app: o coletor da entrada cancelada fica sem ser colhido: " + *e);
  }
}

Falha concluir() {
  std::lock_guard trava(TRAVA_AJUSTES());
  auto lido = ler_config_app_com_visto();
  if (!lido.valor) return std::string("Conecte a máquina antes.");
  lido.valor->configurado = true;
  return gravar_config_app(*lido.valor, lido.visto);
}

void abrir_entrar(App& app) {
  abrir_janela(app, "entrar", "index.html", 560);
}

}  // namespace vantora
