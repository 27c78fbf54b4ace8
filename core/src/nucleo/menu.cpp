/*
 * Builds the status item's menu as plain data from a snapshot of the status. montar_menu lays the
 * entries out in a fixed order: the heading, an offer to unlock the keychain, the blocked folders,
 * one line per prédio, the active part, the controls, and then the update, details, log, version
 * and quit entries. Separators divide these groups. Item ids join an action and its target with
 * colons, as in "aprovar:<id>" or "modo:<prédio>:<valor>". Besides the snapshot, each build reads
 * the blocked folders, the start-at-login state and the notifications setting as they are at that
 * moment.
 */
#include "nucleo/menu.hpp"

#include <cmath>
#include <cstdio>

#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/configuracao.hpp"
#include "nucleo/lista_bloqueadas.hpp"
#include "nucleo/textos.hpp"

namespace vantora {

using plataforma::ItemMenu;
using plataforma::Menu;

namespace {

// Prefers the prédio's name, then the machine's, then the raw id. The reference points into `p`,
// so it is valid only while `p` lives.
const std::string& nome_exibido(const PredioEstado& p) {
  if (p.predio) return *p.predio;
  if (p.maquina) return *p.maquina;
  return p.id;
}

// Being connected wins over a stored error. The error text is cut to 50 characters so that one
// prédio's line stays short.
std::string estado_do_predio(const PredioEstado& p) {
  if (p.conectado) return "conectado";
  if (p.erro) return encurtar(*p.erro, 50);
  return "sem conexão";
}

// Makes one check item per entry of OPCOES_MODO, with the prefix and the value as its id. For
// example, prefix "modo:abc:" and value "auto" give "modo:abc:auto". Only the entry equal to
// `modo` is checked, so an unknown mode checks none.
std::vector<ItemMenu> opcoes_de_modo(const std::string& prefixo_id, const std::string& modo) {
  std::vector<ItemMenu> itens;
  for (const auto& o : OPCOES_MODO) {
    itens.push_back(ItemMenu::marcavel(prefixo_id + o.valor,
                                       std::string(o.nome) + " (" + o.dica + ")", modo == o.valor));
  }
  return itens;
}

// Approve and deny are offered only when no prédio rule applies. With a rule, the submenu holds
// just a note and the link to the dashboard. The session title, when present, heads the submenu.
ItemMenu submenu_do_pedido(const Pedido& p) {
  std::vector<ItemMenu> itens;
  if (!p.titulo.empty())
    itens.push_back(ItemMenu::simples("p-sessao", encurtar(p.titulo, 60), false));
  if (!p.regra) {
    itens.push_back(ItemMenu::simples("aprovar:" + p.id, "Aprovar"));
    itens.push_back(ItemMenu::simples("negar:" + p.id, "Negar"));
  } else {
    itens.push_back(
        ItemMenu::simples("p-regra", "Tem regra do prédio: responda pelo painel", false));
  }
  itens.push_back(ItemMenu::simples("s:" + p.sessao, "Abrir no painel"));
  return ItemMenu::submenu("p:" + p.id,
                           "Pede aprovação · " + p.ferramenta + ": " + encurtar(p.resumo, 48),
                           std::move(itens));
}

// When both counts are nonzero they are joined with " · ". When only one is nonzero, that one is
// shown alone. When both are zero, the text from nada_pedindo is shown.
std::string resumo_pedem(const Estado& e) {
  auto aprovacao = contar(e.aprovacao, "pede aprovação", "pedem aprovação");
  auto sua_vez = contar(e.suaVez, "espera você", "esperam você");
  if (e.aprovacao > 0 && e.suaVez > 0) return aprovacao + " · " + sua_vez;
  if (e.aprovacao > 0) return aprovacao;
  if (e.suaVez > 0) return sua_vez;
  return nada_pedindo();
}

// Usage, cost, the approval requests and the sessions that want the user: shown only while
// connected and not paused.
void parte_ativa(App& app, const Estado& e, Menu& m) {
  // The usage line appears only when texto_uso yields a text for this usage.
  if (auto uso = texto_uso(app, e.uso)) m.push_back(ItemMenu::simples("plano", *uso, false));
  if (e.custoHoje) {
    m.push_back(
        ItemMenu::simples("custo",
                          "Hoje: " + formatar_dolares(*e.custoHoje) + " (preço de tabela)" +
                              (e.orcamento.empty() ? "" : " · orçamento do prédio estourado"),
                          false));
  }
  if (!e.pedidos.empty()) {
    m.push_back(ItemMenu::separador());
    // At most the first five requests get a submenu; the others are left out of the menu.
    for (std::size_t i = 0; i < e.pedidos.size() && i < 5; ++i) {
      m.push_back(submenu_do_pedido(e.pedidos[i]));
    }
  }
  m.push_back(ItemMenu::separador());
  m.push_back(ItemMenu::simples("pedem", resumo_pedem(e), false));
  // Each session in `pedem` gets an entry with the id "s:<id>". Its status "waiting" reads
  // "Aprovar"; any other status reads "Sua vez".
  for (const auto& s : e.pedem) {
    m.push_back(
        ItemMenu::simples("s:" + s.id, std::string(s.status == "waiting" ? "Aprovar" : "Sua vez") +
                                           ": " + encurtar(s.titulo, 60)));
  }
}

// The dashboard, the pause, the approval modes, the settings and leaving a prédio.
void parte_controles(App& app, const Estado& e, Menu& m) {
  // With two or more prédios, the approval mode and leaving become per-prédio submenus. With one
  // or none, a single mode submenu appears, and only while connected.
  bool varios = e.predios.size() >= 2;
  m.push_back(ItemMenu::simples("painel", "Abrir o painel"));
  if (e.pausado) {
    m.push_back(ItemMenu::simples("retomar", "Retomar o coletor"));
  } else {
    m.push_back(ItemMenu::submenu("pausar", "Pausar o coletor",
                                  {ItemMenu::simples("pausa-1h", "Por 1 hora"),
                                   ItemMenu::simples("pausa-amanha", "Até amanhã"),
                                   ItemMenu::simples("pausa-sempre", "Até eu retomar")}));
  }

  if (varios) {
    for (const auto& p : e.predios) {
      m.push_back(ItemMenu::submenu("modo-" + p.id,
                                    "Aprovar em " + nome_exibido(p) + ": " + nome_do_modo(p.modo),
                                    opcoes_de_modo("modo:" + p.id + ":", p.modo)));
    }
  } else if (e.conectado) {
    m.push_back(submenu_modo("Aprovar: " + nome_do_modo(e.modo), e.modo));
  }

  // The check is off both when the query fails and when it answers false.
  auto inicio = app.plataforma.inicio_ligado();
  m.push_back(ItemMenu::marcavel("inicio", "Iniciar com o computador", inicio && inicio.valor()));
  m.push_back(ItemMenu::marcavel("avisos", "Avisos do sistema", avisos_ligados()));
  m.push_back(ItemMenu::simples("configurar", "Configurar…"));

  if (varios) {
    std::vector<ItemMenu> sair;
    for (const auto& p : e.predios) {
      sair.push_back(ItemMenu::simples("sair:" + p.id, nome_exibido(p) + "…"));
    }
    // Adding another prédio is offered only while connected, even when several prédios are listed.
    if (e.conectado)
      sair.push_back(ItemMenu::simples("adicionar-predio", "Adicionar outro prédio…"));
    m.push_back(ItemMenu::submenu("sair-de", "Sair de um prédio", std::move(sair)));
  } else if (e.conectado) {
    m.push_back(ItemMenu::simples("sair-predio", "Sair do prédio…"));
    m.push_back(ItemMenu::simples("adicionar-predio", "Adicionar outro prédio…"));
  }
}

}  // namespace

// Matches only the exact text TEXTO_COFRE_TRANCADO; any other error leaves the unlock entry out.
bool cofre_trancado(const Estado& e) {
  return e.erro == TEXTO_COFRE_TRANCADO;
}

Menu montar_menu(App& app, const Estado& e, const std::string& cabeca) {
  Menu m;
  m.push_back(ItemMenu::simples("cabeca", cabeca, false));
  if (cofre_trancado(e)) {
    m.push_back(ItemMenu::simples("destrancar-cofre", "Destrancar o cofre de senhas…"));
  }
  // The blocked folders are copied fresh at every build, so the entry disappears once the list is
  // empty.
  if (auto bloqueadas = copia_pastas_bloqueadas(); !bloqueadas.empty()) {
    m.push_back(ItemMenu::simples("pastas-mac",
                                  "⚠ Liberar pastas do Mac (" + juntar_nomes(bloqueadas) + ")…"));
  }
  for (const auto& p : e.predios) {
    m.push_back(
        ItemMenu::simples("predio:" + p.id, nome_exibido(p) + ": " + estado_do_predio(p), false));
  }
  // Usage, cost, requests and waiting sessions appear only while connected and not paused.
  if (e.conectado && !e.pausado) parte_ativa(app, e, m);

  m.push_back(ItemMenu::separador());
  parte_controles(app, e, m);

  m.push_back(ItemMenu::separador());
  if (e.versaoNova) {
    m.push_back(ItemMenu::simples("atualizar-app",
                                  "Instalar a versão " + *e.versaoNova + " (reinicia o Vantora)"));
  }
  m.push_back(ItemMenu::simples("detalhes", "Ver detalhes…"));
  m.push_back(ItemMenu::simples("log", "Ver o log"));
  m.push_back(ItemMenu::simples("versao", "Vantora " + VERSAO.texto(), false));
  m.push_back(ItemMenu::simples("sair", "Sair"));
  return m;
}

// Its ids are "modo:" plus the value, with no prédio id. The per-prédio submenus use "modo:<id>:"
// instead.
ItemMenu submenu_modo(const std::string& texto, const std::string& modo) {
  return ItemMenu::submenu("modo", texto, opcoes_de_modo("modo:", modo));
}
}  // namespace vantora
