#include "nucleo/pareamento.hpp"

#include <filesystem>
#include <memory>

#include "comum/json_externo.hpp"
#include "comum/laco_principal.hpp"
#include "nucleo/adocao.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/caminho.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/log.hpp"
#include "nucleo/supervisor.hpp"

namespace vantora {

using nlohmann::json;

SlotPareamento& COLETOR_PAREANDO() {
  static SlotPareamento slot;
  return slot;
}

std::atomic<std::uint64_t>& GERACAO_PAREANDO() {
  static std::atomic<std::uint64_t> geracao{0};
  return geracao;
}

ComandoFilho comando_de_pareamento(const std::filesystem::path& binario, const std::string& central,
                                   bool adicionar) {
  ComandoFilho c;
  c.programa = binario;
  c.argumentos = {"parear", "--central", central, "--json"};
  if (adicionar) c.argumentos.push_back("--adicionar");
  auto home = pasta_home();
  c.ambiente = {{"HOME", home.string()}, {"PATH", montar_path(home)}};
  c.entrada_nula = true;
  c.erro_nulo = true;
  return c;
}

std::uint64_t cancelamentos_de_entrada() {
  auto& slot = COLETOR_PAREANDO();
  std::lock_guard t(slot.trava);
  return slot.cancelamentos;
}

bool entrada_cancelada(std::uint64_t cancelamentos) {
  return cancelamentos_de_entrada() != cancelamentos;
}

Falha comecar_pareamento(App& app, const std::string& central, std::optional<Adicionar> adicionar,
                         std::uint64_t cancelamentos, std::vector<Filho>& a_colher) {
  // Cancelled while it waited its turn: the cancel has ended the run before it already.
  if (entrada_cancelada(cancelamentos)) return std::nullopt;
  // From here on a failure leaves no pairing running.
  if (auto antigo = soltar_pareamento()) a_colher.push_back(std::move(*antigo));
  auto binario = binario_do_coletor(app);
  if (!binario) return std::string("O coletor não veio dentro do app. Instale de novo.");
  auto iniciado = iniciar_filho(comando_de_pareamento(*binario, central, adicionar.has_value()));
  if (!iniciado) return iniciado.erro();
  FilhoIniciado f = std::move(iniciado).valor();
  // A child's standard output is always a pipe of ours.
  if (!f.saida.aberto()) invariante_quebrada("coletor sem saída");
  // Its end is watched beside its output, so a process it left holding the pipe never hides it;
  // taken before anyone else may reap it.
  auto fim = f.filho.vigiar_fim();
  if (!fim) {
    (void)f.filho.matar();
    a_colher.push_back(std::move(f.filho));
    return "Não consegui acompanhar a entrada com a conta: " + fim.erro();
  }

  const std::uint64_t geracao = GERACAO_PAREANDO().fetch_add(1) + 1;
  {
    auto& slot = COLETOR_PAREANDO();
    std::lock_guard t(slot.trava);
    // A cancel from another thread while the child started: it never gets to the slot.
    if (slot.cancelamentos != cancelamentos) {
      (void)f.filho.matar();
      a_colher.push_back(std::move(f.filho));
      return std::nullopt;
    }
    slot.geracao = geracao;
    slot.filho.emplace(std::move(f.filho));
  }
  registrar("app: entrando com a conta (código na central)");

  // std::function needs a copyable callable; the pipe is moved out once, by the reader.
  auto em_curso = std::make_shared<PareamentoEmCurso>(
      PareamentoEmCurso{&app, central, std::move(adicionar), std::move(f.saida),
                        std::move(fim).valor(), geracao, cancelamentos});
  if (auto e =
          app.leitura_entrada.por([em_curso] { acompanhar_pareamento(std::move(*em_curso)); })) {
    // Without its reader nobody reads the child: it is ended, and reaped by the caller.
    if (auto parado = soltar_pareamento()) a_colher.push_back(std::move(*parado));
    return "Não consegui acompanhar a entrada com a conta: " + *e;
  }
  return std::nullopt;
}

void avisar_pareamento(App& app, const json& payload) {
  std::string texto = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  (void)app.plataforma.emitir("pareamento", texto);
}

std::optional<Filho> soltar_pareamento() {
  std::optional<Filho> filho;
  auto& slot = COLETOR_PAREANDO();
  std::lock_guard t(slot.trava);
  filho.swap(slot.filho);
  if (filho) (void)filho->matar();
  return filho;
}

std::optional<Filho> cancelar_pareamento() {
  std::optional<Filho> filho;
  auto& slot = COLETOR_PAREANDO();
  std::lock_guard t(slot.trava);
  ++slot.cancelamentos;
  filho.swap(slot.filho);
  if (filho) (void)filho->matar();
  return filho;
}

void parar_pareamento() {
  guardar_espera("parar_pareamento");
  // Reaped with the slot let go: no lock is held while a process is waited for.
  if (auto filho = soltar_pareamento()) (void)filho->esperar();
}

namespace {

// Stores a further prédio's token and its link; the failure text, if any.
Falha guardar_outro_predio(App& app, const std::string& central, const Adicionar& adicionar,
                           const std::string& token) {
  auto id = predio_do_token(token);
  if (!id) return std::string(TOKEN_INESPERADO);
  return ligar_outro_predio(app, central, adicionar, *id, token);
}

void tratar_linha(const PareamentoEmCurso& p, const std::string& linha) {
  App& app = *p.app;
  auto lida = json_externo(linha);
  if (!lida || !lida->is_object()) return;
  const json& j = *lida;

  if (auto c = j.find("code"); c != j.end() && c->is_string()) {
    std::string url;
    if (auto u = j.find("url"); u != j.end() && u->is_string()) url = u->get<std::string>();
    // Only the central's own pages: the collector's text never picks what the browser opens.
    if (url.starts_with(p.central + "/")) (void)app.plataforma.abrir(url);
    avisar_pareamento(app, {{"codigo", c->get<std::string>()}, {"url", url}});
    return;
  }

  if (auto t = j.find("token"); t != j.end() && t->is_string()) {
    const std::string token = t->get<std::string>();
    Falha falha;
    if (!token_no_formato(token)) {
      falha = TOKEN_INESPERADO;
    } else if (p.adicionar) {
      falha = guardar_outro_predio(app, p.central, *p.adicionar, token);
    } else {
      falha = salvar_conexao(app, p.central, token);
    }
    if (falha) {
      avisar_pareamento(app, {{"erro", *falha}});
      return;
    }
    registrar("app: conectado pela conta");
    auto copia = [&](const char* chave) {
      auto v = j.find(chave);
      return v == j.end() ? json(nullptr) : *v;
    };
    avisar_pareamento(
        app, {{"ok", true}, {"maquina", copia("machineName")}, {"predio", copia("orgName")}});
    return;
  }

  if (auto e = j.find("error"); e != j.end() && e->is_string()) {
    const std::string mensagem = e->get<std::string>();
    registrar("app: entrar com a conta: " + mensagem);
    avisar_pareamento(app, {{"erro", mensagem}});
  }
}

// The child of this run while the slot still holds it (none once a cancel or a newer run took
// it); killed first when `matar`.
pid_t filho_da_vez(std::uint64_t geracao, bool matar) {
  auto& slot = COLETOR_PAREANDO();
  std::lock_guard t(slot.trava);
  if (!slot.filho || slot.geracao != geracao) return 0;
  if (matar) (void)slot.filho->matar();
  return slot.filho->pid();
}

}  // namespace

void acompanhar_pareamento(PareamentoEmCurso p) {
  bool abandonada = false;
  // Its output until the child's end: a process it left behind holding the pipe is not the child.
  LeitorDoFilho leitor(std::move(p.saida), Descritor(), std::move(p.fim), {}, registrar);
  while (auto linha = leitor.proxima()) {
    if (!utf8_valido(*linha)) {
      abandonada = true;
      break;
    }
    // Cancelled: what the child said before its end is no longer wanted (a code to open, a
    // token to store). A token whose store had begun is stored whole: the central has linked
    // the computer already, and half a store would leave the keychain and app.json apart.
    if (entrada_cancelada(p.cancelamentos)) break;
    tratar_linha(p, *linha);
  }

  // Our own child only: a newer run's child belongs to that run's reader. One whose output we
  // stopped reading may still be running, for as long as it likes: it is ended.
  if (filho_da_vez(p.geracao, abandonada) == 0) return;
  // Its end is waited for with the child still in the slot and the slot let go: one that
  // lingers after closing its output holds this reader only until a cancel or a new sign-in
  // ends it, so the sign-in readers never pile up behind such children.
  leitor.esperar_fim();
  std::optional<Filho> filho;
  {
    auto& slot = COLETOR_PAREANDO();
    std::lock_guard t(slot.trava);
    if (slot.filho && slot.geracao == p.geracao) filho.swap(slot.filho);
  }
  if (filho) (void)filho->esperar();  // it has ended: reaped at once
}

}  // namespace vantora
