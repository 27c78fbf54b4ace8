#pragma once
// The process's own children as the system sees them, whoever started them: what a restart
// ends and reaps before the new image takes over, and what the new image inherits from the old.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantora {

struct FilhoVisto {
  pid_t pid;
  char estado;       // as the system shows it: 'Z' for one that ended and waits to be reaped
  std::string nome;  // the command name, cut by the system to 15 bytes
};

// The children of a process (0: this one) that run or wait to be reaped (read from /proc on
// Linux).
std::vector<FilhoVisto> filhos_do_processo(pid_t pai = 0);

// Reaps every child of the process: gives them `espera` to end by themselves, then kills those
// still running and waits up to `espera` again. Whoever recorded one of them finds it gone.
void colher_filhos(std::chrono::milliseconds espera);

// At start, before any child of ours is started: every child is one an earlier image of this
// process left behind when it restarted in place. A thread of its own reaps each as it ends.
void colher_herdados();

}  // namespace vantora
