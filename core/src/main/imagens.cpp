/*
 * All three image accessors return an empty byte span.
 */
#include "main/imagens.hpp"

namespace vantora {

std::span<const unsigned char> imagem_ociosa() {
  return {};
}
std::span<const unsigned char> imagem_ativa() {
  return {};
}
std::span<const unsigned char> icone_janela() {
  return {};
}

}  // namespace vantora
