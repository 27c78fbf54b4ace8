#pragma once
// The stand-in collector: speaks the contract the application relies on.
//
// Scenario: $HOME/coletor-cenario.json (optional; without it the collector is healthy).
// Record:   only when a test asks, in $HOME/coletor-teste.json:
//             {"registro":"NAME","eventos":"NAME","entrada":bool}
//           "registro" names the file under HOME that gets one JSON object per run with what it
//           was given, {"args":[...],"env":{...},"cwd":"...","stdin":"..."} ("stdin" only with
//           "entrada": it holds the token; otherwise "stdin_bytes"); "eventos" names the file
//           of what the hook server heard. Both are created private (0600). Without that file
//           nothing is written under HOME: this binary ships in the application folder.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace coletor {

using Json = nlohmann::json;

struct Execucao {
  std::vector<std::string> args;  // without the program name
  Json cenario;                   // the scenario object, or null
  std::string home;
  std::string registro, eventos;  // full paths of the record files; empty: do not record
  bool registrar_entrada = false;
};

// The scenario file's section for a mode ("supervisionado", "aprovacao", ...), or null.
Json secao(const Execucao& e, const char* nome);
// Appends one record line for this run (what it received), when a test asked for a record.
void registrar_execucao(const Execucao& e, const std::string& entrada);
// Appends one JSON line to the events file, when a test asked for one (decisions heard, ...).
void registrar_evento(const Execucao& e, const Json& evento);
// Sleeps for milliseconds.
void esperar_ms(long ms);

// Modes. Each returns the process's exit code.
int supervisionado(const Execucao& e);
int subcomando(const Execucao& e);  // aprovacao, sair, diagnostico, hooks, pastas, parear
// The agent tools and folder sub-commands (ferramentas_coletor.cpp).
int diagnostico(const Execucao& e);
int hooks(const Execucao& e);
int pastas(const Execucao& e);
// The hooks this stand-in installed, as a status line's "hooks" reports them.
Json relatorio_hooks(const Execucao& e);
int parear(const Execucao& e);  // the account sign-in: JSON lines until the token
// Leaves a process behind that holds standard output and standard error, as the scenario key
// "sobra" asks (see the supervised run's scenario in coletor.cpp).
void deixar_sobra(const Execucao& e, const Json& pedida);

// The local hook server of the supervised collector: listens on 127.0.0.1 at `porta` (0 picks
// one) in a thread of its own and returns the port it got, or -1.
int iniciar_servidor_hooks(const Execucao& e, int porta, const std::string& chave);

}  // namespace coletor
