// Minisign signatures of the releases, checked with libsodium.
#include <sodium.h>

#include <cstring>
#include <mutex>

#include "atualizador/atualizador.hpp"
#include "atualizador/atualizador_interno.hpp"

namespace vantora::atualizador {

using interno::partir;

// ---- signatures -------------------------------------------------------------------------------

namespace {

// Checks a minisign signature over a release with libsodium's Ed25519 verification. The public key
// and the signature each arrive as base64 of a whole minisign text; de_base64 and linhas unwrap
// it, and ler_chave and ler_assinatura take the key id, key and signature bytes from fixed
// offsets. verificar_assinatura sets libsodium up once, requires matching key ids, verifies the
// data (or their hash, for the prehashed form) and then the global signature over the trusted
// comment, returning an error text or nothing.
void iniciar_sodium() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] {
    if (sodium_init() < 0) std::abort();
  });
}

// Base64 with or without padding; line breaks and spaces around the text are ignored.
std::optional<std::string> de_base64(std::string_view b64) {
  // Decoded base64 is never longer than its text, so the input length bounds the output.
  std::string saida(b64.size(), '\0');
  for (int variante : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
    std::size_t n = 0;
    const char* fim = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(saida.data()), saida.size(), b64.data(),
                          b64.size(), " \t\r\n", &n, &fim, variante) == 0 &&
        fim == b64.data() + b64.size()) {
      saida.resize(n);
      return saida;
    }
  }
  return std::nullopt;
}

// Splits on newlines and drops a trailing carriage return; empty lines at the end are removed, so
// a final newline adds no line.
std::vector<std::string> linhas(const std::string& texto) {
  std::vector<std::string> ls;
  for (auto l : partir(texto, '\n')) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ls.emplace_back(l);
  }
  while (!ls.empty() && ls.back().empty()) ls.pop_back();
  return ls;
}

constexpr std::size_t TAM_ID = 8;

struct ChavePublica {
  unsigned char id[TAM_ID];
  unsigned char chave[crypto_sign_PUBLICKEYBYTES];
};

struct Assinatura {
  bool prehash = false;
  unsigned char id[TAM_ID];
  unsigned char assinatura[crypto_sign_BYTES];
  std::string comentario_confiavel;
  unsigned char global[crypto_sign_BYTES];
};

// Two lines: the first is not read; the second must decode to exactly Ed, the key id and the key.
Resultado<ChavePublica> ler_chave(std::string_view b64) {
  using R = Resultado<ChavePublica>;
  auto texto = de_base64(b64);
  if (!texto) return R::erro("the update public key is not valid base64");
  auto ls = linhas(*texto);
  if (ls.size() != 2) return R::erro("the update public key is not a minisign public key");
  auto bruta = de_base64(ls[1]);
  if (!bruta || bruta->size() != 2 + TAM_ID + crypto_sign_PUBLICKEYBYTES ||
      bruta->compare(0, 2, "Ed") != 0) {
    return R::erro("the update public key is not a minisign public key");
  }
  ChavePublica c;
  std::memcpy(c.id, bruta->data() + 2, TAM_ID);
  std::memcpy(c.chave, bruta->data() + 2 + TAM_ID, crypto_sign_PUBLICKEYBYTES);
  return c;
}

// Four lines: an unread comment, the algorithm tag with key id and signature, the trusted comment,
// and the global signature.
Resultado<Assinatura> ler_assinatura(std::string_view b64) {
  using R = Resultado<Assinatura>;
  const char* invalida = "the update signature is not a minisign signature";
  auto texto = de_base64(b64);
  if (!texto) return R::erro("the update signature is not valid base64");
  auto ls = linhas(*texto);
  static constexpr std::string_view PREFIXO = "trusted comment: ";
  if (ls.size() != 4 || ls[2].compare(0, PREFIXO.size(), PREFIXO) != 0) return R::erro(invalida);
  auto bruta = de_base64(ls[1]);
  auto global = de_base64(ls[3]);
  if (!bruta || bruta->size() != 2 + TAM_ID + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return R::erro(invalida);
  }
  Assinatura a;
  auto alg = bruta->substr(0, 2);
  // ED marks a signature over a hash of the data instead of the data itself; any other tag is
  // refused.
  if (alg == "ED") {
    a.prehash = true;
  } else if (alg != "Ed") {
    return R::erro("the update signature uses an unsupported algorithm");
  }
  std::memcpy(a.id, bruta->data() + 2, TAM_ID);
  std::memcpy(a.assinatura, bruta->data() + 2 + TAM_ID, crypto_sign_BYTES);
  a.comentario_confiavel = ls[2].substr(PREFIXO.size());
  std::memcpy(a.global, global->data(), crypto_sign_BYTES);
  return a;
}

}  // namespace

Falha verificar_assinatura(std::span<const unsigned char> dados, std::string_view assinatura_b64,
                           std::string_view chave_publica_b64) {
  iniciar_sodium();
  auto chave = ler_chave(chave_publica_b64);
  if (!chave) return chave.erro();
  auto a = ler_assinatura(assinatura_b64);
  if (!a) return a.erro();
  // Checked before verifying, so a signature from another key gets this message instead of a
  // generic failure.
  if (std::memcmp(chave->id, a->id, TAM_ID) != 0) {
    return "The signature was created with a different key than the one provided";
  }
  const char* falhou = "The signature verification failed";
  int r;
  if (a->prehash) {
    unsigned char resumo[crypto_generichash_BYTES_MAX];
    crypto_generichash(resumo, sizeof resumo, dados.data(), dados.size(), nullptr, 0);
    r = crypto_sign_verify_detached(a->assinatura, resumo, sizeof resumo, chave->chave);
  } else {
    r = crypto_sign_verify_detached(a->assinatura, dados.data(), dados.size(), chave->chave);
  }
  if (r != 0) return falhou;
  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::vector<unsigned char> global(a->assinatura, a->assinatura + crypto_sign_BYTES);
  global.insert(global.end(), a->comentario_confiavel.begin(), a->comentario_confiavel.end());
  if (crypto_sign_verify_detached(a->global, global.data(), global.size(), chave->chave) != 0) {
    return falhou;
  }
  return std::nullopt;
}

}  // namespace vantora::atualizador
