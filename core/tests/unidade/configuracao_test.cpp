/*
 * Checks the built-in update public key's layout by decoding it twice with libsodium, and pins the
 * application's identity constants.
 */
#include <sodium.h>

#include "ajuda.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/configuracao.hpp"

namespace vantora {
namespace {

// Decodes standard base64 into a buffer as long as the input, then cuts it to the decoded length;
// any decoding error gives an empty string, so size checks fail.
std::string base64_para_bytes(const std::string& b64) {
  std::string out(b64.size(), '\0');
  size_t n = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(),
                        b64.size(), nullptr, &n, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(n);
  return out;
}

TEST(Configuracao, ChavePublicaTemOFormatoDeDuasLinhas) {
  std::string b64 = chave_publica_atualizacao();
  // 152 unpadded characters decode to 114 bytes: two 56-byte lines, each ending in a newline (56 +
  // 1 + 56 + 1 = 114); the second line's 56 characters decode to 42 bytes.
  ASSERT_EQ(b64.size(), 152u);
  EXPECT_NE(b64.back(), '=');
  std::string arquivo = base64_para_bytes(b64);
  ASSERT_EQ(arquivo.size(), 114u);
  auto quebra = arquivo.find('\n');
  ASSERT_EQ(quebra, 56u);
  EXPECT_EQ(arquivo.substr(0, 19), "untrusted comment: ");
  EXPECT_EQ(arquivo.back(), '\n');
  std::string linha = arquivo.substr(57, 56);
  std::string chave = base64_para_bytes(linha);
  ASSERT_EQ(chave.size(), 42u);
  EXPECT_EQ(chave.substr(0, 2), "Ed");
}

TEST(Configuracao, ConstantesDaIdentidade) {
  EXPECT_EQ(VERSAO.texto(), "0.1.29");
  EXPECT_EQ(VERSAO.maior, 0u);
  EXPECT_EQ(VERSAO.menor, 1u);
  EXPECT_EQ(VERSAO.correcao, 29u);
  EXPECT_EQ(std::string(POLITICA_BASE).size(), 58u);
  EXPECT_EQ(std::string(IDENTIFICADOR), "br.com.vantora.desktop");
  EXPECT_EQ(CAPACIDADE().janelas, (std::vector<std::string>{"configurar", "entrar"}));
}

}  // namespace
}  // namespace vantora
