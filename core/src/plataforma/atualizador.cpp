/*
 * Finds, downloads, checks and installs application updates. Atualizador::procurar fetches a JSON
 * manifest over HTTPS from each configured endpoint and parses it with ler_manifesto, which
 * refuses duplicate keys. It offers the update only when its semantic version compares as newer.
 * baixar fetches the archive under a size limit, and verificar checks its minisign-style Ed25519
 * signature with libsodium against the configured key. instalar unpacks the gzip tar beside the
 * application folder with libarchive and exchanges the two folders; it does not check the
 * signature itself. The returned Troca holds the old folder until manter removes it or desfazer
 * swaps it back.
 */
#include "plataforma/atualizador.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "main/processo.hpp"

namespace vantora::plataforma {

namespace fs = std::filesystem;

// Manifest platform keys to look for, most specific first, because ler_manifesto takes the first
// one present. Another build target gets no keys, so only a manifest without "platforms", carrying
// url and signature at top level, can serve it.
std::vector<std::string> chaves_plataforma() {
#if defined(__APPLE__) && defined(__aarch64__)
  return {"darwin-aarch64-app", "darwin-aarch64"};
#elif defined(__linux__) && defined(__x86_64__)
  return {"linux-x86_64-app", "linux-x86_64"};
#elif defined(__linux__) && defined(__aarch64__)
  return {"linux-aarch64-app", "linux-aarch64"};
#else
  return {};
#endif
}

// ---- versions ---------------------------------------------------------------------------------

namespace {

bool so_digitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Characters allowed in a pre-release or build identifier: ASCII letters, digits and hyphen. An
// empty identifier is refused, so "1.0.0-" or "a..b" fail.
bool identificador_valido(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Keeps empty pieces: "a..b" gives "a", "", "b", and "" gives one empty piece, which lets callers
// refuse empty identifiers.
std::vector<std::string_view> partir(std::string_view s, char sep) {
  std::vector<std::string_view> partes;
  std::size_t inicio = 0;
  for (;;) {
    auto p = s.find(sep, inicio);
    if (p == std::string_view::npos) {
      partes.push_back(s.substr(inicio));
      return partes;
    }
    partes.push_back(s.substr(inicio, p - inicio));
    inicio = p + 1;
  }
}

// A core version number has digits only, no leading zero except "0" itself, and no value past
// UINT64_MAX. "18446744073709551616" fails at its last digit.
std::optional<std::uint64_t> numero_versao(std::string_view s) {
  if (!so_digitos(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so v * 10 + d never wraps.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Numeric identifiers compare by value (of any length), below alphanumeric ones, which compare
// in ASCII order.
int comparar_identificador(std::string_view a, std::string_view b) {
  // Numeric identifiers compare by length once leading zeros are stripped, then digit by digit, so
  // "10" beats "9" without parsing. Equal values written with different zeros, possible only in
  // build metadata, fall back to total length.
  bool na = so_digitos(a), nb = so_digitos(b);
  if (na && nb) {
    auto sem_zeros = [](std::string_view s) {
      auto p = s.find_first_not_of('0');
      return p == std::string_view::npos ? std::string_view{} : s.substr(p);
    };
    auto ca = sem_zeros(a), cb = sem_zeros(b);
    if (ca.size() != cb.size()) return ca.size() < cb.size() ? -1 : 1;
    if (int c = ca.compare(cb)) return c < 0 ? -1 : 1;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
  }
  // A numeric identifier sorts below an alphanumeric one: "1" < "alpha".
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares dot-separated identifiers pairwise. When one list is a prefix of the other, the shorter
// sorts first: "alpha" < "alpha.1".
int comparar_lista(std::string_view a, std::string_view b) {
  auto pa = partir(a, '.'), pb = partir(b, '.');
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (int c = comparar_identificador(pa[i], pb[i])) return c;
  }
  if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
  return 0;
}

}  // namespace

// Splits off build metadata at the first '+', then the pre-release at the first '-' of what
// remains, then requires exactly three numbers. "1.2.3-rc-1+abc" gives 1, 2, 3, pre "rc-1" and
// build "abc", since later hyphens stay in the pre-release.
std::optional<VersaoSemantica> ler_versao(std::string_view texto) {
  VersaoSemantica v;
  auto mais = texto.find('+');
  if (mais != std::string_view::npos) {
    auto build = texto.substr(mais + 1);
    for (auto id : partir(build, '.')) {
      if (!identificador_valido(id)) return std::nullopt;
    }
    v.build = std::string(build);
    texto = texto.substr(0, mais);
  }
  auto menos = texto.find('-');
  if (menos != std::string_view::npos) {
    auto pre = texto.substr(menos + 1);
    for (auto id : partir(pre, '.')) {
      if (!identificador_valido(id)) return std::nullopt;
      // Numeric pre-release identifiers may not have leading zeros; build identifiers may.
      if (so_digitos(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    }
    v.pre = std::string(pre);
    texto = texto.substr(0, menos);
  }
  auto numeros = partir(texto, '.');
  if (numeros.size() != 3) return std::nullopt;
  auto a = numero_versao(numeros[0]), b = numero_versao(numeros[1]), c = numero_versao(numeros[2]);
  if (!a || !b || !c) return std::nullopt;
  v.maior = *a;
  v.menor = *b;
  v.correcao = *c;
  return v;
}

// Compares major, minor and patch first. Then a version without a pre-release ranks above one with
// it, then pre-release lists are compared. Then a version without build metadata ranks below one
// with it, and build lists are compared the same way. So 1.0.0-rc.1 < 1.0.0 < 1.0.0+b.
int comparar_versoes(const VersaoSemantica& a, const VersaoSemantica& b) {
  auto tres = [](const VersaoSemantica& v) { return std::tie(v.maior, v.menor, v.correcao); };
  if (tres(a) != tres(b)) return tres(a) < tres(b) ? -1 : 1;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (!a.pre.empty()) {
    if (int c = comparar_lista(a.pre, b.pre)) return c;
  }
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  if (a.build.empty()) return 0;
  return comparar_lista(a.build, b.build);
}

// ---- RFC 3339 ---------------------------------------------------------------------------------

bool data_rfc3339(std::string_view s) {
  // Parses left to right with cursor i, which the two helpers advance only when they succeed.
  std::size_t i = 0;
  // Reads exactly n digits whose value lies in [minimo, maximo].
  auto numero = [&](std::size_t n, int minimo, int maximo) -> std::optional<int> {
    if (i + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v < minimo || v > maximo) return std::nullopt;
    i += n;
    return v;
  };
  auto caractere = [&](std::string_view aceitos) {
    if (i >= s.size() || aceitos.find(s[i]) == std::string_view::npos) return false;
    ++i;
    return true;
  };
  auto ano = numero(4, 0, 9999);
  if (!ano || !caractere("-")) return false;
  auto mes = numero(2, 1, 12);
  if (!mes || !caractere("-")) return false;
  // Day limit per month, with February 29 only in leap years: 2024-02-29 passes, while 2023-02-29
  // and 1900-02-29 fail.
  static constexpr int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool bissexto = (*ano % 4 == 0 && *ano % 100 != 0) || *ano % 400 == 0;
  int ultimo = dias[*mes - 1] + (*mes == 2 && bissexto ? 1 : 0);
  if (!numero(2, 1, ultimo) || !caractere("Tt")) return false;
  auto hora = numero(2, 0, 23);
  if (!hora || !caractere(":")) return false;
  auto minuto = numero(2, 0, 59);
  if (!minuto || !caractere(":")) return false;
  auto segundo = numero(2, 0, 60);
  // A leap second only ends a day (in UTC; an offset moves it, so allow it at any :59:60).
  if (!segundo || (*segundo == 60 && *minuto != 59)) return false;
  // A fraction of a second may have any number of digits, but at least one after the dot.
  if (caractere(".")) {
    std::size_t inicio = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == inicio) return false;
  }
  // Either Z or a ±hh:mm offset must end the text, and nothing may follow it.
  if (caractere("Zz")) return i == s.size();
  if (!caractere("+-") || !numero(2, 0, 23) || !caractere(":") || !numero(2, 0, 59)) return false;
  return i == s.size();
}

// ---- the manifest -----------------------------------------------------------------------------

namespace {

using Json = nlohmann::json;

// Finds the first key that appears twice in the manifest object, in "platforms" or in one of
// its entries (a JSON parser keeps only the last, which would let a manifest say two things).
class Duplicadas {
 public:
  // Parse callback. It keeps a stack of open containers and types each as the top object, the
  // object under "platforms", an entry inside it, or other. Keys are recorded only at typed
  // levels, so repeats deeper down or inside arrays are ignored. Returning true keeps every value
  // in the result.
  bool operator()(int, Json::parse_event_t evento, Json& valor) {
    using E = Json::parse_event_t;
    switch (evento) {
      case E::object_start: {
        Nivel n{};
        if (pilha_.empty()) {
          n.tipo = Tipo::topo;
        } else if (pilha_.back().tipo == Tipo::topo && pilha_.back().ultima == "platforms") {
          n.tipo = Tipo::plataformas;
        } else if (pilha_.back().tipo == Tipo::plataformas) {
          n.tipo = Tipo::entrada;
        }
        pilha_.push_back(std::move(n));
        break;
      }
      case E::array_start:
        pilha_.push_back(Nivel{});
        break;
      case E::object_end:
      case E::array_end:
        if (!pilha_.empty()) pilha_.pop_back();
        break;
      case E::key:
        if (!pilha_.empty() && valor.is_string()) {
          auto& n = pilha_.back();
          n.ultima = valor.get<std::string>();
          // insert fails on a repeat. Only the first repeat found is kept, for the message.
          if (n.tipo != Tipo::outro && !n.chaves.insert(n.ultima).second && !primeira_) {
            primeira_ = n.ultima;
          }
        }
        break;
      case E::value:
        break;
    }
    return true;
  }
  const std::optional<std::string>& primeira() const { return primeira_; }

 private:
  enum class Tipo { outro, topo, plataformas, entrada };
  struct Nivel {
    Tipo tipo = Tipo::outro;
    std::set<std::string> chaves;
    std::string ultima;
  };
  std::vector<Nivel> pilha_;
  std::optional<std::string> primeira_;
};

// Formats the keys as a quoted list: {"a","b"} gives ["a", "b"].
std::string lista_de_chaves(const std::vector<std::string>& chaves) {
  std::string t = "[";
  for (std::size_t i = 0; i < chaves.size(); ++i) {
    if (i) t += ", ";
    t += "\"" + chaves[i] + "\"";
  }
  return t + "]";
}

// A text field: none when absent or null; an error when of another type.
Resultado<std::optional<std::string>> texto_opcional(const Json& objeto, const char* chave) {
  auto it = objeto.find(chave);
  if (it == objeto.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) {
    return Resultado<std::optional<std::string>>::erro(std::string("invalid type for `") + chave +
                                                       "`: expected a string");
  }
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace

// Checks, in order: valid JSON with no duplicate key, an object, a required semantic version, and
// optional notes and pub_date. Then it takes url and signature either from the first listed
// platform key present in "platforms", or from the top level when there is no such object. A
// "platforms" object holding none of the keys is an error, not a fallback to the top level.
Resultado<Atualizacao> ler_manifesto(std::string_view texto,
                                     const std::vector<std::string>& chaves) {
  using R = Resultado<Atualizacao>;
  Duplicadas duplicadas;
  Json m;
  try {
    // std::ref keeps the caller's Duplicadas: the callback is stored by value, so without it the
    // repeats would be recorded in a copy and never seen here.
    m = Json::parse(texto.begin(), texto.end(), std::ref(duplicadas));
  } catch (const Json::parse_error& e) {
    return R::erro("the update manifest is not valid JSON (at byte " + std::to_string(e.byte) +
                   ")");
  }
  // Checked before anything else because the callback has already run over the whole text during
  // parsing.
  if (duplicadas.primeira()) return R::erro("duplicate field `" + *duplicadas.primeira() + "`");
  if (!m.is_object()) return R::erro("the update manifest is not a JSON object");

  Atualizacao u;
  auto versao = texto_opcional(m, "version");
  if (!versao) return R::erro(versao.erro());
  if (!versao.valor()) return R::erro("missing field `version`");
  u.versao = *versao.valor();
  auto lida = ler_versao(u.versao);
  if (!lida) {
    return R::erro("invalid value for `version`: `" + u.versao + "` is not a semantic version");
  }
  u.versao_lida = *lida;

  auto notas = texto_opcional(m, "notes");
  if (!notas) return R::erro(notas.erro());
  u.notas = notas.valor();

  auto it_data = m.find("pub_date");
  if (it_data != m.end() && !it_data->is_null()) {
    if (!it_data->is_string()) {
      return R::erro("invalid value for `pub_date`: expected an RFC 3339 date-time text");
    }
    auto d = it_data->get<std::string>();
    if (!data_rfc3339(d)) {
      return R::erro("invalid value for `pub_date`: `" + d + "` is not an RFC 3339 date-time");
    }
    u.data = d;
  }

  auto it_plat = m.find("platforms");
  if (it_plat != m.end() && !it_plat->is_null()) {
    if (!it_plat->is_object()) return R::erro("invalid type for `platforms`: expected an object");
    // Keys are tried in the caller's order. The first one present wins even when a later one is
    // also there, and a bad url or signature in it ends with an error instead of trying the next
    // key.
    for (const auto& chave : chaves) {
      auto e = it_plat->find(chave);
      if (e == it_plat->end()) continue;
      if (!e->is_object()) {
        return R::erro("invalid type for `" + chave + "`: expected an object");
      }
      auto url = texto_opcional(*e, "url");
      if (!url) return R::erro(url.erro());
      if (!url.valor()) return R::erro("missing field `url`");
      auto assinatura = texto_opcional(*e, "signature");
      if (!assinatura) return R::erro(assinatura.erro());
      if (!assinatura.valor()) return R::erro("missing field `signature`");
      u.url = *url.valor();
      u.assinatura = *assinatura.valor();
      u.plataforma = chave;
      return u;
    }
    return R::erro("None of the fallback platforms `" + lista_de_chaves(chaves) +
                   "` were found in the response `platforms` object");
  }

  // Without "platforms", url and signature must both sit at the top level.
  auto url = texto_opcional(m, "url");
  if (!url) return R::erro(url.erro());
  if (!url.valor()) return R::erro("the `url` field was not set on the updater response");
  auto assinatura = texto_opcional(m, "signature");
  if (!assinatura) return R::erro(assinatura.erro());
  if (!assinatura.valor()) {
    return R::erro("the `signature` field was not set on the updater response");
  }
  u.url = *url.valor();
  u.assinatura = *assinatura.valor();
  return u;
}

// ---- signatures -------------------------------------------------------------------------------

namespace {

// sodium_init runs once per process; if it fails, the process aborts rather than check signatures
// without it.
void iniciar_sodium() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] {
    if (sodium_init() < 0) std::abort();
  });
}

// Base64 with or without padding; line breaks and spaces around the text are ignored.
std::optional<std::string> de_base64(std::string_view b64) {
  // Decoding never yields more bytes than the text has, so b64.size() bytes suffice. Padded
  // decoding is tried first, then unpadded. Each must consume the whole text up to fim, and sodium
  // skips spaces, tabs and line breaks wherever they appear.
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

// Splits on \n, drops a trailing \r from each line and drops empty lines at the end. Empty lines
// in the middle stay and count.
std::vector<std::string> linhas(const std::string& texto) {
  std::vector<std::string> ls;
  for (auto l : partir(texto, '\n')) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    ls.emplace_back(l);
  }
  while (!ls.empty() && ls.back().empty()) ls.pop_back();
  return ls;
}

// Length of the key id carried by both the public key and the signature.
constexpr std::size_t TAM_ID = 8;

// A decoded public key. The second line of its text is base64 of "Ed", the key id and the Ed25519
// public key.
struct ChavePublica {
  unsigned char id[TAM_ID];
  unsigned char chave[crypto_sign_PUBLICKEYBYTES];
};

// A decoded signature text. Line two holds the algorithm, key id and data signature, line three
// the trusted comment, and line four the global signature over the data signature and that
// comment. prehash marks "ED", where the signed message is a hash of the data.
struct Assinatura {
  bool prehash = false;
  unsigned char id[TAM_ID];
  unsigned char assinatura[crypto_sign_BYTES];
  std::string comentario_confiavel;
  unsigned char global[crypto_sign_BYTES];
};

Resultado<ChavePublica> ler_chave(std::string_view b64) {
  using R = Resultado<ChavePublica>;
  // The configured key is base64 of the whole two-line key text, whose second line is base64
  // again, so two decodings are needed.
  auto texto = de_base64(b64);
  if (!texto) return R::erro("the update public key is not valid base64");
  auto ls = linhas(*texto);
  // Exactly two lines: a comment, then the key.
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

Resultado<Assinatura> ler_assinatura(std::string_view b64) {
  using R = Resultado<Assinatura>;
  const char* invalida = "the update signature is not a minisign signature";
  auto texto = de_base64(b64);
  if (!texto) return R::erro("the update signature is not valid base64");
  auto ls = linhas(*texto);
  static constexpr std::string_view PREFIXO = "trusted comment: ";
  // Four lines: untrusted comment, signature, trusted comment and global signature. The third must
  // start with the prefix, which is stripped when stored.
  if (ls.size() != 4 || ls[2].compare(0, PREFIXO.size(), PREFIXO) != 0) return R::erro(invalida);
  auto bruta = de_base64(ls[1]);
  auto global = de_base64(ls[3]);
  if (!bruta || bruta->size() != 2 + TAM_ID + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return R::erro(invalida);
  }
  Assinatura a;
  // Only "Ed" (plain) and "ED" (hashed) are accepted.
  auto alg = bruta->substr(0, 2);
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

// Returns none on success, else a message. The key ids must match before any cryptography runs.
// Then both the data signature and the global signature must verify under the same key.
Falha verificar_assinatura(std::span<const unsigned char> dados, std::string_view assinatura_b64,
                           std::string_view chave_publica_b64) {
  iniciar_sodium();
  auto chave = ler_chave(chave_publica_b64);
  if (!chave) return chave.erro();
  auto a = ler_assinatura(assinatura_b64);
  if (!a) return a.erro();
  if (std::memcmp(chave->id, a->id, TAM_ID) != 0) {
    return "The signature was created with a different key than the one provided";
  }
  const char* falhou = "The signature verification failed";
  int r;
  if (a->prehash) {
    // crypto_generichash is BLAKE2b, here with its 64-byte maximum output, and that digest is what
    // the hashed mode signs.
    unsigned char resumo[crypto_generichash_BYTES_MAX];
    crypto_generichash(resumo, sizeof resumo, dados.data(), dados.size(), nullptr, 0);
    r = crypto_sign_verify_detached(a->assinatura, resumo, sizeof resumo, chave->chave);
  } else {
    r = crypto_sign_verify_detached(a->assinatura, dados.data(), dados.size(), chave->chave);
  }
  if (r != 0) return falhou;
  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::vector<unsigned char> global(a->assinatura, a->assinatura + crypto_sign_BYTES);
  // The global signature covers the data signature's bytes followed by the comment text without
  // its prefix.
  global.insert(global.end(), a->comentario_confiavel.begin(), a->comentario_confiavel.end());
  if (crypto_sign_verify_detached(a->global, global.data(), global.size(), chave->chave) != 0) {
    return falhou;
  }
  return std::nullopt;
}

// ---- HTTPS ------------------------------------------------------------------------------------

std::string texto_status_http(long status) {
  // Gives the status with its reason phrase when listed: 404 gives "404 Not Found", while an
  // unlisted 299 gives just "299".
  static const std::pair<long, const char*> nomes[] = {
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto& [n, nome] : nomes) {
    if (n == status) return std::to_string(status) + " " + nome;
  }
  return std::to_string(status);
}

namespace {

// curl's global setup runs once per process, before any handle or URL parser is made. A failure
// aborts.
void iniciar_curl() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

struct FechaCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct FechaLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct FechaUrl {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The scheme of a URL in lower case, or the URL parser's text.
Resultado<std::string> esquema_de(const std::string& url) {
  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so a non-https address reaches the callers'
  // https check instead of failing as a parse error.
  std::unique_ptr<CURLU, FechaUrl> u(curl_url());
  if (!u) std::abort();
  if (auto r = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME)) {
    return Resultado<std::string>::erro(curl_url_strerror(r));
  }
  char* esquema = nullptr;
  if (auto r = curl_url_get(u.get(), CURLUPART_SCHEME, &esquema, 0)) {
    return Resultado<std::string>::erro(curl_url_strerror(r));
  }
  std::string e(esquema);
  curl_free(esquema);
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

// aceita is the Accept header value and limite caps the body in bytes. ca, when not empty, is the
// CA bundle file given to curl. The two deadlines become the connect and total timeouts, in
// seconds.
struct PedidoHttp {
  std::string url;
  const char* aceita;
  std::size_t limite;
  const char* o_que;  // "response" or "download", for the size text
  const fs::path* ca;
  std::chrono::seconds prazo_conexao;
  std::chrono::seconds prazo_total;
};

struct RespostaHttp {
  long status = 0;
  std::vector<unsigned char> corpo;
};

// The body collected by receber, which never grows past limite. excedeu records that the limit cut
// the transfer.
struct Corpo {
  std::vector<unsigned char> bytes;
  std::size_t limite = 0;
  bool excedeu = false;
};

// curl passes 1 as the size to write callbacks, so n is the byte count. The limit test subtracts
// from the limit, which cannot underflow because the body never exceeds it. Returning a count
// other than n makes curl stop with a write error.
std::size_t receber(char* dados, std::size_t, std::size_t n, void* usuario) {
  auto* c = static_cast<Corpo*>(usuario);
  if (n > c->limite - c->bytes.size()) {
    c->excedeu = true;
    return 0;  // makes the transfer fail
  }
  c->bytes.insert(c->bytes.end(), dados, dados + n);
  return n;
}

// One GET over https; redirects are followed here, each one checked to stay on https.
Resultado<RespostaHttp> obter(const PedidoHttp& p) {
  using R = Resultado<RespostaHttp>;
  // Redirects are followed by hand: curl's own following is off. Each Location target gets the
  // https check on the next turn, with a fresh handle. Five redirects are followed; a sixth is an
  // error.
  iniciar_curl();
  std::string url = p.url;
  for (int saltos = 0;; ++saltos) {
    auto esquema = esquema_de(url);
    if (!esquema) return R::erro(esquema.erro() + ": " + url);
    if (esquema.valor() != "https") {
      return R::erro(saltos == 0 ? "the address does not use https: " + url
                                 : "the request was redirected to an address that is not "
                                   "https: " +
                                       url);
    }
    std::unique_ptr<CURL, FechaCurl> c(curl_easy_init());
    if (!c) std::abort();
    std::unique_ptr<curl_slist, FechaLista> cabecalhos(
        curl_slist_append(nullptr, (std::string("Accept: ") + p.aceita).c_str()));
    if (!cabecalhos) std::abort();
    char erro[CURL_ERROR_SIZE] = {};
    Corpo corpo;
    corpo.limite = p.limite;
    auto* h = c.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // curl itself is also limited to https, for the request and for any redirect.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!p.ca->empty()) curl_easy_setopt(h, CURLOPT_CAINFO, p.ca->c_str());
    // Only HOME and PATH are read from the environment: no proxy variables.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    // With NOSIGNAL, curl's timeouts use no signals, which matters in a process with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT, (std::string("Vantora/") + TEXTO_VERSAO).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(p.prazo_conexao.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(p.prazo_total.count()));
    // A stalled transfer ends after a minute below 1 KiB per second.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // curl refuses a body whose announced size is over the limit before reading it; receber
    // enforces the limit for bodies without an announced size.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(p.limite));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receber);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &corpo);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
    CURLcode r = curl_easy_perform(h);
    // Both ways of passing the limit give the same message. This is tested before the general
    // error so that a cut transfer is not reported as a write failure.
    if (corpo.excedeu || r == CURLE_FILESIZE_EXCEEDED) {
      return R::erro(std::string("the ") + p.o_que + " is larger than the limit of " +
                     std::to_string(p.limite) + " bytes");
    }
    // curl's detailed error buffer when it was filled, else the generic text for the code.
    if (r != CURLE_OK) return R::erro(erro[0] ? erro : curl_easy_strerror(r));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* destino = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &destino);
    // A 3xx without a target is returned as an ordinary response, which the callers then treat as
    // a failed status.
    if (status >= 300 && status < 400 && destino) {
      if (saltos >= 5) return R::erro("too many redirects: " + p.url);
      url = destino;
      continue;
    }
    return RespostaHttp{status, std::move(corpo.bytes)};
  }
}

}  // namespace

// ---- the application folder -------------------------------------------------------------------

namespace {

struct FechaLeitura {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct FechaEscrita {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string texto_archive(archive* a) {
  const char* t = archive_error_string(a);
  return t ? t : "unknown error";
}

// A folder removed when dropped, unless kept.
class PastaTemporaria {
 public:
  explicit PastaTemporaria(fs::path p) : p_(std::move(p)) {}
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  // Errors from remove_all are ignored, so a folder that cannot be removed stays behind.
  ~PastaTemporaria() {
    if (!p_.empty()) {
      std::error_code ec;
      fs::remove_all(p_, ec);
    }
  }
  const fs::path& caminho() const { return p_; }
  // Hands the path over and empties p_, so the destructor leaves the folder in place.
  fs::path soltar() { return std::exchange(p_, {}); }

 private:
  fs::path p_;
};

// Makes a hidden folder next to pasta_app named "." plus the folder name, the suffix, "-" and six
// characters chosen by mkdtemp, with mode 0700. Sharing the parent folder keeps the later renames
// within one directory.
Resultado<fs::path> criar_pasta_ao_lado(const fs::path& pasta_app, const char* sufixo) {
  auto modelo =
      (pasta_app.parent_path() / ("." + pasta_app.filename().string() + sufixo + "-XXXXXX"))
          .string();
  // mkdtemp fills in the XXXXXX inside modelo's own buffer, so modelo then names the folder made.
  if (!::mkdtemp(modelo.data())) {
    return Resultado<fs::path>::erro("could not create a folder beside " + pasta_app.string() +
                                     ": " + texto_erro_sistema(errno));
  }
  return fs::path(modelo);
}

// The components of an archive path, without "" and "."; none when it must be refused.
struct CaminhoPacote {
  std::vector<std::string> partes;
};

// Empty and "." components are dropped, so "./app//bin" gives {"app","bin"}. Any ".." or a leading
// slash refuses the whole archive.
Resultado<CaminhoPacote> ler_caminho(std::string_view nome) {
  using R = Resultado<CaminhoPacote>;
  if (!nome.empty() && nome.front() == '/') {
    return R::erro("the update archive holds an absolute path: " + std::string(nome));
  }
  CaminhoPacote c;
  for (auto p : partir(nome, '/')) {
    if (p.empty() || p == ".") continue;
    if (p == "..")
      return R::erro("the update archive holds a path with `..`: " + std::string(nome));
    c.partes.emplace_back(p);
  }
  return c;
}

// Joins the parts from index desde. With 1 it drops the top folder name: {"app","bin","x"} gives
// "bin/x".
std::string juntar(const std::vector<std::string>& partes, std::size_t desde) {
  std::string t;
  for (std::size_t i = desde; i < partes.size(); ++i) {
    if (!t.empty()) t += "/";
    t += partes[i];
  }
  return t;
}

// Whether a link at `dentro` (components inside the new folder) pointing at `alvo` stays inside.
bool link_fica_dentro(std::vector<std::string> dentro, std::string_view alvo) {
  // Resolves the target by name from the link's own folder; a ".." above the new folder refuses
  // it. For a link at bin/x to "../lib/y", dentro goes {"bin"}, then {}, then {"lib","y"} and
  // stays inside, while "../../y" fails.
  if (alvo.empty() || alvo.front() == '/') return false;
  dentro.pop_back();  // the link's own name
  for (auto p : partir(alvo, '/')) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (dentro.empty()) return false;
      dentro.pop_back();
    } else {
      dentro.emplace_back(p);
    }
  }
  return true;
}

// Folders an install that did not finish (the process ended mid-way) left beside the
// application folder. Only one install runs at a time, so none of them is in use.
void remover_restos(const fs::path& pasta_app) {
  // Removes entries named "." plus the application folder name, then ".nova-" or ".troca-", then
  // exactly six characters, which is the shape criar_pasta_ao_lado makes. Errors while listing or
  // removing are ignored.
  std::error_code ec;
  auto nome = "." + pasta_app.filename().string();
  for (const auto& e : fs::directory_iterator(pasta_app.parent_path(), ec)) {
    auto n = e.path().filename().string();
    for (const char* sufixo : {".nova-", ".troca-"}) {
      auto prefixo = nome + sufixo;
      if (n.size() == prefixo.size() + 6 && n.compare(0, prefixo.size(), prefixo) == 0) {
        std::error_code ec2;
        fs::remove_all(e.path(), ec2);
      }
    }
  }
}

// lstat does not follow links, so a symlink with that name does not count: it must be a regular
// file this process may execute.
Falha executavel_presente(const fs::path& pasta, const char* nome) {
  struct stat st {};
  auto p = pasta / nome;
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(p.c_str(), X_OK) != 0) {
    return std::string("the update archive lacks the executable `") + nome + "`";
  }
  return std::nullopt;
}

#ifdef __linux__
// renameat2 with RENAME_EXCHANGE swaps both names in one step, leaving no moment without an
// application folder. Elsewhere ENOSYS sends permutar to its fallback.
bool troca_atomica(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}
#else
bool troca_atomica(const fs::path&, const fs::path&) {
  errno = ENOSYS;
  return false;
}
#endif

// Exchanges two folders: atomically where the file system allows it, else with three renames
// that are undone on failure.
Falha permutar(const fs::path& a, const fs::path& b) {
  if (troca_atomica(a, b)) return std::nullopt;
  // Only the "not supported here" errors fall back to renames; any other failure is returned as it
  // is.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return texto_erro_sistema(errno);
  // temp is made empty next to b. Then b moves onto temp, a moves to b, and the old b moves from
  // temp to a. A failed step undoes the renames before it, ignoring errors in the undoing.
  auto temp = criar_pasta_ao_lado(b, ".troca");
  if (!temp) return temp.erro();
  // Renaming a folder onto an empty folder replaces it.
  if (::rename(b.c_str(), temp->c_str()) != 0) {
    // Nothing has moved yet, so only the empty folder needs removing.
    int e = errno;
    ::rmdir(temp->c_str());
    return texto_erro_sistema(e);
  }
  if (::rename(a.c_str(), b.c_str()) != 0) {
    int e = errno;
    (void)::rename(temp->c_str(), b.c_str());
    return texto_erro_sistema(e);
  }
  if (::rename(temp->c_str(), a.c_str()) != 0) {
    int e = errno;
    (void)::rename(b.c_str(), a.c_str());
    (void)::rename(temp->c_str(), b.c_str());
    return texto_erro_sistema(e);
  }
  return std::nullopt;
}

}  // namespace

// Unpacks a gzip tar into a new hidden folder beside the resolved application folder and returns
// its path, leaving the application folder untouched. The archive must hold one top folder, whose
// contents become the new folder's. Paths and links must stay inside it, special files are
// refused, and both the entry count and the unpacked bytes are capped by limites. Any failure
// removes the partial folder through PastaTemporaria.
Resultado<fs::path> desempacotar(std::span<const unsigned char> dados, const fs::path& pasta_app,
                                 const LimitesPacote& limites) {
  using R = Resultado<fs::path>;
  std::error_code ec;
  // canonical resolves links, so leftovers are swept and the new folder made beside the real
  // folder.
  auto app = fs::canonical(pasta_app, ec);
  if (ec) return R::erro("the application folder cannot be found: " + pasta_app.string());
  remover_restos(app);
  auto criada = criar_pasta_ao_lado(app, ".nova");
  if (!criada) return R::erro(criada.erro());
  PastaTemporaria nova(criada.valor());

  std::unique_ptr<archive, FechaLeitura> leitura(archive_read_new());
  std::unique_ptr<archive, FechaEscrita> escrita(archive_write_disk_new());
  if (!leitura || !escrita) std::abort();
  archive* a = leitura.get();
  archive* w = escrita.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  // libarchive also refuses to write through a symlink or to a path with "..". PERM applies the
  // mode bits, which are narrowed below first.
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  // Reads from the caller's bytes, which must stay alive for the whole loop. Only the gzip filter
  // and the tar format are enabled.
  if (archive_read_open_memory(a, dados.data(), dados.size()) != ARCHIVE_OK) {
    return R::erro("the update archive cannot be read: " + texto_archive(a));
  }

  std::optional<std::string> topo;
  std::uint64_t bytes = 0, entradas = 0;
  archive_entry* e = nullptr;
  for (;;) {
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    // ARCHIVE_WARN and better are accepted; only errors end the unpack.
    if (r < ARCHIVE_WARN) return R::erro("the update archive cannot be read: " + texto_archive(a));
    // The count includes the top folder's and "./" entries.
    if (++entradas > limites.entradas) {
      return R::erro("the update archive holds more than " + std::to_string(limites.entradas) +
                     " entries");
    }
    const char* nome_c = archive_entry_pathname(e);
    if (!nome_c) return R::erro("the update archive holds an entry without a readable name");
    std::string nome = nome_c;
    auto caminho = ler_caminho(nome);
    if (!caminho) return R::erro(caminho.erro());
    auto& partes = caminho->partes;
    if (partes.empty()) continue;  // the archive's own "./"
    if (!topo) topo = partes[0];
    // The first named entry fixes the top folder, and every later entry must lie under the same
    // one.
    if (partes[0] != *topo) return R::erro("the update archive must hold a single top folder");

    const char* ligacao = archive_entry_hardlink(e);
    auto tipo = archive_entry_filetype(e);
    // The top folder entry itself must be a plain directory and is not written, because the new
    // folder takes its place.
    if (partes.size() == 1) {
      if (ligacao || tipo != AE_IFDIR) {
        return R::erro("the update archive must hold a single top folder");
      }
      continue;  // the new folder stands for it
    }
    // A hard link must name a target below the same top folder. The target is rewritten to the
    // matching path inside the new folder, since the archive names it from its own root.
    if (ligacao) {
      auto alvo = ler_caminho(ligacao);
      if (!alvo) return R::erro(alvo.erro());
      if (alvo->partes.size() < 2 || alvo->partes[0] != *topo) {
        return R::erro("the update archive holds a link that leaves its folder: " + nome);
      }
      archive_entry_set_hardlink(e, (nova.caminho() / juntar(alvo->partes, 1)).c_str());
    } else if (tipo == AE_IFLNK) {
      const char* alvo = archive_entry_symlink(e);
      // A symbolic link's target is checked from the link's place, without the top folder name.
      std::vector<std::string> dentro(partes.begin() + 1, partes.end());
      if (!alvo || !link_fica_dentro(std::move(dentro), alvo)) {
        return R::erro("the update archive holds a link that leaves its folder: " + nome);
      }
    } else if (tipo != AE_IFREG && tipo != AE_IFDIR) {
      return R::erro("the update archive holds a device or other special file: " + nome);
    }
    // The announced size is checked before writing, and the data loop below counts the real bytes
    // against the same budget. Hard links carry no data of their own and are skipped here.
    if (tipo == AE_IFREG && !ligacao) {
      auto tam = archive_entry_size(e);
      // Subtracting from the limit avoids overflow, since bytes never exceeds limites.bytes.
      if (tam < 0 || static_cast<std::uint64_t>(tam) > limites.bytes - bytes) {
        return R::erro("the update is larger than " + std::to_string(limites.bytes) +
                       " bytes once unpacked");
      }
    }
    // Never set-id bits, never writable by others; the owner can always read and write.
    auto perm = archive_entry_perm(e) & 0755;
    // A file mode of 0444 becomes 0644, a folder mode of 0555 becomes 0755, and 04755 is cut to
    // 0755.
    archive_entry_set_perm(e, perm | (tipo == AE_IFDIR ? 0700 : 0600));
    // Writes each entry at its path without the top folder name: "app/bin/x" lands at bin/x inside
    // the new folder.
    archive_entry_set_pathname(e, (nova.caminho() / juntar(partes, 1)).c_str());

    if (archive_write_header(w, e) < ARCHIVE_WARN) {
      return R::erro("the update cannot be unpacked: " + texto_archive(w));
    }
    // Blocks carry offsets so that sparse files are written at the right places.
    for (;;) {
      const void* bloco = nullptr;
      std::size_t tam = 0;
      la_int64_t desloc = 0;
      int rb = archive_read_data_block(a, &bloco, &tam, &desloc);
      if (rb == ARCHIVE_EOF) break;
      if (rb < ARCHIVE_WARN) {
        return R::erro("the update archive cannot be read: " + texto_archive(a));
      }
      // Counts the data actually read, so an entry whose header understates its size still meets
      // the limit.
      if (tam > limites.bytes - bytes) {
        return R::erro("the update is larger than " + std::to_string(limites.bytes) +
                       " bytes once unpacked");
      }
      bytes += tam;
      if (archive_write_data_block(w, bloco, tam, desloc) < ARCHIVE_WARN) {
        return R::erro("the update cannot be unpacked: " + texto_archive(w));
      }
    }
    if (archive_write_finish_entry(w) < ARCHIVE_WARN) {
      return R::erro("the update cannot be unpacked: " + texto_archive(w));
    }
  }
  // Closing applies the modes and times libarchive deferred for folders, so a failure here fails
  // the unpack too.
  if (archive_write_close(w) < ARCHIVE_WARN) {
    return R::erro("the update cannot be unpacked: " + texto_archive(w));
  }
  // The archive held no named entry at all.
  if (!topo) return R::erro("the update archive is empty");
  // Both programs must be present and executable at the top of the new folder before it may
  // replace the old one.
  for (const char* exe : {"vantora", "vantora-collector"}) {
    if (auto f = executavel_presente(nova.caminho(), exe)) return R::erro(*f);
  }
  // The new folder gets the permission bits of the one it replaces.
  struct stat st {};
  // When stat fails, the folder keeps the 0700 that mkdtemp gave it.
  if (::stat(app.c_str(), &st) == 0) ::chmod(nova.caminho().c_str(), st.st_mode & 07777);
  // From here the caller owns the folder.
  return nova.soltar();
}

// Takes ownership of nova, which is removed on any failure. On success the names are exchanged, so
// nova's path holds the previous application and the returned Troca owns it.
Resultado<Troca> trocar_pastas(const fs::path& nova, const fs::path& pasta_app) {
  PastaTemporaria guarda(nova);
  std::error_code ec;
  auto app = fs::canonical(pasta_app, ec);
  if (ec) {
    return Resultado<Troca>::erro("the application folder cannot be found: " + pasta_app.string());
  }
  if (auto f = permutar(nova, app)) {
    return Resultado<Troca>::erro("could not put the new application folder in place: " + *f);
  }
  // `nova` now holds the old folder.
  return Troca(app, guarda.soltar());
}

// Swaps back, then removes the folder that now holds the new version. If the swap back fails, both
// folders stay as they are.
Falha Troca::desfazer() {
  if (auto f = permutar(antiga_, pasta_app_)) {
    return "could not put the old application folder back: " + *f;
  }
  std::error_code ec;
  fs::remove_all(antiga_, ec);
  return std::nullopt;
}

// Keeps the new version by removing the old folder. A removal error is ignored and may leave the
// old folder behind.
void Troca::manter() {
  std::error_code ec;
  fs::remove_all(antiga_, ec);
}

// weakly_canonical resolves links on both sides, so a linked path to the same executable passes.
// The file must then be a regular executable.
Falha verificar_reinicio(const fs::path& executavel, const fs::path& pasta_app) {
  std::error_code ec1, ec2;
  auto esperado = fs::weakly_canonical(pasta_app / "vantora", ec1);
  auto atual = fs::weakly_canonical(executavel, ec2);
  if (ec1 || ec2 || esperado != atual) {
    return "the running executable " + executavel.string() + " is not " +
           (pasta_app / "vantora").string() + ", so a restart would not run the new version";
  }
  struct stat st {};
  if (::stat(esperado.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(esperado.c_str(), X_OK) != 0) {
    return "the new version cannot be started: " + esperado.string() + " is not executable";
  }
  return std::nullopt;
}

// ---- the updater ------------------------------------------------------------------------------

Resultado<Atualizador> Atualizador::criar(ConfigAtualizador config) {
  // Every endpoint must parse and use https before an Atualizador exists. An empty list passes
  // here, and procurar then reports that no endpoint is configured.
  iniciar_curl();
  for (const auto& e : config.endpoints) {
    auto esquema = esquema_de(e);
    if (!esquema) return Resultado<Atualizador>::erro(esquema.erro());
    if (esquema.valor() != "https") {
      return Resultado<Atualizador>::erro(
          "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return Atualizador(std::move(config));
}

Resultado<std::optional<Atualizacao>> Atualizador::procurar() const {
  using R = Resultado<std::optional<Atualizacao>>;
  // Tries the endpoints in order. A transport failure or a non-2xx status moves on to the next and
  // keeps its message as the last error. A 204 means no update, and a manifest that fails to parse
  // ends the search at once.
  std::string ultimo_erro = "no update endpoint is configured";
  for (const auto& endpoint : config_.endpoints) {
    auto resposta = obter({endpoint, "application/json", config_.limite_manifesto, "response",
                           &config_.ca, config_.prazo_conexao, config_.prazo_verificacao});
    if (!resposta) {
      ultimo_erro = resposta.erro();
      continue;
    }
    long status = resposta->status;
    if (status == 204) return std::optional<Atualizacao>{};
    if (status < 200 || status > 299) {
      ultimo_erro = "the update check failed with status: " + texto_status_http(status);
      continue;
    }
    const auto& corpo = resposta->corpo;
    auto u =
        ler_manifesto(std::string_view(reinterpret_cast<const char*>(corpo.data()), corpo.size()),
                      config_.plataformas);
    if (!u) return R::erro(u.erro());
    int ordem = comparar_versoes(u->versao_lida, config_.versao_atual);
    // Normally only a newer version is offered. With aceitar_qualquer_versao, any different
    // version is offered, older ones included. An equal version is never offered.
    bool oferecida = config_.aceitar_qualquer_versao ? ordem != 0 : ordem > 0;
    if (!oferecida) return std::optional<Atualizacao>{};
    return std::optional<Atualizacao>(std::move(u.valor()));
  }
  return R::erro(ultimo_erro);
}

Resultado<std::vector<unsigned char>> Atualizador::baixar(const Atualizacao& u) const {
  using R = Resultado<std::vector<unsigned char>>;
  // The archive address from the manifest goes through the same https-only fetch, with its own
  // size limit and timeout.
  auto resposta = obter({u.url, "application/octet-stream", config_.limite_download, "download",
                         &config_.ca, config_.prazo_conexao, config_.prazo_download});
  if (!resposta) return R::erro(resposta.erro());
  if (resposta->status < 200 || resposta->status > 299) {
    return R::erro("Download request failed with status: " + texto_status_http(resposta->status));
  }
  return std::move(resposta->corpo);
}

// Checks against the configured public key, never against a key named in the manifest.
Falha Atualizador::verificar(std::span<const unsigned char> dados, const Atualizacao& u) const {
  return verificar_assinatura(dados, u.assinatura, config_.chave_publica);
}

// Unpacks, then swaps the folders. A failure in desempacotar leaves the application folder
// unchanged, and the returned Troca lets the caller keep or undo the swap.
Resultado<Troca> Atualizador::instalar(std::span<const unsigned char> dados,
                                       const fs::path& pasta_app) const {
  auto nova = desempacotar(dados, pasta_app, config_.limites_pacote);
  if (!nova) return Resultado<Troca>::erro(nova.erro());
  return trocar_pastas(nova.valor(), pasta_app);
}

}  // namespace vantora::plataforma
