#include "nucleo/cofre.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

#include "comum/laco_principal.hpp"
#include "comum/processo.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/log.hpp"

namespace vantora {

std::string conta_cofre() {
  return pasta_home().string();
}
std::string conta_cofre_predio(const std::string& id) {
  return pasta_home().string() + "#" + id;
}

namespace {

// At most this many distinct failures are told between two answers of the keychain.
constexpr std::size_t FALHAS_CONTADAS = 16;

// Tells the log what a keychain call found: a failure other than a missing item, once per text
// while it keeps failing, and the first answer after such failures. Never the secret: only the
// store's error texts are written.
void contar_ao_log(App& app, const Falha& falha) {
  auto& f = app.falhas_cofre;
  std::string linha;
  {
    std::lock_guard t(f.trava);
    if (!falha || *falha == plataforma::COFRE_SEM_ITEM) {
      if (f.contadas.empty()) return;
      f.contadas.clear();
      linha = "cofre de senhas: respondeu de novo";
    } else {
      if (f.contadas.size() >= FALHAS_CONTADAS || !f.contadas.insert(*falha).second) return;
      linha = "cofre de senhas: " + *falha;
    }
  }
  registrar(linha);
}

// Opening asks the store nothing (it only refuses an account it cannot address): only its
// failure is news.
Falha abrir_entrada(App& app, const std::string& conta) {
  auto e = app.plataforma.cofre_abrir(SERVICO_COFRE, conta);
  if (e) contar_ao_log(app, e);
  return e;
}

Resultado<std::string> ler_do_cofre(App& app, const std::string& conta) {
  auto lido = app.plataforma.cofre_ler(SERVICO_COFRE, conta);
  contar_ao_log(app, lido ? Falha() : Falha(lido.erro()));
  return lido;
}

Resultado<std::optional<std::string>> consultar_entrada(App& app, const std::string& conta) {
  using R = Resultado<std::optional<std::string>>;
  if (auto e = abrir_entrada(app, conta)) return R::erro(*e);
  auto lido = ler_do_cofre(app, conta);
  if (!lido) {
    if (lido.erro() == plataforma::COFRE_SEM_ITEM) return std::optional<std::string>();
    return R::erro(lido.erro());
  }
  // Stored data that is not text is as good as no item.
  if (!utf8_valido(lido.valor())) return std::optional<std::string>();
  return std::optional<std::string>(std::move(lido).valor());
}

std::optional<std::string> ler_entrada(App& app, const std::string& conta) {
  auto lido = consultar_entrada(app, conta);
  if (!lido) return std::nullopt;
  return std::move(lido).valor();
}

}  // namespace

Falha entrada_cofre(App& app) {
  return abrir_entrada(app, conta_cofre());
}
Falha entrada_cofre_predio(App& app, const std::string& id) {
  return abrir_entrada(app, conta_cofre_predio(id));
}

Resultado<std::optional<std::string>> consultar_token(App& app) {
  return consultar_entrada(app, conta_cofre());
}

std::optional<std::string> ler_token(App& app) {
  return ler_entrada(app, conta_cofre());
}

namespace {

// The read in flight, on its worker: answers those who joined it, then reads again for those who
// came after a write or clear, until nobody waits.
void ler_para_quem_espera(App& app) {
  auto& l = app.lembranca_token;
  for (;;) {
    std::uint64_t geracao = 0;
    {
      std::lock_guard g(l.trava);
      geracao = l.geracao_em_leitura;
    }
    const auto agora = app.plataforma.agora();
    const bool tem = ler_token(app).has_value();
    std::vector<std::function<void(std::optional<bool>)>> prontos;
    bool de_novo = false;
    {
      std::lock_guard g(l.trava);
      // A write or clear that came during the read may or may not be in what it found.
      if (l.geracao == geracao) {
        l.geracao_lida = geracao;
        l.quando = agora;
        l.tem = tem;
      }
      prontos.swap(l.com_a_leitura);
      de_novo = !l.depois_da_leitura.empty();
      if (de_novo) {
        l.com_a_leitura.swap(l.depois_da_leitura);
        l.geracao_em_leitura = l.geracao;
      } else {
        l.lendo = false;
      }
    }
    for (auto& r : prontos) r(tem);
    if (!de_novo) return;
  }
}

}  // namespace

void tem_token_sem_esperar(App& app, std::function<void(std::optional<bool>)> resposta) {
  constexpr auto VALIDADE = std::chrono::seconds(1);
  auto& l = app.lembranca_token;
  const auto agora = app.plataforma.agora();
  {
    std::unique_lock g(l.trava);
    if (l.geracao_lida == l.geracao && agora - l.quando < VALIDADE) {
      const bool tem = l.tem;
      g.unlock();
      resposta(tem);
      return;
    }
    if (l.lendo) {
      auto& fila = l.geracao_em_leitura == l.geracao ? l.com_a_leitura : l.depois_da_leitura;
      fila.push_back(std::move(resposta));
      return;
    }
    l.lendo = true;
    l.geracao_em_leitura = l.geracao;
    l.com_a_leitura.push_back(std::move(resposta));
  }
  if (!app.leitura_cofre.por([&app] { ler_para_quem_espera(app); })) return;
  // No worker for the read: those who wait get the last answer while nothing was written since
  // it, else none (unknown), rather than no answer at all.
  std::vector<std::function<void(std::optional<bool>)>> prontos;
  std::optional<bool> tem;
  {
    std::lock_guard g(l.trava);
    l.lendo = false;
    if (l.geracao_lida == l.geracao) tem = l.tem;
    prontos.swap(l.com_a_leitura);
    for (auto& r : l.depois_da_leitura) prontos.push_back(std::move(r));
    l.depois_da_leitura.clear();
  }
  for (auto& r : prontos) r(tem);
}

bool tem_token(App& app) {
  guardar_espera("tem_token");
  auto lido = std::make_shared<std::promise<bool>>();
  auto tem = lido->get_future();
  tem_token_sem_esperar(app, [lido](std::optional<bool> t) { lido->set_value(t.value_or(false)); });
  return tem.get();
}

void esquecer_tem_token(App& app) {
  std::lock_guard g(app.lembranca_token.trava);
  ++app.lembranca_token.geracao;
}

Falha guardar_token(App& app, const std::string& token) {
  const std::string conta = conta_cofre();
  if (auto e = abrir_entrada(app, conta)) return e;
  auto gravado = app.plataforma.cofre_gravar(SERVICO_COFRE, conta, token);
  contar_ao_log(app, gravado);
  esquecer_tem_token(app);
  if (gravado) return "Não consegui guardar o token no cofre de senhas do sistema: " + *gravado;
  auto lido = ler_do_cofre(app, conta);
  if (!lido || lido.valor() != token)
    return std::string("O cofre de senhas do sistema não devolveu o token que acabou de guardar.");
  return std::nullopt;
}

namespace {

// What the entry holds, byte for byte (none: no item); the keychain's own text when it cannot
// say.
Resultado<std::optional<std::string>> ler_cru(App& app, const std::string& conta) {
  using R = Resultado<std::optional<std::string>>;
  if (auto e = abrir_entrada(app, conta)) return R::erro(*e);
  auto lido = ler_do_cofre(app, conta);
  if (lido) return std::optional<std::string>(std::move(lido).valor());
  if (lido.erro() == plataforma::COFRE_SEM_ITEM) return std::optional<std::string>();
  return R::erro(lido.erro());
}

}  // namespace

Resultado<EntradaAnterior> lembrar_entrada(App& app, const std::string& conta) {
  auto lido = ler_cru(app, conta);
  if (!lido)
    return Resultado<EntradaAnterior>::erro(
        "Não consegui ler o cofre de senhas do sistema antes de mudá-lo: " + lido.erro());
  return EntradaAnterior{conta, std::move(lido).valor()};
}

std::string desfazer_no_cofre(App& app, const EntradaAnterior& antes, std::string erro) {
  // A write that failed changed nothing: nothing to put back then.
  auto agora = ler_cru(app, antes.conta);
  Falha falha = agora ? Falha() : Falha(agora.erro());
  if (agora && agora.valor() != antes.segredo) {
    falha = antes.segredo ? app.plataforma.cofre_gravar(SERVICO_COFRE, antes.conta, *antes.segredo)
                          : app.plataforma.cofre_apagar(SERVICO_COFRE, antes.conta);
    if (antes.conta == conta_cofre()) esquecer_tem_token(app);
    if (falha == plataforma::COFRE_SEM_ITEM) falha.reset();
    contar_ao_log(app, falha);
  }
  if (falha) {
    registrar("app: o cofre de senhas não voltou ao que era: " + *falha);
    if (!erro.ends_with('.')) erro += '.';
    erro += " O cofre de senhas não voltou ao que era: " + *falha;
  }
  return erro;
}

std::optional<std::string> token_do_predio(App& app, const std::string& id) {
  if (auto proprio = ler_entrada(app, conta_cofre_predio(id))) return proprio;
  auto padrao = ler_token(app);
  if (padrao && predio_do_token(*padrao) == id) return padrao;
  return std::nullopt;
}

namespace {

void destrancar_e_contar(App& app) {
  auto falha = app.plataforma.cofre_destrancar(SERVICO_COFRE, conta_cofre());
  {
    std::lock_guard t(app.pedido_destrancar.trava);
    app.pedido_destrancar.em_curso = false;
  }
  if (!falha) {
    registrar("cofre de senhas: destrancado");
  } else if (*falha == plataforma::COFRE_TRANCADO) {
    registrar("cofre de senhas: o pedido para destrancar foi fechado sem a senha");
  } else {
    registrar("cofre de senhas: não consegui pedir para destrancar: " + *falha);
  }
}

}  // namespace

void pedir_destrancar(App& app) {
  auto& p = app.pedido_destrancar;
  {
    std::lock_guard t(p.trava);
    if (p.em_curso) return;
    p.em_curso = true;
  }
  if (auto e = app.destrancar.por([&app] { destrancar_e_contar(app); })) {
    {
      std::lock_guard t(p.trava);
      p.em_curso = false;
    }
    registrar("cofre de senhas: não consegui pedir para destrancar: " + *e);
  }
}

void pedir_destrancar_na_partida(App& app) {
  {
    std::lock_guard t(app.pedido_destrancar.trava);
    if (app.pedido_destrancar.feito_na_partida) return;
    app.pedido_destrancar.feito_na_partida = true;
  }
  pedir_destrancar(app);
}

}  // namespace vantora
