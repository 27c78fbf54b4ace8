// Releases of the application: versions, the manifest and the updater that ties the steps together.
#include "atualizador/atualizador.hpp"
#include "atualizador/atualizador_interno.hpp"

#include <cctype>
#include <set>
#include <tuple>
#include <utility>

#include <nlohmann/json.hpp>

#include "comum/json_externo.hpp"
#include "comum/laco_principal.hpp"
#include "comum/processo.hpp"

namespace vantora {

// Holds the release logic of the application: parsing and ordering semantic versions, checking RFC
// 3339 dates, reading the update manifest, and the Atualizador that uses them. Atualizador::criar
// rejects endpoints that are not https and finds the helper program; procurar asks each endpoint
// in turn through the helper and returns an Atualizacao only when its version should be offered.
// baixar fetches the package, verificar checks its minisign signature and wraps the bytes in a
// PacoteVerificado, and instalar hands that to the helper to unpack before swapping folders.
// Network work runs in the helper process; parsing and signature checks run here.
std::string VersaoSemantica::texto() const {
  std::string t =
      std::to_string(maior) + "." + std::to_string(menor) + "." + std::to_string(correcao);
  if (!pre.empty()) t += "-" + pre;
  if (!build.empty()) t += "+" + build;
  return t;
}

}  // namespace vantora

