// Every test program ends at once when a main loop of it would wait on another process: the
// test that reached such a path fails, named by the function that would have waited.
#include "comum/laco_principal.hpp"

namespace {

const bool estrita = [] {
  vantora::guarda_aborta(true);
  return true;
}();

}  // namespace
