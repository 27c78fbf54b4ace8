// The minisign public-key and signature readers. The input is the text of a .pub or .minisig
// file; it is checked once as a signature against a real key and once as a key against a real
// signature (both base64-encoded, as the configuration and the manifest carry them), and once
// as the base64 text itself.
#include <cstdlib>
#include <string>

#include "atualizador/atualizador.hpp"
#include "base64.hpp"
#include "comum.hpp"

using namespace vantora;

namespace {

// A key pair made by the minisign program for these targets only (its secret key was not kept);
// the signature is made over DADOS.
constexpr std::string_view CHAVE =
    "untrusted comment: minisign public key D05994008F06F2B8\n"
    "RWS48gaPAJRZ0AFzGw/VUY/+KtX+JKsM5Cqv9JEJQay+3TmdFw0PmdXY\n";
constexpr std::string_view ASSINATURA =
    "untrusted comment: signature from minisign secret key\n"
    "RUS48gaPAJRZ0OHeBmKp60ff/v40XEtZ4OZWcIXwZf5PO1k7uOSSwJFZsInM+LT3esbLar7UVs2U/"
    "n+HNbLPfDlA0l89NrSS"
    "QQE=\n"
    "trusted comment: versão de teste\n"
    "El/xTLhVZvMwf9bInumeOE4pS5Ck0uXNHCtMygHeL8hlVawbg5ueC8pATt71ymd27PfVSCSNSN7tDUQJIZupAA==\n";
constexpr std::string_view DADOS = "dados de teste do alvo\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  static const std::string chave_b64 = teste::para_base64(CHAVE),
                           assinatura_b64 = teste::para_base64(ASSINATURA);
  static const std::span<const unsigned char> assinados(
      reinterpret_cast<const unsigned char*>(DADOS.data()), DADOS.size());
  // The real pair must pass, or every other check below means nothing.
  static const bool par_valido =
      !atualizador::verificar_assinatura(assinados, assinatura_b64, chave_b64);
  if (!par_valido) std::abort();

  auto texto = fuzz::como_texto(dados, n);
  const std::string b64 = teste::para_base64(texto);
  (void)atualizador::verificar_assinatura(assinados, b64, chave_b64);
  (void)atualizador::verificar_assinatura(assinados, assinatura_b64, b64);
  (void)atualizador::verificar_assinatura(assinados, texto, texto);
  return 0;
}
