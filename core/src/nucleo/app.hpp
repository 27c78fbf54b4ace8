#pragma once
// The application handle: what every step of the program reaches from any thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "comum/invariante.hpp"
#include "comum/trabalhadores.hpp"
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
  // Answered by the read in flight, and those who came after a write: by the next one.
  std::vector<std::function<void(std::optional<bool>)>> com_a_leitura, depois_da_leitura;
};

// The keychain's failures (other than a missing item) told in the log since it last answered:
// each distinct text once, and the answer that ends them once.
struct FalhasDoCofre {
  std::mutex trava;
  std::set<std::string> contadas;
};

// The requests to unlock the keychain: the one the start makes by itself, and whether one waits
// for the person now (a request meanwhile joins it: one prompt on the screen at a time).
struct PedidoDestrancar {
  std::mutex trava;
  bool feito_na_partida = false;
  bool em_curso = false;
};

// The windows asked for and not built yet, by label: a demand for one already on its way joins
// it (the newest address wins), so a flood of demands costs one window and no thread.
struct JanelasACaminho {
  std::mutex trava;
  std::map<std::string, plataforma::ConfigJanela> pedidas;
};

struct App {
  App(plataforma::Plataforma& p, Opcoes o = {}) : plataforma(p), opcoes(std::move(o)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  plataforma::Plataforma& plataforma;
  Opcoes opcoes;
  Shared shared;
  LembrancaToken lembranca_token;
  FalhasDoCofre falhas_cofre;
  PedidoDestrancar pedido_destrancar;
  JanelasACaminho janelas_a_caminho;
  // The menu's switches read a setting and write its opposite: one at a time, so that two quick
  // clicks, each on a thread of its own, both count.
  std::mutex alternar_trava;
  // A computer's connection is its token in the keychain and its central in app.json: a sign-in
  // by token and one by account that end together store one after the other, so the two never
  // come from different sign-ins.
  std::mutex conexao_trava;

  // The workers of what outside input drives: a few threads each and a bounded queue, never a
  // thread per event. Their threads are the platform's, so that a test's platform joins them.
  Trabalhadores::Iniciar iniciar_thread = [this](std::function<void()> f) {
    return plataforma.iniciar_thread(std::move(f));
  };
  // Page commands whose bodies wait (the collector's runs, the folder picker, the agents' tools),
  // and the reaping of children the main thread ended (a cancelled sign-in's, a restart's).
  Trabalhadores comandos{"comandos", 8, 64, iniciar_thread};
  // The page commands that write the keychain: one at a time, in order.
  Trabalhadores em_ordem{"em ordem", 1, 64, iniciar_thread};
  // The account sign-ins, apart from the keychain's commands: one at a time, in order.
  Trabalhadores entrada{"entrada com a conta", 1, 64, iniciar_thread};
  // The token check's one read in flight (`tem_token_sem_esperar`).
  Trabalhadores leitura_cofre{"leitura do cofre", 1, 4, iniciar_thread};
  // The request to unlock the keychain, which waits for the person as long as its prompt stays.
  Trabalhadores destrancar{"destrancar o cofre", 1, 1, iniciar_thread};
  // The notices handed to the desktop, one at a time.
  Trabalhadores avisos{"avisos", 1, 16, iniciar_thread};
  // The sign-in's readers of the pairing child: the running sign-in's, and the one of a run just
  // replaced or cancelled while it ends (its child is ended first).
  Trabalhadores leitura_entrada{"leitura da entrada com a conta", 2, 2, iniciar_thread};
  AvisosDoColetor avisos_coletor{plataforma,
                                 avisos};  // last: it cancels its timer before the rest goes
};

// A copy of the status snapshot, taken under the status lock.
Estado ler_estado(App& app);

}  // namespace vantora
