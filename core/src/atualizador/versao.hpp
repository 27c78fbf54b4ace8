#pragma once
// A semantic version: the update code reads and orders them, and the core's build configuration
// names the running one with it.
#include <cstdint>
#include <string>

namespace vantora {

struct VersaoSemantica {
  std::uint64_t maior = 0, menor = 0, correcao = 0;
  std::string pre;    // pre-release, empty when none
  std::string build;  // build metadata, empty when none
  std::string texto() const;
};

}  // namespace vantora
