#pragma once
// A test's own step that waits on another process (the keyring, a script), taken from the test
// thread, which turns the main loop: it runs on a thread of its own while the loop stands still,
// so the guard of the main loop judges only what the program does there.
#include <future>
#include <utility>

namespace vantora::teste {

template <class F>
auto fora_do_laco(F&& f) {
  return std::async(std::launch::async, std::forward<F>(f)).get();
}

}  // namespace vantora::teste
