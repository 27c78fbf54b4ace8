#pragma once
// The single running instance (a Unix socket of the user's own). No toolkit header: the desktop
// tests drive it directly.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "comum/descritor.hpp"
#include "comum/resultado.hpp"

namespace vantora::plataforma {

// What a second launch hands over to the running instance.
struct Lancamento {
  std::vector<std::string> argumentos;
  std::string pasta;  // the second launch's working folder
  bool operator==(const Lancamento&) const = default;
};

// A folder for this user's runtime files (the instance socket, the status item's images):
// /run/user/<uid> when it is there and the user's alone, else /tmp/vantora-<uid>, created with
// mode 0700 and refused when it is a link or not ours alone.
Resultado<std::filesystem::path> pasta_de_execucao();

// The instance's name in that folder: one per user and HOME, so that programs with a HOME of
// their own (tests run side by side) do not hand over to each other.
std::string nome_da_instancia(const std::string& home);

struct ParteInstancia {
  // `base` names the lock file (base + ".lock") and the socket (base + ".sock").
  explicit ParteInstancia(std::filesystem::path base);
  ~ParteInstancia();  // stops listening and joins the listening thread
  ParteInstancia(const ParteInstancia&) = delete;
  ParteInstancia& operator=(const ParteInstancia&) = delete;

  // Takes the instance lock. true: this process is the running instance and now listens;
  // each launch handed over to it is given to `ao_receber` on the listening thread. false:
  // another process holds it.
  Resultado<bool> tomar(std::function<void(Lancamento)> ao_receber);
  // Hands a launch over to the running instance and waits for its receipt (a few seconds at
  // most, retrying while the running instance has the lock but does not listen yet). When it
  // fails because nobody listened, `ninguem_escuta` is set: the holder of the lock may be
  // ending, and taking the lock may now succeed.
  Falha entregar(const Lancamento& e, bool* ninguem_escuta = nullptr);
  // Removes the socket file; only the running instance calls it, at its end.
  void remover_socket();

 private:
  void escutar();

  std::filesystem::path base_;
  Descritor trava_;
  Descritor escuta_;
  std::function<void(Lancamento)> ao_receber_;
  std::atomic<bool> parar_{false};  // the listening thread ends: the instance is going away
  std::thread thread_;
};

}  // namespace vantora::plataforma
