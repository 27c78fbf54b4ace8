#pragma once
// The settings files in ~/.vantora.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "main/resultado.hpp"

namespace vantora {

struct App;

inline constexpr const char* CENTRAL_PADRAO = "https://central.vantora.com.br";

// The contents of app.json.
struct ConfigApp {
  std::string central;
  std::string hookPort = "4747";
  bool configurado = false;
  bool operator==(const ConfigApp&) const = default;
};

// HOME as text; the empty path when HOME is unset or not valid UTF-8.
std::filesystem::path pasta_home();
std::filesystem::path pasta_vantora();  // home/.vantora
std::filesystem::path arquivo_app();
std::filesystem::path arquivo_avisos_desligados();
std::filesystem::path arquivo_pastas_ignoradas();
std::filesystem::path arquivo_ligacoes();
std::filesystem::path arquivo_pastas();

std::optional<ConfigApp> ler_config_app();
Falha gravar_config_app(const ConfigApp& c);
std::string endereco_central();
std::optional<std::string> normalizar_central(const std::string& texto);
std::vector<std::string> ler_arquivo_pastas();
std::vector<std::string> recarregar_pastas(App& app);
std::vector<std::string> ler_pastas_ignoradas();
bool avisos_ligados();

}  // namespace vantora
