#pragma once
// Images compiled into the core: the two 44 x 44 status-item images and the window icon.
#include <span>

namespace vantora {

std::span<const unsigned char> imagem_ociosa();
std::span<const unsigned char> imagem_ativa();
std::span<const unsigned char> icone_janela();  // 32 x 32 RGBA, 4,096 bytes

}  // namespace vantora
