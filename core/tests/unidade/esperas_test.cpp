// No main loop waits on another process: the guard itself, then every page command and every menu
// action run once through the real dispatch under it. Every test program aborts when a main loop
// reaches a guarded wait (guarda_estrita.cpp), so a command or action whose wait is moved onto
// the main loop ends this suite, named by the function that would have waited.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <set>
#include <thread>

#include "ajuda.hpp"
#include "atualizador/atualizador.hpp"
#include "comum/descritor.hpp"
#include "comum/laco_principal.hpp"
#include "comum/processo.hpp"
#include "nucleo/agente_comando.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/atualizacao.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/ferramentas.hpp"
#include "nucleo/lista_bloqueadas.hpp"
#include "nucleo/log.hpp"
#include "nucleo/pareamento.hpp"
#include "nucleo/partida.hpp"
#include "nucleo/textos.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using plataforma::ItemMenu;
using namespace std::chrono_literals;

const std::string TOKEN = "vt_0123abcd_AAAAAAAAAAAAAAAAAAAAAAAA";

// ---- the guard ----------------------------------------------------------------------------------

// Waits that are guarded, each run once inside a main loop's scope (the process ends, naming it)
// and once outside any (it returns).
TEST(GuardaDeEspera, NoLacoPrincipalTerminaComONomeForaDeleNao) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  teste::HomeTemporaria home;
  plataforma::PlataformaTeste p;
  App app(p, Opcoes{VANTORA_APP_EXE});
  struct Caso {
    const char* nome;
    std::function<void()> esperar;
  } casos[] = {
      {"uma_espera_qualquer", [] { guardar_espera("uma_espera_qualquer"); }},
      {"Filho::esperar",
       [] {
         auto f = iniciar_filho({"/bin/true", {}, std::nullopt, {}});
         ASSERT_TRUE(f.ok()) << f.erro();
         (void)f->filho.esperar();
       }},
      {"rodar_ate_o_fim",
       [] {
         (void)rodar_ate_o_fim({"/bin/true", {}, std::nullopt, {}});
       }},
      {"tem_token", [&] { (void)tem_token(app); }},
      {"cofre_ler", [&] { (void)p.cofre_ler(SERVICO_COFRE, conta_cofre()); }},
      {"parar_pareamento", [] { parar_pareamento(); }},
  };
  for (const auto& c : casos) {
    EXPECT_DEATH(
        {
          LacoPrincipal laco;
          c.esperar();
        },
        std::string("espera no laço principal: ") + c.nome)
        << c.nome;
    // Outside a loop's scope, and on another thread while one is open: no guard.
    c.esperar();
    {
      LacoPrincipal laco;
      std::thread(c.esperar).join();
    }
  }
  p.encerrar();
}

// The shipped application's choice: one log line per function, and it goes on.
TEST(GuardaDeEspera, SemAbortarRegistraUmaLinhaPorFuncao) {
  std::vector<std::string> linhas;
  guarda_registra([&](std::string_view l) { linhas.emplace_back(l); });
  guarda_aborta(false);
  {
    LacoPrincipal laco;
    for (int i = 0; i < 3; ++i) {
      guardar_espera("registrada_a");
      guardar_espera("registrada_b");
    }
  }
  guardar_espera("registrada_c");  // no loop: nothing
  guarda_aborta(true);
  guarda_registra({});
  EXPECT_EQ(linhas, (std::vector<std::string>{"espera no laço principal: registrada_a",
                                              "espera no laço principal: registrada_b"}));
}

// ---- every command and action under the guard ---------------------------------------------------

