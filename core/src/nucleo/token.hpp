#pragma once
// The shape of a machine token. Below the keychain and the log, which both need it (the log
// masks every token-shaped word).
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

inline constexpr const char* PREFIXO_TOKEN = "vt";

// "vt_", 8 of [0-9a-f], "_", at least 20 of [A-Za-z0-9_-]; byte for byte, nothing trimmed.
bool token_no_formato(std::string_view texto);
// The prédio id a token embeds; none for a text that is not a token.
std::optional<std::string> predio_do_token(const std::string& token);

}  // namespace vantora
