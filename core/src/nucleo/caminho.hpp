#pragma once
// The PATH given to every collector child.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantora {

std::string montar_path(const std::filesystem::path& home);
std::vector<std::uint32_t> chave_de_versao(const std::filesystem::path& p);

}  // namespace vantora
