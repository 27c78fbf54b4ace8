/*
 * Sets up and runs the program: `executar` wires the platform's handlers to this program's
 * command, menu, setup, run-event and reopen functions, builds the platform from a configuration
 * made on a separate thread, then hands control to the platform's loop. When the platform calls
 * `preparar`, `preparar_app` creates the tray with a "Ligando…" menu, records the tray state under
 * its lock, and starts the update, protected-folder and collector watchers. `ao_evento_app` marks
 * the status as leaving and stops the collector on shutdown, and decides whether a quit request
 * may go ahead.
 */
#include "nucleo/partida.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

#include "comum/laco_principal.hpp"
#include "nucleo/acoes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/atualizacao.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/configuracao.hpp"
#include "nucleo/imagens.hpp"
#include "nucleo/log.hpp"
#include "nucleo/menu.hpp"
#include "nucleo/paginas.hpp"
#include "nucleo/pareamento.hpp"
#include "nucleo/pastas_mac.hpp"
#include "nucleo/supervisor.hpp"
#include "nucleo/telas.hpp"

namespace vantora {

using plataforma::ConfigPlataforma;
using plataforma::EventoExecucao;

namespace {

ConfigPlataforma montar_contexto() {
  return {NOME_PRODUTO, DESCRICAO_PACOTE, icone_janela(), true};
}

// Builds the configuration on a thread of its own with an 8 MiB stack and waits for it.
ConfigPlataforma contexto_em_thread() {
  // The result comes back through this struct, whose address is the thread's argument; the join
  // makes the thread's write visible before `t.c` is returned.
  struct Trabalho {
    ConfigPlataforma c;
  } t;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) invariante_quebrada("pthread_attr_init");
  // 8u * 1024u * 1024u is 8,388,608 bytes. Any failure here ends in `invariante_quebrada`; the
  // configuration is never built on the calling thread instead.
  if (pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u) != 0) {
    invariante_quebrada("pthread_attr_setstacksize");
  }
  pthread_t th;
  // The lambda captures nothing, so it converts to the plain function pointer that
  // `pthread_create` takes.
  auto corpo = [](void* p) -> void* {
    static_cast<Trabalho*>(p)->c = montar_contexto();
    return nullptr;
  };
  if (pthread_create(&th, &attr, corpo, &t) != 0) invariante_quebrada("configuração");
  pthread_attr_destroy(&attr);
  if (pthread_join(th, nullptr) != 0) invariante_quebrada("configuração");
  return t.c;
}

}  // namespace

int executar(App& app) {
  auto& p = app.plataforma;
  // A wait found on the main loop is reported in the log, once per function.
  guarda_registra(registrar);
  plataforma::Manipuladores m;
  m.comando = [&app](const std::string& nome, const nlohmann::json& args, const std::string& janela,
                     plataforma::Responder r) {
    return tratar_comando(app, nome, args, janela, std::move(r));
  };
  m.clique_menu = [&app](const std::string& id) { ao_clicar_menu(app, id); };
  m.preparar = [&app] { return preparar_app(app); };
  m.evento = [&app](const EventoExecucao& e) { return ao_evento_app(app, e); };
  m.aberto_de_novo = [&app](const std::vector<std::string>& a, const std::string& d) {
    ao_abrir_de_novo(app, a, d);
  };

  // `construir` answers an error text on failure; `std::_Exit(1)` then ends the process at once,
  // without running atexit handlers or static destructors.
  if (auto erro = p.construir(contexto_em_thread())) {
    std::fprintf(stderr, "não consegui abrir o app: %s\n", erro->c_str());
    std::_Exit(1);
  }
  return p.rodar(std::move(m));
}

Falha preparar_app(App& app) {
  auto& p = app.plataforma;
  // A default `Estado` with the "Ligando…" text.
  auto menu = montar_menu(app, Estado{}, "Ligando…");
  if (auto e = p.criar_bandeja("vantora", imagem_ociosa(), true, menu)) return e;
  {
    std::lock_guard t(app.shared.bandeja_trava);
    app.shared.bandeja = Bandeja{"vantora", "", "", 0};
  }
  // The first thread that fails to start ends setup with its error, and the later steps are
  // skipped.
  if (auto e = p.iniciar_thread([&app] { vigiar_atualizacoes(app); })) return e;
  if (auto e = p.iniciar_thread([&app] { vigiar_pastas_mac(app); })) return e;
  atualizar_bandeja(app);
  return p.iniciar_thread([&app] { vigiar_coletor(app); });
}

bool ao_evento_app(App& app, const EventoExecucao& evento) {
  switch (evento.tipo) {
    // `saindo` is set under the status lock before the collector is stopped; returning false lets
    // the exit go on.
    case EventoExecucao::Tipo::encerrando: {
      std::lock_guard t(app.shared.situacao_trava);
      app.shared.situacao.saindo = true;
    }
      parar_coletor(app);
      return false;
    case EventoExecucao::Tipo::pode_sair:
      // Without a code the last window closed: stay in the menu bar.
      return !evento.codigo.has_value();
  }
  return false;
}

void ao_abrir_de_novo(App& app, const std::vector<std::string>&, const std::string&) {
  // Connected: the configure window at "passos"; otherwise the sign-in window.
  if (ler_estado(app).conectado) {
    mostrar_configurar(app, "passos");
  } else {
    abrir_janela(app, "entrar", "index.html", 560);
  }
}

}  // namespace vantora
