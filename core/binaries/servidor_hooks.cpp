// The stand-in collector's local hook server (decisions on approval requests).
#include "coletor.hpp"

namespace coletor {

int iniciar_servidor_hooks(const Execucao&, int, const std::string&) {
  return -1;
}

}  // namespace coletor
