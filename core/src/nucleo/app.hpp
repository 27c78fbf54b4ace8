#pragma once
// The application handle: what every step of the program reaches from any thread.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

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

// The keychain's answer to "is there a default token?", as `tem_token` last read it.
struct LembrancaToken {
  std::mutex trava;
  std::uint64_t geracao = 0;  // moved on by every write or clear of the default entry
  std::optional<std::uint64_t> geracao_lida;
  plataforma::Instante quando{};
  bool tem = false;
};

struct App {
  App(plataforma::Plataforma& p, Opcoes o = {}) : plataforma(p), opcoes(std::move(o)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  plataforma::Plataforma& plataforma;
  Opcoes opcoes;
  Shared shared;
  LembrancaToken lembranca_token;
  AvisosDoColetor avisos_coletor{plataforma};  // last: it cancels its timer before the rest goes
};

// A copy of the status snapshot, taken under the status lock.
Estado ler_estado(App& app);

}  // namespace vantora
