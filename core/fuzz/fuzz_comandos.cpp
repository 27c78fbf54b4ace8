// A page's message as the shell receives it ({"tipo":"comando","nome":…,"argumentos":…}), read
// as the shell reads it and handed to the command dispatcher; the answer is written back as the
// shell writes it to the page.
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "comum.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/paginas.hpp"

using namespace vantora;

namespace {

// Waits for the answer of one command while serving the main thread.
struct Espera {
  std::mutex trava;
  std::optional<plataforma::Resposta> resposta;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  static const fuzz::HomeDoAlvo home;
  auto mensagem = ler_mensagem_pagina(fuzz::como_texto(dados, n));
  if (!mensagem || mensagem->fechar) return 0;

  home.limpar();
  fuzz::AppDoAlvo alvo(home);
  auto espera = std::make_shared<Espera>();
  if (!tratar_comando(alvo.app, mensagem->nome, mensagem->argumentos, "configurar",
                      [espera](plataforma::Resposta r) {
                        std::lock_guard t(espera->trava);
                        espera->resposta = std::move(r);
                      })) {
    return 0;
  }
  // Every command answers, with a value or an error text.
  if (!alvo.plataforma.esperar_ate([&] {
        std::lock_guard t(espera->trava);
        return espera->resposta.has_value();
      })) {
    std::abort();
  }
  std::lock_guard t(espera->trava);
  (void)texto_da_resposta(*espera->resposta);
  return 0;
}
