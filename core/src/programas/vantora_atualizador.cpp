// Entry point of the update helper `vantora-atualizador`: the application starts it for one job
// of its self-update (see atualizador/ajudante/ajudante.hpp), so that the application itself
// never loads libcurl or libarchive.
#include <string>
#include <vector>

#include "atualizador/ajudante/ajudante.hpp"

int main(int argc, char** argv) {
  return vantora::atualizador::rodar_ajudante(std::vector<std::string>(argv + 1, argv + argc));
}