namespace vantora::atualizador {

namespace fs = std::filesystem;

// Keys tried in the manifest's platforms object, most specific first; ler_manifesto takes the
// first one present. Other platforms get an empty list, so a manifest with a platforms object
// fails for them.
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

// True only for a non-empty run of ASCII digits.
bool so_digitos(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Characters of a semantic version identifier: ASCII letters, digits and hyphen; empty is refused.
bool identificador_valido(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// Always yields at least one part: an empty text gives one empty part, and adjacent separators
// give empty parts, so a..b gives a, an empty part and b, which the identifier checks then refuse.
std::vector<std::string_view> interno::partir(std::string_view s, char sep) {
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

namespace {

using interno::partir;

// Refuses leading zeros except a lone 0, and values past 64 bits: the check stops before v * 10 +
// d would pass UINT64_MAX.
std::optional<std::uint64_t> numero_versao(std::string_view s) {
  if (!so_digitos(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    auto d = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Numeric identifiers compare by value (of any length), below alphanumeric ones, which compare
// in ASCII order.
int comparar_identificador(std::string_view a, std::string_view b) {
  // Numeric pairs compare without leading zeros: a longer digit run is larger (9 < 10), equal
  // lengths compare as text, and only on equal values does the form with fewer zeros sort first,
  // so 1 < 01 and the two still differ.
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
  // In a mixed pair the numeric identifier is lower.
  if (na != nb) return na ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Fields compare in order; when one list is a prefix of the other the shorter is lower, so alpha <
// alpha.1.
int comparar_lista(std::string_view a, std::string_view b) {
  auto pa = partir(a, '.'), pb = partir(b, '.');
  for (std::size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    if (int c = comparar_identificador(pa[i], pb[i])) return c;
  }
  if (pa.size() != pb.size()) return pa.size() < pb.size() ? -1 : 1;
  return 0;
}

}  // namespace

// The build is cut at the first plus before the pre-release is sought, since a build may contain
// hyphens; the pre-release then starts at the first hyphen. 1.2.3-rc-1+b.5 gives build b.5,
// pre-release rc-1 and numbers 1, 2, 3.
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
      // Numeric pre-release identifiers may not carry leading zeros; build identifiers may.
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

int comparar_versoes(const VersaoSemantica& a, const VersaoSemantica& b) {
  auto tres = [](const VersaoSemantica& v) { return std::tie(v.maior, v.menor, v.correcao); };
  if (tres(a) != tres(b)) return tres(a) < tres(b) ? -1 : 1;
  // A release sorts above any pre-release with the same numbers: 1.0.0-rc.1 < 1.0.0.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (!a.pre.empty()) {
    if (int c = comparar_lista(a.pre, b.pre)) return c;
  }
  // Build metadata also breaks ties here: absent sorts below present, and two builds compare as
  // identifier lists, so versions that differ only in build are not equal.
  if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
  if (a.build.empty()) return 0;
  return comparar_lista(a.build, b.build);
}

// ---- RFC 3339 ---------------------------------------------------------------------------------

bool data_rfc3339(std::string_view s) {
  // Reads left to right with i as the cursor; each helper advances it only on success, and the
  // first failure rejects the whole text.
  std::size_t i = 0;
  // Takes exactly n digits and checks their value against the range: numero(2, 1, 12) accepts 07
  // but not 7 or 13.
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
  static constexpr int dias[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years and 1900 is not, so February 29 passes only in
  // the first two.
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
  // Fractional seconds are optional, of any length, but a dot needs at least one digit after it.
  if (caractere(".")) {
    std::size_t inicio = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == inicio) return false;
  }
  // Nothing may follow Z; otherwise an offset of sign, hours up to 23, colon and minutes must end
  // the text.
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
  // Parser callback: keeps one stack level per open object or array and records the first repeated
  // key at the three checked levels; it always returns true, so every value is kept and parsing
  // goes on.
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
        // Arrays push an unchecked level, so objects inside them count as neither platforms nor
        // entries.
        pilha_.push_back(Nivel{});
        break;
      case E::object_end:
      case E::array_end:
        if (!pilha_.empty()) pilha_.pop_back();
        break;
      case E::key:
        if (!pilha_.empty() && valor.is_string()) {
          auto& n = pilha_.back();
          // ultima tells a child object which key it sits under.
          n.ultima = valor.get<std::string>();
          // Keys are collected only at checked levels; insert returns false on a repeat, and only
          // the first repeat is kept.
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

// Formats keys for error messages, each in double quotes, comma separated, within brackets.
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

// Chooses the download for the first key in chaves found under platforms, or the top-level url and
// signature when there is no platforms object.
Resultado<Atualizacao> ler_manifesto(std::string_view texto,
                                     const std::vector<std::string>& chaves) {
  using R = Resultado<Atualizacao>;
  Duplicadas duplicadas;
  // Receives the error position when the parser gives one; the message then shows it instead of
  // the parser's text.
  std::optional<std::size_t> byte;
  auto lido = ler_json_externo(texto, std::ref(duplicadas), &byte);
  if (!lido) {
    return R::erro("the update manifest is not valid JSON (" +
                   (byte ? "at byte " + std::to_string(*byte) : lido.erro()) + ")");
  }
  Json m = std::move(lido).valor();
  // The callback has seen the whole text, so duplicates are reported before the object check.
  if (duplicadas.primeira()) return R::erro("duplicate field `" + *duplicadas.primeira() + "`");
  if (!m.is_object()) return R::erro("the update manifest is not a JSON object");

  Atualizacao u;
  auto versao = texto_opcional(m, "version");
  if (!versao) return R::erro(versao.erro());
  if (!versao.valor()) return R::erro("missing field `version`");
  u.versao = *versao.valor();
  // Both the text as written and the parsed form are kept; procurar compares the parsed form with
  // the current version.
  auto lida = ler_versao(u.versao);
  if (!lida) {
    return R::erro("invalid value for `version`: `" + u.versao + "` is not a semantic version");
  }
  u.versao_lida = *lida;

  auto notas = texto_opcional(m, "notes");
  if (!notas) return R::erro(notas.erro());
  u.notas = notas.valor();

  auto it_data = m.find("pub_date");
  // pub_date is optional; when present it must be a string that passes data_rfc3339, and it is
  // stored as written.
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
    // The caller's order decides: the first key present wins, and a present entry that is
    // malformed is an error, not a reason to try the next key.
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
    // A platforms object with no matching key, or an empty chaves, fails here without falling back
    // to the top-level url.
    return R::erro("None of the fallback platforms `" + lista_de_chaves(chaves) +
                   "` were found in the response `platforms` object");
  }

  // Reached only when platforms is absent or null, so u.plataforma is not assigned.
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

// ---- the updater ------------------------------------------------------------------------------

std::string texto_status_http(long status) {
  // Reason phrases for common codes, searched in order; 404 reads 404 Not Found, while an unlisted
  // code such as 299 reads just 299.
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

// The scheme of a URL in lower case, as far as the endpoint check needs it; the helper's URL
// parser reads the rest of the address when it is fetched.
Resultado<std::string> esquema_de(std::string_view url) {
  auto dois_pontos = url.find(':');
  auto letra = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  bool valido = dois_pontos != std::string_view::npos && dois_pontos > 0 && letra(url[0]);
  for (std::size_t i = 1; valido && i < dois_pontos; ++i) {
    char c = url[i];
    valido = letra(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  }
  if (!valido) return Resultado<std::string>::erro("Bad scheme");
  std::string e(url.substr(0, dois_pontos));
  for (auto& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return e;
}

}  // namespace

fs::path ajudante_ao_lado(const fs::path& executavel) {
  return programa_ao_lado(executavel, "vantora-atualizador");
}

// Every endpoint is checked at creation, so a plain http address fails here; an empty endpoint
// list passes, and procurar then reports that none is configured.
Resultado<Atualizador> Atualizador::criar(ConfigAtualizador config) {
  for (const auto& e : config.endpoints) {
    auto esquema = esquema_de(e);
    if (!esquema) return Resultado<Atualizador>::erro(esquema.erro());
    if (esquema.valor() != "https") {
      return Resultado<Atualizador>::erro(
          "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  // An empty helper path means the helper beside the running executable.
  if (config.ajudante.empty()) {
    config.ajudante = ajudante_ao_lado(executavel_atual());
  }
  return Atualizador(std::move(config));
}

Resultado<std::optional<Atualizacao>> Atualizador::procurar() const {
  guardar_espera("Atualizador::procurar");
  using R = Resultado<std::optional<Atualizacao>>;
  // Stays the error if the loop never runs; each failing endpoint replaces it, so the last failure
  // is reported.
  std::string ultimo_erro = "no update endpoint is configured";
  for (const auto& endpoint : config_.endpoints) {
    auto resposta = interno::obter_pelo_ajudante(
        config_.ajudante, "buscar",
        {endpoint, "application/json", config_.limite_manifesto, "response", &config_.ca,
         config_.prazo_conexao, config_.prazo_verificacao});
    // A failed exchange or a status outside 2xx moves on to the next endpoint, while 204 ends the
    // search with no update.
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
    // A 2xx reply with a bad manifest ends the search at once; later endpoints are not tried.
    if (!u) return R::erro(u.erro());
    int ordem = comparar_versoes(u->versao_lida, config_.versao_atual);
    // Normally only a newer version is offered; with aceitar_qualquer_versao any different one is,
    // so running 1.2.0, a manifest of 1.1.0 gives ordem -1 and is offered only in that mode.
    bool oferecida = config_.aceitar_qualquer_versao ? ordem != 0 : ordem > 0;
    if (!oferecida) return std::optional<Atualizacao>{};
    return std::optional<Atualizacao>(std::move(u.valor()));
  }
  return R::erro(ultimo_erro);
}

// Fetches the package with the download size and time limits; the bytes come back unchecked, and
// verificar is what checks them.
Resultado<std::vector<unsigned char>> Atualizador::baixar(const Atualizacao& u) const {
  guardar_espera("Atualizador::baixar");
  using R = Resultado<std::vector<unsigned char>>;
  auto resposta = interno::obter_pelo_ajudante(
      config_.ajudante, "baixar",
      {u.url, "application/octet-stream", config_.limite_download, "download", &config_.ca,
       config_.prazo_conexao, config_.prazo_download});
  if (!resposta) return R::erro(resposta.erro());
  if (resposta->status < 200 || resposta->status > 299) {
    return R::erro("Download request failed with status: " + texto_status_http(resposta->status));
  }
  return std::move(resposta->corpo);
}

Resultado<PacoteVerificado> Atualizador::verificar(std::vector<unsigned char> dados,
                                                   const Atualizacao& u) const {
  // The signature comes from the manifest and the key from the configuration; the data move into a
  // PacoteVerificado only when verificar_assinatura returns no error.
  if (auto erro = verificar_assinatura(dados, u.assinatura, config_.chave_publica)) {
    return Resultado<PacoteVerificado>::erro(*erro);
  }
  return PacoteVerificado(std::move(dados));
}

Resultado<Troca> Atualizador::instalar(const PacoteVerificado& pacote,
                                       const fs::path& pasta_app) const {
  guardar_espera("Atualizador::instalar");
  // The helper unpacks within the configured byte and entry limits; its result and pasta_app then
  // go to trocar_pastas.
  auto nova = interno::desempacotar_pelo_ajudante(config_.ajudante, pacote.dados(), pasta_app,
                                                  config_.limites_pacote.bytes,
                                                  config_.limites_pacote.entradas);
  if (!nova) return Resultado<Troca>::erro(nova.erro());
  return trocar_pastas(nova.valor(), pasta_app);
}

}  // namespace vantora::atualizador
