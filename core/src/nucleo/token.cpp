/*
 * Checks whether a text has the machine-token layout: prefix, 8-digit lowercase hex id and secret.
 * It also extracts the id from a token. The two helpers are the character classes allowed in the
 * id and in the secret.
 */
#include "nucleo/token.hpp"

namespace vantora {

namespace {

bool hex_minusculo(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool caractere_secreto(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

// Only the first two underscores split the text. Later underscores belong to the secret, whose
// class allows them, so "vt_0a1b2c3d_" followed by 20 allowed characters passes.
bool token_no_formato(std::string_view texto) {
  std::size_t p1 = texto.find('_');
  if (p1 == std::string_view::npos) return false;
  std::size_t p2 = texto.find('_', p1 + 1);
  if (p2 == std::string_view::npos) return false;
  std::string_view prefixo = texto.substr(0, p1);
  std::string_view id = texto.substr(p1 + 1, p2 - p1 - 1);
  std::string_view segredo = texto.substr(p2 + 1);
  if (prefixo != PREFIXO_TOKEN) return false;
  if (id.size() != 8) return false;
  for (char c : id)
    if (!hex_minusculo(c)) return false;
  if (segredo.size() < 20) return false;
  for (char c : segredo)
    if (!caractere_secreto(c)) return false;
  return true;
}

// The underscores are found again only after the shape check has proved both exist.
std::optional<std::string> predio_do_token(const std::string& token) {
  if (!token_no_formato(token)) return std::nullopt;
  std::size_t p1 = token.find('_');
  return token.substr(p1 + 1, token.find('_', p1 + 1) - p1 - 1);
}

}  // namespace vantora
