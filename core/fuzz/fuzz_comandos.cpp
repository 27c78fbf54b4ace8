// The page commands' arguments, as the shell hands them to the dispatcher: the input's first
// line names the command, the rest is the arguments' JSON text (the shell refuses text that is
// not JSON before any command sees it).
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "comum.hpp"
#include "main/comandos.hpp"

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
  auto texto = fuzz::como_texto(dados, n);
  auto quebra = texto.find('\n');
  if (quebra == std::string_view::npos) return 0;
  const std::string nome(texto.substr(0, quebra));
  // The shell's own parse refuses deep nesting before a command sees the arguments.
  auto argumentos = nlohmann::json::parse(
      texto.substr(quebra + 1),
      [](int profundidade, nlohmann::json::parse_event_t, nlohmann::json&) {
        return profundidade <= 64;
      },
      false);
  if (argumentos.is_discarded()) return 0;

  home.limpar();
  fuzz::AppDoAlvo alvo(home);
  auto espera = std::make_shared<Espera>();
  if (!tratar_comando(alvo.app, nome, argumentos, "configurar", [espera](plataforma::Resposta r) {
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
  return 0;
}
