/*
 * Returns PATH from the environment, else /usr/bin:/bin, whatever path is passed; the version key
 * comes back empty.
 */
#include "main/caminho.hpp"

#include <cstdlib>

namespace vantora {

std::string montar_path(const std::filesystem::path&) {
  const char* p = std::getenv("PATH");
  return p ? p : "/usr/bin:/bin";
}

std::vector<std::uint32_t> chave_de_versao(const std::filesystem::path&) {
  return {};
}

}  // namespace vantora