class Esperas : public teste::ComAppELog {
 protected:
  Esperas() {
    teste::escrever_arquivo(
        arquivo_app(), R"({"central":"https://c.exemplo","configurado":true,"hookPort":"4747"})");
    {
      std::lock_guard t(plataforma->trava);
      plataforma->cofre[{SERVICO_COFRE, conta_cofre()}] = TOKEN;
      plataforma->pasta_escolhida = (home / "escolhida").string();
    }
    fs::create_directories(home / "escolhida");
    teste::abrir_janela_que_ouve(*plataforma);
    // The account sign-in runs whole: a code, then the token.
    teste::escrever_arquivo(
        home / "coletor-cenario.json",
        json({{"parear",
               {{"linhas",
                 {R"({"code":"K","url":"{central}/parear?codigo=K"})",
                  R"({"token":")" + TOKEN + R"(","machineName":"mesa","orgName":"Prédio"})"}}}}})
            .dump());
    // The command-line collector to adopt.
    teste::escrever_arquivo(home / "Library" / "LaunchAgents" / NOME_AGENTE_COMANDO,
                            "<dict><key>Label</key><string>br.com.vantora.coletor</string>"
                            "<key>PAINEL_CENTRAL</key><string>https://c.exemplo</string>"
                            "<key>PAINEL_TOKEN_FILE</key><string>" +
                                (home / ".painel" / "token").string() + "</string></dict>\n");
    teste::escrever_arquivo(home / ".painel" / "token", TOKEN);
    {
      std::lock_guard t(ATUALIZACAO_PENDENTE().trava);
      pendente_antes_ = ATUALIZACAO_PENDENTE().atualizacao;
    }
    std::lock_guard t(PASTAS_BLOQUEADAS().trava);
    bloqueadas_antes_ = PASTAS_BLOQUEADAS().nomes;
  }
  ~Esperas() override {
    // The process-wide slots go back to what the other tests found.
    {
      std::lock_guard t(ATUALIZACAO_PENDENTE().trava);
      ATUALIZACAO_PENDENTE().atualizacao = pendente_antes_;
    }
    std::lock_guard t(PASTAS_BLOQUEADAS().trava);
    PASTAS_BLOQUEADAS().nomes = bloqueadas_antes_;
  }

  // Until no thread of the application runs but those asleep on the virtual clock, and the main
  // thread has nothing left to do.
  void assentar(const std::string& depois_de) {
    do {
      ASSERT_TRUE(plataforma->esperar_ate(
          [&] { return plataforma->threads_vivas() == plataforma->dormentes(); }, 60s))
          << "still running after " << depois_de;
    } while (plataforma->drenar() > 0);
  }

  // A loopback port nothing listens on.
  static std::uint64_t porta_fechada() {
    Descritor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), n) != 0 ||
        ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      ADD_FAILURE() << "no loopback port";
    }
    return ntohs(a.sin_port);
  }

  // The clickable ids of a menu, submenus included.
  static void ids_do_menu(const std::vector<ItemMenu>& menu, std::set<std::string>& ids) {
    for (const auto& i : menu) {
      if (i.tipo == plataforma::TipoItem::submenu) {
        ids_do_menu(i.itens, ids);
      } else if (i.habilitado && !i.id.empty()) {
        ids.insert(i.id);
      }
    }
  }
  std::set<std::string> ids_com(const std::function<void(Estado&)>& mudar) {
    {
      std::lock_guard t(app->shared.situacao_trava);
      mudar(app->shared.situacao.estado);
    }
    atualizar_bandeja(*app);
    plataforma->drenar();
    std::set<std::string> ids;
    std::lock_guard t(plataforma->trava);
    ids_do_menu(plataforma->menu, ids);
    return ids;
  }

  std::optional<atualizador::Atualizacao> pendente_antes_;
  std::vector<std::string> bloqueadas_antes_;
};

// Each of the page commands with plausible arguments, dispatched as the shell dispatches them
// and waited for until everything it set off has settled.
TEST_F(Esperas, CadaComandoDaPaginaRodaUmaVezSobAGuarda) {
  const std::string escolhida = (home / "escolhida").string();
  struct Caso {
    const char* nome;
    json argumentos;
    bool ok;
  } casos[] = {
      {"info", json::object(), true},
      {"ler_pastas", json::object(), true},
      {"ler_pedido", json::object(), true},
      {"ler_predios", json::object(), true},
      {"abrir_log", json::object(), true},
      {"abrir_ajustes", json::object(), true},
      {"abrir_configurar", {{"aba", "pastas"}}, true},
      {"abrir_entrar", json::object(), true},
      {"concluir", json::object(), true},
      {"usar_comando", json::object(), true},  // before a connection retires that collector
      {"conectar", {{"central", "https://c.exemplo"}, {"token", TOKEN}}, true},
      {"diagnostico", json::object(), true},
      {"instalar_item", {{"id", std::string(ITENS_INSTALAVEIS[0])}}, true},
      {"instalar_hooks", {{"quais", {std::string(HOOKS_INSTALAVEIS[0])}}}, true},
      {"pedir_pastas", json::object(), true},
      {"ignorar_pasta", {{"nome", "Mesa"}, {"ignorar", true}}, true},
      {"escolher_pasta", json::object(), true},
      {"adicionar_pasta", json::object(), true},
      {"remover_pasta", {{"pasta", escolhida}}, true},
      {"todas_as_pastas", json::object(), true},
      {"entrar_com_conta", {{"central", "https://c.exemplo"}}, true},
      {"cancelar_entrar", json::object(), true},
      {"reiniciar_app", json::object(), true},
  };
  std::set<std::string_view> nomes, todos;
  for (const auto& c : casos) nomes.insert(c.nome);
  for (auto n : nomes_dos_comandos()) todos.insert(n);
  EXPECT_EQ(nomes, todos) << "every command, once";

  for (const auto& c : casos) {
    auto r = teste::chamar_comando(*app, *plataforma, c.nome, c.argumentos);
    ASSERT_TRUE(r) << c.nome;
    EXPECT_NE(r->erro, "sem resposta") << c.nome;
    EXPECT_EQ(r->ok, c.ok) << c.nome << ": " << (r->ok ? r->valor.dump() : r->erro);
    assentar(c.nome);
  }
  // The sign-in ran to its end, and the restart came last.
  {
    std::lock_guard t(COLETOR_PAREANDO().trava);
    EXPECT_FALSE(COLETOR_PAREANDO().filho.has_value());
  }
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->reinicios, 1);
}

