// Entry point of the windows process, started by the application for its first window: it
// wires the core's embedded pages into the WebKit host and runs until the application closes
// the channel.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "comum/laco_principal.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/imagens.hpp"
#include "nucleo/paginas.hpp"
#include "plataforma/canal/canal_janelas.hpp"
#include "plataforma/janelas/hospedeiro_janelas.hpp"
#ifdef VANTORA_CONSULTAS_DE_TESTE
// The tests' own build of this program also serves the queries that look into its windows.
#include "janelas/consultas_de_teste.hpp"
#endif

namespace {

vantora::plataforma::ProvedorPaginas provedor() {
  using namespace vantora;
  plataforma::ProvedorPaginas p;
  p.esquema = ESQUEMA_APP;
  p.origem = ORIGEM_APP;
  p.canal = CANAL_PAGINA;
  p.script_interface = script_interface();
  p.corpo_entrega_evento = CORPO_ENTREGA_EVENTO;
  p.icone = icone_janela();
  p.chave_do_endereco = chave_do_endereco;
  p.endereco_do_app = endereco_do_app;
  p.ler = ler_pagina;
  p.tipo_de_midia = tipo_de_midia;
  p.html = pagina_html;
  p.politica = politica_paginas;
  p.com_interface = janela_com_interface;
  p.ler_mensagem = ler_mensagem_pagina;
  p.texto_da_resposta = texto_da_resposta;
  p.espera_pessoa = espera_pessoa;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  using vantora::plataforma::FD_CANAL_JANELAS;
  using vantora::plataforma::VERSAO_CANAL_JANELAS;
  // First of all: the channel reaches no process started from here (WebKit's, page script's
  // among them), so that it ends with this process and no one else can speak on it.
  if (int marcas = ::fcntl(FD_CANAL_JANELAS, F_GETFD); marcas >= 0) {
    ::fcntl(FD_CANAL_JANELAS, F_SETFD, marcas | FD_CLOEXEC);
  }
  // Only the application starts this program, with the version of its messages.
  if (argc != 3 || std::string(argv[1]) != "--canal" ||
      std::string(argv[2]) != std::to_string(VERSAO_CANAL_JANELAS)) {
    std::fprintf(stderr, "vantora-janelas: só o Vantora inicia este programa\n");
    return 2;
  }
  struct stat st {};
  if (::fstat(FD_CANAL_JANELAS, &st) != 0 || !S_ISSOCK(st.st_mode)) {
    std::fprintf(stderr, "vantora-janelas: sem canal com o Vantora\n");
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  vantora::plataforma::ConsultasExtras extras;
#ifdef VANTORA_CONSULTAS_DE_TESTE
  extras = vantora::teste::consultas_de_teste();
#endif
  // This thread turns the windows' main loop: it never waits on another process.
  vantora::LacoPrincipal laco;
  int codigo = vantora::plataforma::rodar_hospedeiro_janelas(FD_CANAL_JANELAS, provedor(),
                                                             std::move(extras));
  std::fflush(nullptr);
  std::_Exit(codigo);
}
