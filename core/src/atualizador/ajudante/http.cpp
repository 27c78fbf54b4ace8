// The two HTTPS exchanges of the update, through libcurl: run by the update helper only.
#include <curl/curl.h>

#include <mutex>

#include "atualizador/atualizador.hpp"
#include "atualizador/atualizador_interno.hpp"
#include "config_gerada.hpp"

namespace vantora::atualizador {

// Runs one HTTPS GET for the update helper through libcurl and returns the status and body or an
// error text. iniciar_curl sets libcurl's global state up once per process and aborts if that
// fails; obter calls it before making any handle. obter turns off libcurl's own redirect following
// and loops itself, so esquema_de checks every hop, the first included, for https. receber
// collects the body into a Corpo whose limit comes from the request, so an oversized reply ends
// the transfer instead of growing memory.
void interno::iniciar_curl() {
  static std::once_flag uma_vez;
  std::call_once(uma_vez, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) std::abort();
  });
}

namespace {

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
}  // namespace

// CURLU_NON_SUPPORT_SCHEME lets addresses with schemes libcurl cannot fetch still parse, so the
// caller rejects them with its own https message instead of a parser error.
Resultado<std::string> interno::esquema_de(const std::string& url) {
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

namespace {

// Sink for one transfer: limite is the most bytes kept, and excedeu tells a size refusal apart
// from other transfer failures.
struct Corpo {
  std::vector<unsigned char> bytes;
  std::size_t limite = 0;
  bool excedeu = false;
};

std::size_t receber(char* dados, std::size_t, std::size_t n, void* usuario) {
  auto* c = static_cast<Corpo*>(usuario);
  // Written as a subtraction so size plus n cannot overflow, and bytes.size() never passes limite,
  // so it cannot wrap. With limite 10, 8 bytes held and a chunk of 3, 3 > 2 and the chunk is
  // refused.
  if (n > c->limite - c->bytes.size()) {
    c->excedeu = true;
    return 0;  // makes the transfer fail
  }
  c->bytes.insert(c->bytes.end(), dados, dados + n);
  return n;
}

// One GET over https; redirects are followed here, each one checked to stay on https.
}  // namespace

Resultado<interno::RespostaHttp> interno::obter(const RequisicaoHttp& p) {
  using R = Resultado<RespostaHttp>;
  iniciar_curl();
  std::string url = p.url;
  // saltos counts redirects already followed: hops 0 to 4 may follow one, so five redirects in a
  // row work and a sixth fails.
  for (int saltos = 0;; ++saltos) {
    auto esquema = esquema_de(url);
    if (!esquema) return R::erro(esquema.erro() + ": " + url);
    if (esquema.valor() != "https") {
      return R::erro(saltos == 0 ? "the address does not use https: " + url
                                 : "the request was redirected to an address that is not "
                                   "https: " +
                                       url);
    }
    // Each hop gets a fresh handle and header list, freed by the deleters when the iteration ends,
    // early returns included.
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
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // Following is off so each Location goes back through the https check at the top of the loop.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!p.ca->empty()) curl_easy_setopt(h, CURLOPT_CAINFO, p.ca->c_str());
    // Only HOME and PATH are read from the environment: no proxy variables.
    curl_easy_setopt(h, CURLOPT_PROXY, "");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, cabecalhos.get());
    curl_easy_setopt(h, CURLOPT_USERAGENT,
                     (std::string("Vantora/") + gerado::TEXTO_VERSAO).c_str());
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(p.prazo_conexao.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(p.prazo_total.count()));
    // A stalled transfer ends after a minute below 1 KiB per second.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 60L);
    // Refuses a reply whose announced length is over the limit before its body arrives; receber
    // catches bodies that announce none.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(p.limite));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, receber);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &corpo);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, erro);
    CURLcode r = curl_easy_perform(h);
    if (corpo.excedeu || r == CURLE_FILESIZE_EXCEEDED) {
      return R::erro(std::string("the ") + p.o_que + " is larger than the limit of " +
                     std::to_string(p.limite) + " bytes");
    }
    // The error buffer holds libcurl's detailed text when it wrote one; otherwise the generic text
    // for the code is used.
    if (r != CURLE_OK) return R::erro(erro[0] ? erro : curl_easy_strerror(r));
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* destino = nullptr;
    // REDIRECT_URL reports the target even with following off; a 3xx with no target is returned as
    // an ordinary response.
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &destino);
    if (status >= 300 && status < 400 && destino) {
      // The message names the starting address, not the last hop.
      if (saltos >= 5) return R::erro("too many redirects: " + p.url);
      url = destino;
      continue;
    }
    return RespostaHttp{status, std::move(corpo.bytes)};
  }
}

}  // namespace vantora::atualizador
