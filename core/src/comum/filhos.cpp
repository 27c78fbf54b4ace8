#include "comum/filhos.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantora {

namespace {

using Relogio = std::chrono::steady_clock;

// Reaps children that have ended until none is left (true) or the deadline passes (false).
// __WALL: children started with an unusual end signal count too.
bool colher_ate(Relogio::time_point prazo) {
  for (;;) {
    pid_t r = ::waitpid(-1, nullptr, WNOHANG | __WALL);
    if (r > 0) continue;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return true;  // ECHILD: no child left
    if (Relogio::now() >= prazo) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

std::vector<FilhoVisto> filhos_do_processo(pid_t pai) {
  std::vector<FilhoVisto> filhos;
  const pid_t eu = pai > 0 ? pai : ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), fim; !ec && it != fim;
       it.increment(ec)) {
    const std::string nome = it->path().filename().string();
    if (nome.empty() || nome.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream arquivo(it->path() / "stat");
    std::string linha;
    if (!std::getline(arquivo, linha)) continue;  // gone meanwhile
    // "pid (name) state ppid ...": the name may hold any byte, ")" included.
    auto abre = linha.find('('), fecha = linha.rfind(')');
    if (abre == std::string::npos || fecha == std::string::npos || fecha < abre) continue;
    std::istringstream resto(linha.substr(fecha + 1));
    char estado = 0;
    long dele = 0;
    if (!(resto >> estado >> dele) || dele != eu) continue;
    filhos.push_back(
        {static_cast<pid_t>(std::stol(nome)), estado, linha.substr(abre + 1, fecha - abre - 1)});
  }
  return filhos;
}

void colher_filhos(std::chrono::milliseconds espera) {
  if (colher_ate(Relogio::now() + espera)) return;
  // Only our own children are listed; the one race left (a thread of ours reaping its child
  // between the listing and the kill, and the pid taken again at once) is not worth a lock.
  for (const auto& f : filhos_do_processo()) {
    if (f.estado != 'Z') ::kill(f.pid, SIGKILL);
  }
  (void)colher_ate(Relogio::now() + espera);
}

void colher_herdados() {
  auto herdados = filhos_do_processo();
  if (herdados.empty()) return;
  try {
    std::thread([herdados = std::move(herdados)] {
      for (const auto& f : herdados) {
        while (::waitpid(f.pid, nullptr, __WALL) < 0 && errno == EINTR) {
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    // Without a thread they stay unreaped, as before: nothing else depends on it.
  }
}

}  // namespace vantora
