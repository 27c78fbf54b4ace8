// The tray menu as data: exact snapshots for the main states, the usage line and the clock.
#include "nucleo/menu.hpp"
#include "ajuda.hpp"
#include "nucleo/configuracao.hpp"
#include "nucleo/pastas_mac.hpp"
#include "nucleo/textos.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plataforma::ItemMenu;
using plataforma::TipoItem;

// One line per entry: "-" separator, "id: text", "(off)" when disabled, "[x]"/"[ ]" for check
// items, "> " for a submenu whose entries follow, indented.
void desenhar(const std::vector<ItemMenu>& itens, int nivel, std::string& saida) {
  for (const auto& i : itens) {
    // Indentation is two spaces per nesting level, so a submenu's entries print right under it,
    // one level deeper.
    saida += std::string(static_cast<std::size_t>(nivel) * 2, ' ');
    switch (i.tipo) {
      case TipoItem::separador:
        saida += "-\n";
        // Separators print only "-", so their id, text and enabled flag never reach the snapshot.
        continue;
      case TipoItem::marcavel:
        saida += i.marcado ? "[x] " : "[ ] ";
        break;
      case TipoItem::submenu:
        saida += "> ";
        break;
      case TipoItem::item:
        break;
    }
    saida += i.id + ": " + i.texto + (i.habilitado ? "" : " (off)") + "\n";
    // Recursing after the parent's own line keeps nested entries in the order the menu would show
    // them.
    if (i.tipo == TipoItem::submenu) desenhar(i.itens, nivel + 1, saida);
  }
}

// The fixture supplies app and plataforma; each test adjusts the fake platform or the state, then
// compares the drawn menu.
class Menu_ : public teste::ComApp {
 protected:
  // The blocked-folder list is reached by reference through PASTAS_BLOQUEADAS(), so one test
  // filling it would leak into later tests unless cleared here, under the same lock the test takes
  // to fill it.
  ~Menu_() override {
    auto& l = PASTAS_BLOQUEADAS();
    std::lock_guard t(l.trava);
    l.nomes.clear();
  }
  std::string desenho(const Estado& e, const std::string& cabeca) {
    std::string s;
    // montar_menu gets the heading text separately from the state, so the tests choose what the
    // first, disabled line says.
    desenhar(montar_menu(*app, e, cabeca), 0, s);
    return s;
  }
  // The tail shared by every snapshot: the version line is always disabled and only shows the
  // version.
  const std::string rodape = "-\ndetalhes: Ver detalhes…\nlog: Ver o log\nversao: Vantora " +
                             VERSAO.texto() + " (off)\nsair: Sair\n";
  // The pause submenu appears in every unpaused snapshot; ConectadoMasPausado shows "retomar" in
  // its place.
  const std::string pausar =
      "> pausar: Pausar o coletor\n  pausa-1h: Por 1 hora\n  pausa-amanha: Até amanhã\n"
      "  pausa-sempre: Até eu retomar\n";
};

TEST_F(Menu_, PadraoLigando) {
  // With a default state nothing is connected, so there are no usage, request or mode lines;
  // avisos starts checked and inicio unchecked.
  EXPECT_EQ(desenho(Estado{}, "Ligando…"),
            "cabeca: Ligando… (off)\n-\npainel: Abrir o painel\n" + pausar +
                "[ ] inicio: Iniciar com o computador\n[x] avisos: Avisos do sistema\n"
                "configurar: Configurar…\n" +
                rodape);
}

TEST_F(Menu_, SemEntrarComPastasBloqueadasEInicioLigado) {
  {
    auto& l = PASTAS_BLOQUEADAS();
    std::lock_guard t(l.trava);
    // Two folder names make the pastas-mac item join them with "e"; it sits under the heading,
    // before the first separator.
    l.nomes = {"Documentos", "Mesa"};
  }
  // The fake platform reporting start-at-login on turns the inicio check item to [x].
  plataforma->inicio = true;
  Estado e;
  e.precisaEntrar = true;
  e.erro = "Entre para conectar esta máquina.";
  EXPECT_EQ(desenho(e, "Entre para conectar esta máquina."),
            "cabeca: Entre para conectar esta máquina. (off)\n"
            "pastas-mac: ⚠ Liberar pastas do Mac (Documentos e Mesa)…\n-\n"
            "painel: Abrir o painel\n" +
                pausar +
                "[x] inicio: Iniciar com o computador\n[x] avisos: Avisos do sistema\n"
                "configurar: Configurar…\n" +
                rodape);
}

