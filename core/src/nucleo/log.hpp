#pragma once
// The application's log file.
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace vantora {

// Serialises whole calls of `registrar` (size check, rotation, open, write, close).
std::mutex& TRAVA_LOG();

// vantora-app.log in the log's folder under $HOME (`plataforma::pasta_log`), rebuilt on every call.
std::filesystem::path arquivo_log();
// Every word with the shape of a machine token becomes its prefix, "_" and four "•".
std::string mascarar_tokens(std::string_view texto);
// Appends one line; every I/O error is ignored.
void registrar(std::string_view texto);

}  // namespace vantora
