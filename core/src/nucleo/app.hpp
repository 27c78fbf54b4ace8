#pragma once
// The application handle: what every step of the program reaches from any thread.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "comum/invariante.hpp"
#include "nucleo/avisos.hpp"
#include "nucleo/estado.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora {

// Values the process normally finds by itself; tests give their own through the constructor.
struct Opcoes {
  // The running executable (for the collector beside it); empty: /proc/self/exe.
  std::filesystem::path executavel;
  // The application folder that an update replaces as a whole; empty: the executable's folder.
  std::filesystem::path pasta_app{};
  // The self-update's trust: a CA bundle for its TLS (empty: the system's) and the public key
  // (base64 of a minisign .pub file; empty: the compiled-in one).
  std::filesystem::path ca_atualizacao{};
  std::string chave_atualizacao{};
  // The update helper that runs the transfers and the unpacking; empty: the one beside the
  // running executable.
  std::filesystem::path ajudante_atualizacao{};
};

// The keychain's answer to "is there a default token?", as `tem_token` last read it, and the
// one read of it in flight with those who wait for it.
struct LembrancaToken {
  std::mutex trava;
  std::uint64_t geracao = 0;  // moved on by every write or clear of the default entry
  std::optional<std::uint64_t> geracao_lida;
  plataforma::Instante quando{};
  bool tem = false;
  bool lendo = false;
  std::uint64_t geracao_em_leitura = 0;
  std::vector<std::function<void(bool)>> com_a_leitura;      // answered by the read in flight
  std::vector<std::function<void(bool)>> depois_da_leitura;  // came after a write: the next one
};

// Page commands that wait on other processes (the keychain) and once ran on the main thread:
// they run off it, still one at a time and in the order they came.
struct FilaComandos {
  std::mutex trava;
  // Each runs one command and gives back the sending of its answer, which runs once the queue
  // is let go: the caller may go away as soon as its answer has come.
  std::deque<std::function<std::function<void()>()>> trabalhos;
  bool rodando = false;
};

struct App {
  App(plataforma::Plataforma& p, Opcoes o = {}) : plataforma(p), opcoes(std::move(o)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  plataforma::Plataforma& plataforma;
  Opcoes opcoes;
  Shared shared;
  LembrancaToken lembranca_token;
  FilaComandos fila_comandos;
  AvisosDoColetor avisos_coletor{plataforma};  // last: it cancels its timer before the rest goes
};

// A copy of the status snapshot, taken under the status lock.
Estado ler_estado(App& app);

}  // namespace vantora
