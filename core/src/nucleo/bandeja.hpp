#pragma once
// The status refresh and the small texts shared by the tray, the menu and the notices.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

struct App;

// The one road by which a change of the status reaches the user. Never called with the status
// lock held. On the main thread it updates the status item inline; elsewhere it sends the
// event and posts the tray update to the main thread, in order, without waiting. The `estado`
// event goes out only while a window is open, and never for an older copy after a newer one.
void atualizar_bandeja(App& app);

std::string encurtar(std::string_view texto, std::size_t n);
std::string contar(std::uint64_t n, std::string_view singular, std::string_view plural);
std::string juntar_nomes(const std::vector<std::string>& nomes);
std::string formatar_dolares(double x);
std::string nome_do_modo(std::string_view modo);
std::string nada_pedindo();
std::uint64_t agora_ms(App& app);

}  // namespace vantora
