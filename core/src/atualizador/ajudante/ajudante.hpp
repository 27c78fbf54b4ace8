#pragma once
// The update helper's jobs. The application starts `vantora-atualizador` for one job of its
// self-update and it ends after it, so that the application itself never loads libcurl or
// libarchive:
//
//   vantora-atualizador buscar URL ARQUIVO LIMITE PRAZO_CONEXAO PRAZO [CA]
//   vantora-atualizador baixar URL ARQUIVO LIMITE PRAZO_CONEXAO PRAZO [CA]
//   vantora-atualizador desempacotar ARQUIVO PASTA_APP LIMITE_BYTES LIMITE_ENTRADAS
//
// "buscar" (the manifest) and "baixar" (the release archive) write the body into ARQUIVO, a file
// the application made, and answer "ok <HTTP status>"; "desempacotar" unpacks ARQUIVO beside
// PASTA_APP and answers "ok <new folder>". A failure answers "erro <text>" and exits with 1.
#include <string>
#include <vector>

namespace vantora::atualizador {

// Runs the job its arguments (without the program's name) ask for and answers it; returns the
// helper's exit code (2 with the usage on standard error when the arguments fit no job).
int rodar_ajudante(const std::vector<std::string>& argumentos);

}  // namespace vantora::atualizador
