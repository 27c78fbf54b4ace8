#pragma once
// The small texts shared by the tray, the menu and the notices: cut and counted texts, dollars,
// the collector's modes, the plan's usage and the hour of day. They call nothing of the tray or
// the menu, so a refresh reads top-down: tray, then menu, then texts.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantora {

struct App;

// The status while the keychain is locked. The menu reads it as that state and offers, under
// it, to unlock the keychain.
inline constexpr const char* TEXTO_COFRE_TRANCADO = "O cofre de senhas do sistema está trancado.";

std::string encurtar(std::string_view texto, std::size_t n);
std::string contar(std::uint64_t n, std::string_view singular, std::string_view plural);
std::string juntar_nomes(const std::vector<std::string>& nomes);
std::string formatar_dolares(double x);
std::string nome_do_modo(std::string_view modo);
std::string nada_pedindo();
std::uint64_t agora_ms(App& app);
std::optional<std::string> texto_uso(App& app, const nlohmann::json& uso);
std::optional<std::string> texto_janela_uso(App& app, const nlohmann::json& uso, const char* chave,
                                            const char* nome);
std::string hora_local(App& app, std::int64_t t_ms);

}  // namespace vantora
