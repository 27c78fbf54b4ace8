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
// The same choice between two given folders: `sessao` when it is ours alone, else `propria`.
Resultado<std::filesystem::path> pasta_de_execucao(const std::filesystem::path& sessao,
                                                   const std::filesystem::path& propria);
// Makes the folder with mode 0700 when it is not there; an error when it is not a folder of
// ours alone (a link, another owner, or a mode that lets anyone else in).
Falha criar_pasta_so_nossa(const std::filesystem::path& pasta);

// The instance's name in that folder: one per user and HOME, so that programs with a HOME of
// their own (tests run side by side) do not hand over to each other.
std::string nome_da_instancia(const std::string& home);

// The abstract socket's name of the instance at `base` (without the leading zero byte).
std::string nome_abstrato(const std::filesystem::path& base);

struct ParteInstancia {
  // `base` names the lock file (base + ".lock") and the socket (base + ".sock"). The running
  // instance also listens on an abstract socket named after `base`, which has no file: a cleaner
  // that empties the folder cannot take it away, so a later launch still finds the instance.
  explicit ParteInstancia(std::filesystem::path base);
  ~ParteInstancia();  // stops listening and joins the listening thread
  ParteInstancia(const ParteInstancia&) = delete;
  ParteInstancia& operator=(const ParteInstancia&) = delete;

  // Takes the instance lock. true: this process is the running instance and now listens;
  // each launch handed over to it is given to `ao_receber` on the listening thread. false:
  // another process holds it, or holds the abstract socket (its files were removed).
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
  Descritor escuta_;           // the socket file
  Descritor escuta_abstrata_;  // the abstract socket, when no other user's process holds it
  std::function<void(Lancamento)> ao_receber_;
  std::atomic<bool> parar_{false};  // the listening thread ends: the instance is going away
  std::thread thread_;
};

}  // namespace vantora::plataforma
