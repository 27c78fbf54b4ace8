#pragma once
// Base64 (standard alphabet, padded) of some bytes, as the configuration and the manifest carry
// minisign files; for the tests and the fuzz targets.
#include <sodium.h>

#include <string>
#include <string_view>

namespace vantora::teste {

inline std::string para_base64(std::string_view bytes) {
  std::string saida(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(saida.data(), saida.size(),
                    reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  saida.resize(saida.size() - 1);  // the final NUL
  return saida;
}

}  // namespace vantora::teste