// A locked keychain offers, right under the heading that says so, the one item that asks the
// desktop to unlock it; another keychain failure (which unlocking would not cure) does not.
TEST_F(Menu_, CofreTrancadoOfereceDestrancarSoEle) {
  Estado e;
  e.erro = TEXTO_COFRE_TRANCADO;
  EXPECT_EQ(desenho(e, TEXTO_COFRE_TRANCADO),
            "cabeca: O cofre de senhas do sistema está trancado. (off)\n"
            "destrancar-cofre: Destrancar o cofre de senhas…\n-\n"
            "painel: Abrir o painel\n" +
                pausar +
                "[ ] inicio: Iniciar com o computador\n[x] avisos: Avisos do sistema\n"
                "configurar: Configurar…\n" +
                rodape);
  // Only the error text changes here, so the unlock item depends on that text being
  // TEXTO_COFRE_TRANCADO and not on the keychain failing at all.
  e.erro = "Não consegui ler o cofre de senhas: The name is not activatable";
  EXPECT_EQ(desenho(e, *e.erro).find("destrancar-cofre"), std::string::npos);
}

TEST_F(Menu_, ConectadoComSessoesEPedidos) {
  // Creating this file turns avisos to [ ] in the snapshot below.
  teste::escrever_arquivo(home / ".vantora/avisos-desligados", "");
  // A failing start-at-login query is drawn as unchecked, not as an error.
  plataforma->falhar("inicio_ligado", "sem resposta");
  plataforma->parede_ms = 1'800'000'000'000;
  Estado e;
  e.conectado = true;
  e.modo = "on";
  e.aprovacao = 1;
  e.suaVez = 2;
  // Now is 05:00 local. The 5 h window resets at +2 h, which is 10:00 UTC or 07:00 local, and 42.5
  // rounds to 43%. The week resets at +30 h, 11:00 local the next day, so it shows "amanhã".
  e.uso = json{{"fiveHour", {{"pct", 42.5}, {"resetsAt", 1'800'000'000'000 + 7'200'000}}},
               {"week", {{"pct", 80}, {"resetsAt", 1'800'000'000'000 + 30 * 3'600'000}}}};
  // 3.456 becomes "US$ 3,46": two decimals with a comma. A non-empty orcamento adds the
  // over-budget note.
  e.custoHoje = 3.456;
  e.orcamento = {"mensal"};
  e.pedidos = {
      {"p1", "s1", "Bash", "rm -rf " + std::string(60, 'x'), "Refatorar", std::nullopt},
      {"p2", "s2", "Edit", "main.rs", "", "regra-1"},
  };
  // s1 waits with a request and is shown as "Aprovar", while "ready" and "Waiting" both show "Sua
  // vez". The summary line's counts match aprovacao and suaVez.
  e.pedem = {{"s1", "Refatorar", "waiting"}, {"s3", "Testes", "ready"}, {"s4", "X", "Waiting"}};
  // 1,800,000,000,000 ms is 08:00 UTC; the test zone is UTC-3.
  EXPECT_EQ(desenho(e, "Conectado a c · M · 3 sessões"),
            "cabeca: Conectado a c · M · 3 sessões (off)\n"
            "plano: Plano · 5 h: 43% (zera às 07:00) · semana: 80% (zera amanhã) (off)\n"
            "custo: Hoje: US$ 3,46 (preço de tabela) · orçamento do prédio estourado (off)\n"
            "-\n"
            "> p:p1: Pede aprovação · Bash: rm -rf " +
                std::string(40, 'x') +
                "…\n"
                "  p-sessao: Refatorar (off)\n"
                "  aprovar:p1: Aprovar\n"
                "  negar:p1: Negar\n"
                "  s:s1: Abrir no painel\n"
                "> p:p2: Pede aprovação · Edit: main.rs\n"
                "  p-regra: Tem regra do prédio: responda pelo painel (off)\n"
                "  s:s2: Abrir no painel\n"
                "-\n"
                "pedem: 1 pede aprovação · 2 esperam você (off)\n"
                "s:s1: Aprovar: Refatorar\n"
                "s:s3: Sua vez: Testes\n"
                "s:s4: Sua vez: X\n"
                "-\n"
                "painel: Abrir o painel\n" +
                pausar +
                "> modo: Aprovar: Sempre pelo Vantora\n"
                "  [ ] modo:auto: Automático (longe do computador, pelo celular)\n"
                "  [x] modo:on: Sempre pelo Vantora (painel e celular)\n"
                "  [ ] modo:off: Só no computador (VS Code ou terminal)\n"
                "[ ] inicio: Iniciar com o computador\n[ ] avisos: Avisos do sistema\n"
                "configurar: Configurar…\n"
                "sair-predio: Sair do prédio…\n"
                "adicionar-predio: Adicionar outro prédio…\n" +
                rodape);
}