// Each action of the status item's menu, clicked as the shell delivers a click (on the main
// loop), with the confirmations it asks for answered yes on the main loop; and a second launch
// handed over.
TEST_F(Esperas, CadaAcaoDoMenuRodaUmaVezSobAGuarda) {
  // An update on offer whose download fails at once (nothing listens there).
  Opcoes o{VANTORA_APP_EXE};
  o.ajudante_atualizacao = VANTORA_ATUALIZADOR_EXE;
  app = std::make_unique<App>(*plataforma, o);
  {
    std::lock_guard t(ATUALIZACAO_PENDENTE().trava);
    atualizador::Atualizacao u;
    u.versao = "0.2.0";
    u.url = "https://127.0.0.1:1/vantora.tar.gz";
    ATUALIZACAO_PENDENTE().atualizacao = u;
  }
  {
    std::lock_guard t(PASTAS_BLOQUEADAS().trava);
    PASTAS_BLOQUEADAS().nomes = {"Mesa"};
  }
  ASSERT_EQ(executar(*app), 0);

  // Every kind of item: two prédios with requests, sessions and an update; one prédio, paused.
  // The collector's port refuses, so a decision goes as far as the connection.
  const auto porta = porta_fechada();
  auto varios = ids_com([&](Estado& e) {
    e.conectado = true;
    e.hookPort = porta;
    e.maquinaId = "0123abcd";
    e.modo = "auto";
    e.predios = {{"0123abcd", "https://c.exemplo", true, "mesa", "Um", {"/a"}, {}, "auto"},
                 {"89abcdef", "https://c.exemplo", true, "mesa", "Dois", {"/b"}, {}, "auto"}};
    e.pedidos = {{"req-1", "s1", "Bash", "ls", "Sessão", std::nullopt}};
    e.pedem = {{"s2", "Outra", "waiting"}};
    e.versaoNova = "0.2.0";
  });
  auto um = ids_com([](Estado& e) {
    e.predios.resize(1);
    e.pausado = true;
  });
  auto trancado = ids_com([](Estado& e) { e.erro = TEXTO_COFRE_TRANCADO; });
  std::set<std::string> ids = varios;
  ids.insert(um.begin(), um.end());
  ids.insert(trancado.begin(), trancado.end());
  {
    std::lock_guard t(PASTAS_BLOQUEADAS().trava);
    PASTAS_BLOQUEADAS().nomes = bloqueadas_antes_;
  }
  // What tratar_item_menu knows, by id or by prefix: each is in some menu.
  for (const char* esperado : {"log",         "painel",        "inicio",       "avisos",
                               "retomar",     "pausa-1h",      "pausa-amanha", "pausa-sempre",
                               "configurar",  "pastas-mac",    "detalhes",     "adicionar-predio",
                               "sair-predio", "atualizar-app", "sair:",        "modo:",
                               "aprovar:",    "negar:",        "s:",           "destrancar-cofre",
                               "sair"}) {
    std::string e = esperado;
    bool achado =
        e.back() == ':'
            ? std::ranges::any_of(ids, [&](const std::string& id) { return id.starts_with(e); })
            : ids.count(e) > 0;
    EXPECT_TRUE(achado) << esperado;
  }
  // Leaving the only prédio leaves none to leave one of: after those. "sair" ends the
  // application: last.
  ids.erase("sair");
  ids.erase("sair-predio");
  std::vector<std::string> ordem(ids.begin(), ids.end());
  ordem.emplace_back("sair-predio");
  ordem.emplace_back("sair");

  for (const auto& id : ordem) {
    plataforma->clicar(id);
    assentar(id);
    std::vector<std::function<void(bool)>> respostas;
    {
      std::lock_guard t(plataforma->trava);
      for (auto& c : plataforma->confirmacoes) respostas.push_back(std::move(c.resposta));
      plataforma->confirmacoes.clear();
    }
    for (auto& r : respostas) {
      LacoPrincipal laco;
      r(true);
    }
    assentar(id + " (confirmado)");
  }
  {
    LacoPrincipal laco;
    plataforma->manipuladores().aberto_de_novo({}, "/");
  }
  assentar("aberto_de_novo");
  std::lock_guard t(plataforma->trava);
  EXPECT_EQ(plataforma->codigo_saida, 0);
}

}  // namespace
}  // namespace vantora
