/*
 * Returns the home folder from the environment, or an empty path when it is unset or not UTF-8.
 */
#include "nucleo/home.hpp"

#include <cstdlib>

#include "comum/processo.hpp"

namespace vantora {

std::filesystem::path pasta_home() {
  const char* h = std::getenv("HOME");
  if (!h || !utf8_valido(h)) return {};
  return std::filesystem::path(h);
}

}  // namespace vantora
