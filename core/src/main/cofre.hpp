#pragma once
// Machine tokens in the keychain.
#include <optional>
#include <string>

#include "main/resultado.hpp"

namespace vantora {

struct App;

inline constexpr const char* PREFIXO_TOKEN = "vt";
inline constexpr const char* SERVICO_COFRE = "br.com.vantora.desktop";

bool token_no_formato(std::string_view texto);
std::string conta_cofre();                              // the home path as text
std::string conta_cofre_predio(const std::string& id);  // home + "#" + id
Falha entrada_cofre(App& app);
Falha entrada_cofre_predio(App& app, const std::string& id);
std::optional<std::string> ler_token(App& app);
Falha guardar_token(App& app, const std::string& token);
std::optional<std::string> token_do_predio(App& app, const std::string& id);

}  // namespace vantora