TEST_F(Menu_, ConectadoMasPausado) {
  Estado e;
  e.conectado = true;
  // While paused, the request and cost lines are gone even though custoHoje and pedidos are set,
  // and "retomar" replaces the pause submenu. With modo unset, the mode title reads Automático and
  // no choice is checked.
  e.pausado = true;
  e.pausadoAte.emplace("6:00");
  e.custoHoje = 1;
  e.pedidos = {{"p1", "s1", "Bash", "ls", "", std::nullopt}};
  EXPECT_EQ(desenho(e, "Pausado até 6:00"),
            "cabeca: Pausado até 6:00 (off)\n-\npainel: Abrir o painel\n"
            "retomar: Retomar o coletor\n"
            "> modo: Aprovar: Automático\n"
            "  [ ] modo:auto: Automático (longe do computador, pelo celular)\n"
            "  [ ] modo:on: Sempre pelo Vantora (painel e celular)\n"
            "  [ ] modo:off: Só no computador (VS Code ou terminal)\n"
            "[ ] inicio: Iniciar com o computador\n[x] avisos: Avisos do sistema\n"
            "configurar: Configurar…\n"
            "sair-predio: Sair do prédio…\n"
            "adicionar-predio: Adicionar outro prédio…\n" +
                rodape);
}

TEST_F(Menu_, VariosPredios) {
  Estado e;
  e.conectado = true;
  // The fields shown are id, address, connected, machine name, label, an unused list, error and
  // mode. The name shown is the label, else the machine name, else the id.
  e.predios = {
      {"aaaaaaaa", "https://a", true, "Mac", "Equipe A", {}, std::nullopt, "off"},
      {"bbbbbbbb",
       "https://b",
       false,
       "Mac",
       std::nullopt,
       {},
       "recusado " + std::string(60, 'r'),
       "auto"},
      {"cccccccc", "https://c", false, std::nullopt, std::nullopt, {}, std::nullopt, "on"},
  };
  // Each prédio gets a disabled status line: "conectado", the error cut after 40 characters with
  // "…", or "sem conexão". Mode items carry the prédio id as modo:<id>:<mode>, and the add item
  // moves into the leave submenu.
  EXPECT_EQ(desenho(e, "Conectado"),
            "cabeca: Conectado (off)\n"
            "predio:aaaaaaaa: Equipe A: conectado (off)\n"
            "predio:bbbbbbbb: Mac: recusado " +
                std::string(40, 'r') +
                "… (off)\n"
                "predio:cccccccc: cccccccc: sem conexão (off)\n"
                "-\n"
                "pedem: Nada pedindo você (off)\n"
                "-\n"
                "painel: Abrir o painel\n" +
                pausar +
                "> modo-aaaaaaaa: Aprovar em Equipe A: Só no computador\n"
                "  [ ] modo:aaaaaaaa:auto: Automático (longe do computador, pelo celular)\n"
                "  [ ] modo:aaaaaaaa:on: Sempre pelo Vantora (painel e celular)\n"
                "  [x] modo:aaaaaaaa:off: Só no computador (VS Code ou terminal)\n"
                "> modo-bbbbbbbb: Aprovar em Mac: Automático\n"
                "  [x] modo:bbbbbbbb:auto: Automático (longe do computador, pelo celular)\n"
                "  [ ] modo:bbbbbbbb:on: Sempre pelo Vantora (painel e celular)\n"
                "  [ ] modo:bbbbbbbb:off: Só no computador (VS Code ou terminal)\n"
                "> modo-cccccccc: Aprovar em cccccccc: Sempre pelo Vantora\n"
                "  [ ] modo:cccccccc:auto: Automático (longe do computador, pelo celular)\n"
                "  [x] modo:cccccccc:on: Sempre pelo Vantora (painel e celular)\n"
                "  [ ] modo:cccccccc:off: Só no computador (VS Code ou terminal)\n"
                "[ ] inicio: Iniciar com o computador\n[x] avisos: Avisos do sistema\n"
                "configurar: Configurar…\n"
                "> sair-de: Sair de um prédio\n"
                "  sair:aaaaaaaa: Equipe A…\n"
                "  sair:bbbbbbbb: Mac…\n"
                "  sair:cccccccc: cccccccc…\n"
                "  adicionar-predio: Adicionar outro prédio…\n" +
                rodape);
}

