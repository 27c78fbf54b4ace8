/*
 * Carries out the configure page's folder actions. Each change first checks the request against
 * the current lists where it can, runs the collector's `pastas` sub-command, logs, and then
 * `recarregar_pastas` reads pastas.json again into the shared status and refreshes the tray,
 * answering the fresh list. Two or more links select per-prédio mode, and `ler_predios` merges
 * each link with the state last reported for its id. Folders chosen in the picker pass through
 * `pasta_do_seletor`, which refuses anything that is not an absolute UTF-8 path.
 */
#include "nucleo/pastas.hpp"

#include <algorithm>

#include "comum/processo.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/coletor.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/log.hpp"

namespace vantora {

namespace {

constexpr const char* FORA_DA_LISTA = "Essa pasta não está na lista.";
constexpr const char* FORA_DO_PREDIO = "Este computador não está nesse prédio.";

// An exact string match: "/a" and "/a/" are different items.
bool contem(const std::vector<std::string>& lista, const std::string& item) {
  return std::find(lista.begin(), lista.end(), item) != lista.end();
}

// The picker's answer as a path the collector can take: absolute, UTF-8 text. Anything else
// (an empty or relative answer) would reach the collector as a different folder or as an
// option of its command line.
Resultado<std::optional<std::string>> pasta_do_seletor(App& app) {
  using R = Resultado<std::optional<std::string>>;
  // Three outcomes: an error, a cancel (an empty optional), or a path.
  auto resposta = app.plataforma.escolher_pasta();
  if (!resposta) return R::erro(resposta.erro());
  auto& escolhida = resposta.valor();
  if (!escolhida) return std::optional<std::string>();
  // The empty check comes first, so `front()` is never called on an empty string.
  if (escolhida->empty() || escolhida->front() != '/' || !utf8_valido(*escolhida)) {
    return R::erro("A pasta escolhida não é um caminho de arquivo.");
  }
  return escolhida;
}

}  // namespace

std::vector<std::string> recarregar_pastas(App& app) {
  // The file is read outside the lock; only the assignment is held under it.
  auto pastas = ler_arquivo_pastas();
  {
    std::lock_guard trava(app.shared.situacao_trava);
    app.shared.situacao.estado.pastas = pastas;
  }
  // The tray is refreshed after the status lock is released.
  atualizar_bandeja(app);
  return pastas;
}

std::vector<PredioEstado> ler_predios(App& app) {
  Estado estado = ler_estado(app);
  auto ligacoes = ler_ligacoes();
  std::vector<PredioEstado> r;
  // An unreadable or missing links file, or a single link, gives an empty list: that is the
  // single-prédio mode.
  if (!ligacoes || ligacoes->size() < 2) return r;
  for (const auto& l : *ligacoes) {
    PredioEstado p;
    p.id = l.id;
    p.central = l.central;
    p.pastas = l.pastas;
    // Matched by id; a link with no reported state keeps the defaults of `PredioEstado`.
    auto visto = std::find_if(estado.predios.begin(), estado.predios.end(),
                              [&](const PredioEstado& s) { return s.id == l.id; });
    if (visto != estado.predios.end()) {
      p.conectado = visto->conectado;
      p.maquina = visto->maquina;
      p.predio = visto->predio;
      p.erro = visto->erro;
      p.modo = visto->modo;
    }
    r.push_back(std::move(p));
  }
  return r;
}

ListaPastas remover_pasta(App& app, const std::string& pasta,
                          const std::optional<std::string>& predio) {
  if (!predio) {
    // An unlisted folder is refused before any collector run.
    if (!contem(ler_arquivo_pastas(), pasta)) return ListaPastas::erro(FORA_DA_LISTA);
    if (auto r = rodar_coletor(app, {"pastas", "remove", pasta}); !r) {
      return ListaPastas::erro(r.erro());
    }
    registrar("app: pasta removida do que o prédio vê");
  } else {
    // An unreadable links file reads as no links, so the request is refused with `FORA_DO_PREDIO`.
    auto ligacoes = ler_ligacoes().value_or(std::vector<Ligacao>{});
    auto link = std::find_if(ligacoes.begin(), ligacoes.end(),
                             [&](const Ligacao& l) { return l.id == *predio; });
    if (link == ligacoes.end()) return ListaPastas::erro(FORA_DO_PREDIO);
    if (!contem(link->pastas, pasta)) return ListaPastas::erro(FORA_DA_LISTA);
    // With several prédios each keeps at least one folder: for a list of only ["/a"], removing
    // "/a" is refused without a run.
    if (link->pastas.size() == 1) {
      return ListaPastas::erro(
          "Com mais de um prédio, cada um precisa de pelo menos uma pasta. Adicione outra antes "
          "de tirar esta.");
    }
    if (auto r = rodar_coletor(app, {"pastas", "--predio", *predio, "remove", pasta}); !r) {
      return ListaPastas::erro(r.erro());
    }
    registrar("app: pasta removida do que um prédio vê");
  }
  // Both branches answer pastas.json, not the link's own folder list.
  return recarregar_pastas(app);
}

ListaPastas todas_as_pastas(App& app) {
  auto ligacoes = ler_ligacoes();
  // An unreadable links file is not refused here; the collector decides.
  if (ligacoes && ligacoes->size() >= 2) {
    return ListaPastas::erro("Com mais de um prédio, cada um vê só as pastas dele.");
  }
  if (auto r = rodar_coletor(app, {"pastas", "limpar"}); !r) return ListaPastas::erro(r.erro());
  registrar("app: o prédio volta a ver todas as pastas");
  return recarregar_pastas(app);
}

ListaPastas adicionar_pasta(App& app, const std::optional<std::string>& predio) {
  auto escolhida = pasta_do_seletor(app);
  if (!escolhida) return ListaPastas::erro(escolhida.erro());
  // A cancelled picker changes nothing and answers the current pastas.json.
  if (!escolhida.valor()) return ler_arquivo_pastas();
  const std::string& pasta = *escolhida.valor();
  // Whether the folder may be added (already listed, inside another prédio's folder) is the
  // collector's decision; its refusal comes back as the run's error.
  std::vector<std::string> args{"pastas"};
  // For prédio "p1" and folder "/x" the command becomes `pastas --predio p1 add /x`; without a
  // prédio, `pastas add /x`.
  if (predio) {
    args.push_back("--predio");
    args.push_back(*predio);
  }
  args.push_back("add");
  args.push_back(pasta);
  if (auto r = rodar_coletor(app, args); !r) return ListaPastas::erro(r.erro());
  registrar("app: pasta adicionada ao que o prédio vê");
  return recarregar_pastas(app);
}

Resultado<std::optional<std::string>> escolher_pasta(App& app) {
  return pasta_do_seletor(app);
}

std::vector<PastaMac> pedir_pastas(App& app) {
  // The list is probed now; `pastas_bloqueadas` is called only to replace the shared blocked list,
  // and its answer is discarded.
  auto pastas = sondar_protegidas(app.plataforma.pastas_protegidas());
  (void)pastas_bloqueadas(pastas);
  atualizar_bandeja(app);
  return pastas;
}

Resultado<std::vector<PastaMac>> ignorar_pasta(App& app, const std::string& nome, bool ignorar) {
  // On failure the folders are not probed again.
  if (auto r = marcar_pasta_ignorada(nome, ignorar); !r) {
    return Resultado<std::vector<PastaMac>>::erro(r.erro());
  }
  return pedir_pastas(app);
}

}  // namespace vantora
