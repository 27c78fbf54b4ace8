// The stand-in collector's one-shot sub-commands.
#include <iostream>
#include <iterator>

#include "coletor.hpp"

namespace coletor {

int subcomando(const Execucao& e) {
  std::string entrada(std::istreambuf_iterator<char>(std::cin), {});
  registrar_execucao(e, entrada);
  std::cerr << "subcomando desconhecido: " << e.args[0] << "\n";
  return 1;
}

}  // namespace coletor
