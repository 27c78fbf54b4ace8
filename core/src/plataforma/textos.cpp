/*
 * Builds the user-facing Portuguese error texts for an unknown command and for an invalid command
 * argument by plain concatenation.
 */
#include "plataforma/plataforma.hpp"

namespace vantora::plataforma {

std::string texto_comando_desconhecido(const std::string& nome) {
  return "Comando " + nome + " não encontrado";
}

std::string texto_argumento_invalido(const std::string& comando, const std::string& chave,
                                     const std::string& motivo) {
  // The key and command go in backticks and the reason follows the colon unchanged, so an empty
  // reason leaves a trailing ": ".
  return "argumento inválido `" + chave + "` do comando `" + comando + "`: " + motivo;
}

}  // namespace vantora::plataforma