TEST_F(Menu_, VersaoNovaOferecidaSemConexao) {
  Estado e;
  e.versaoNova.emplace("0.2.0");
  e.predios = {{"aaaaaaaa", "", false, std::nullopt, "A", {}, std::nullopt, "auto"},
               {"bbbbbbbb", "", false, std::nullopt, "B", {}, std::nullopt, "auto"}};
  std::string d = desenho(e, "Conectando à central…");
  // A new version adds an update item right after the footer's separator, ahead of detalhes.
  EXPECT_NE(d.find("-\natualizar-app: Instalar a versão 0.2.0 (reinicia o Vantora)\n"
                   "detalhes: Ver detalhes…\n"),
            std::string::npos)
      << d;
  // Without a connection: no add item, but the leave submenu for several prédios.
  EXPECT_NE(d.find("> sair-de: Sair de um prédio\n  sair:aaaaaaaa: A…\n  sair:bbbbbbbb: B…\n-\n"),
            std::string::npos)
      << d;
  EXPECT_EQ(d.find("adicionar-predio"), std::string::npos);
}

TEST_F(Menu_, SetePedidosMostramCinco) {
  Estado e;
  e.conectado = true;
  // Seven requests are built; only five may appear as top-level p: entries.
  for (int i = 0; i < 7; ++i) e.pedidos.push_back({"p" + std::to_string(i), "s", "T", "", "", {}});
  int n = 0;
  // rfind with position 0 tests only for a "p:" prefix, so the submenu entries below each request
  // are not walked.
  for (const auto& i : montar_menu(*app, e, "c")) n += i.id.rfind("p:", 0) == 0;
  EXPECT_EQ(n, 5);
}

TEST_F(Menu_, HoraLocalNosLimites) {
  struct Caso {
    std::int32_t fuso;
    std::int64_t t;
    const char* hora;
  } casos[] = {
      {-3 * 3600, 0, "21:00"},
      {0, 0, "00:00"},
      {0, -1, "00:00"},
      {0, -1000, "23:59"},
      {0, 86'399'999, "23:59"},
      {0, 86'400'000, "00:00"},
      {5 * 3600 + 1800, 0, "05:30"},
      {0, -86'400'000LL * 365 * 100, "00:00"},
      {-3 * 3600, 1'800'000'000'000, "05:00"},
  };
  for (const auto& c : casos) {
    plataforma->fuso = c.fuso;
    EXPECT_EQ(hora_local(*app, c.t), c.hora) << c.fuso << " " << c.t;
  }
}

TEST_F(Menu_, LinhaDeUsoNosLimites) {
  // Now is 08:00 UTC with fuso 0, so h(n) is n hours ahead of that.
  const std::int64_t agora = 1'800'000'000'000;
  plataforma->parede_ms = agora;
  plataforma->fuso = 0;
  auto janela = [](json pct, json zera) {
    json j = {{"pct", pct}};
    if (!zera.is_null()) j["resetsAt"] = zera;
    return json{{"fiveHour", j}};
  };
  auto h = [](std::int64_t horas) { return json(1'800'000'000'000 + horas * 3'600'000); };
  struct Caso {
    json uso;
    std::optional<std::string> texto;
  } casos[] = {
      {janela(42.5, h(2)), "Plano · 5 h: 43% (zera às 10:00)"},
      {janela(80, json(agora + 72'000'000 - 1)), "Plano · 5 h: 80% (zera às 03:59)"},
      {janela(80, json(agora + 72'000'000)), "Plano · 5 h: 80% (zera amanhã)"},
      {janela(80, json(agora + 129'600'000 - 1)), "Plano · 5 h: 80% (zera amanhã)"},
      {janela(80, json(agora + 129'600'000)), "Plano · 5 h: 80% (zera em 2 dias)"},
      {janela(80, h(60)), "Plano · 5 h: 80% (zera em 3 dias)"},
      {janela(80, h(84)), "Plano · 5 h: 80% (zera em 4 dias)"},
      {janela(80, h(-1)), "Plano · 5 h: 80% (zera às 07:00)"},
      {janela(-0.4, nullptr), "Plano · 5 h: 0%"},
      {janela(2.5, nullptr), "Plano · 5 h: 3%"},
      {janela(-7, nullptr), "Plano · 5 h: -7%"},
      {janela(80, 1.5), "Plano · 5 h: 80%"},
      {janela(80, -5), "Plano · 5 h: 80%"},
      {janela(80, "123"), "Plano · 5 h: 80%"},
      {janela("42", h(2)), std::nullopt},
      {json{{"week", {{"pct", 10}}}, {"fiveHour", {{"pct", 20}}}},
       "Plano · 5 h: 20% · semana: 10%"},
      {json{{"week", {{"pct", 10}}}}, "Plano · semana: 10%"},
      {json::array(), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(texto_uso(*app, c.uso), c.texto) << c.uso.dump();
  }
}

}  // namespace
}  // namespace vantora
