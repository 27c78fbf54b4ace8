#pragma once
// What the core and the desktop platforms do when an invariant breaks.
#include <cstdio>
#include <cstdlib>

namespace vantora {

// Ends the process at once, without unwinding: a broken invariant has no recovery path.
[[noreturn]] inline void invariante_quebrada(const char* o_que) {
  std::fprintf(stderr, "vantora: %s\n", o_que);
  std::abort();
}

}  // namespace vantora
