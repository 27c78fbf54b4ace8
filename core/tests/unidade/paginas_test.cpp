#include <sodium.h>

#include <regex>

#include "ajuda.hpp"
#include "nucleo/configuracao.hpp"
#include "nucleo/paginas.hpp"

namespace vantora {
namespace {

using teste::ler_arquivo;

// The order matters: chaves_paginas() must list the keys in this order, and hashes_scripts() is
// expected in the order main.js, then configurar.js.
const std::vector<std::string> ARQUIVOS = {"index.html",    "main.js",   "configurar.html",
                                           "configurar.js", "style.css", "simbolo.svg"};

std::string fonte(const std::string& nome) {
  // VANTORA_PASTA_FONTES is set at build time, so the test reads the live source tree, not a copy.
  return ler_arquivo(std::filesystem::path(VANTORA_PASTA_FONTES) / "src" / nome);
}

std::string hash_de(const std::string& bytes) {
  // Builds a CSP source expression: SHA-256 of the bytes, standard Base64 with padding, wrapped as
  // 'sha256-…'. 32 digest bytes give 44 Base64 characters, and 8 + 44 + 1 = 53, the length checked
  // below.
  unsigned char d[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // sodium_base64_ENCODED_LEN counts the terminating NUL, so std::string(b64) stops at the end of
  // the text.
  char b64[sodium_base64_ENCODED_LEN(sizeof d, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, d, sizeof d, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

TEST(Paginas, CadaChaveServeOsBytesDoArquivo) {
  std::vector<std::string> chaves;
  for (const auto& nome : ARQUIVOS) chaves.push_back("/" + nome);
  EXPECT_EQ(chaves_paginas(), chaves);
  for (const auto& nome : ARQUIVOS) {
    auto servido = ler_pagina("/" + nome);
    ASSERT_TRUE(servido) << nome;
    std::string original = fonte(nome);
    // An empty source is rejected first, so an unread or empty file cannot pass just by matching
    // an empty page.
    ASSERT_FALSE(original.empty()) << nome;
    EXPECT_EQ(*servido, original) << nome << " está velho: a página mudou sem nova geração";
  }
}

TEST(Paginas, ChaveForaDaTabelaNaoAchaNada) {
  // Lookup is by exact key only: no case folding, dot segments, query, fragment, trailing slash,
  // percent escape or backslash is normalised into a match.
  for (const char* chave :
       {"index.html", "/x/../index.html", "", "/", "//index.html", "/./index.html", "/INDEX.html",
        "/index.html/", "/index.html?x=1", "/index.html#passos", "/index.htm", "/src/index.html",
        "/icons/32x32.png", "/index.html%00", "\\index.html"}) {
    EXPECT_FALSE(ler_pagina(chave)) << chave;
  }
}

TEST(Paginas, FluxosBrotliComJanelaDe22BitsEUmSoMetabloco) {
  for (const auto& p : paginas_embutidas()) {
    ASSERT_FALSE(p.brotli.empty()) << p.chave;
    // First bits of the stream: 1 + 101 (window of 22 bits), then ISLAST = 1, ISLASTEMPTY = 0.
    EXPECT_EQ(p.brotli[0] & 0x3F, 0x1B) << p.chave;
    // tamanho is the uncompressed size; each stream must actually be smaller than it.
    EXPECT_LT(p.brotli.size(), p.tamanho) << p.chave;
  }
}

TEST(Paginas, HashesDosScriptsConferemComOsBytesServidos) {
  // Both hashes are taken from the bytes ler_pagina serves, not from the source files, so the
  // policy matches what the window really loads.
  auto hashes = hashes_scripts();
  ASSERT_EQ(hashes.size(), 2u);
  EXPECT_EQ(hashes[0], hash_de(*ler_pagina("/main.js")));
  EXPECT_EQ(hashes[1], hash_de(*ler_pagina("/configurar.js")));
  for (const auto& h : hashes) {
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  }
}

TEST(Paginas, PoliticaEABaseMaisOsDoisHashes) {
  auto h = hashes_scripts();
  // The policy is the fixed base followed by script-src allowing 'self' and exactly the two script
  // hashes, in table order.
  EXPECT_EQ(politica_paginas(),
            std::string(POLITICA_BASE) + "; script-src 'self' " + h[0] + " " + h[1]);
}

TEST(Paginas, TiposDeMidia) {
  // Text types carry an explicit utf-8 charset; the SVG type has none.
  EXPECT_EQ(tipo_de_midia("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(tipo_de_midia("/configurar.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(tipo_de_midia("/style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(tipo_de_midia("/simbolo.svg"), "image/svg+xml");
  EXPECT_TRUE(pagina_html("/configurar.html"));
  EXPECT_FALSE(pagina_html("/main.js"));
}

// The policy allows no inline script, inline style or handler attribute: a page that had one
// would silently lose it in the window.
TEST(Paginas, PaginasSemScriptOuEstiloEmbutidos) {
  // A <script tag is flagged only when no src= attribute appears before its closing >; the
  // lookahead works in std::regex's default ECMAScript grammar.
  const std::regex script_embutido(R"(<script(?![^>]*\bsrc=)[^>]*>)", std::regex::icase);
  const std::regex estilo(R"(<style\b|\sstyle\s*=)", std::regex::icase);
  const std::regex manipulador(R"(\son[a-z]+\s*=)", std::regex::icase);
  const std::regex javascript_url(R"(javascript:)", std::regex::icase);
  for (const char* nome : {"index.html", "configurar.html"}) {
    std::string html = fonte(nome);
    EXPECT_FALSE(std::regex_search(html, script_embutido)) << nome;
    EXPECT_FALSE(std::regex_search(html, estilo)) << nome;
    EXPECT_FALSE(std::regex_search(html, manipulador)) << nome;
    EXPECT_FALSE(std::regex_search(html, javascript_url)) << nome;
    EXPECT_NE(html.find(R"(<html lang="pt-BR">)"), std::string::npos) << nome;
    EXPECT_NE(html.find(R"(<meta charset="utf-8">)"), std::string::npos) << nome;
    EXPECT_NE(html.find("<title>Vantora</title>"), std::string::npos) << nome;
  }
  // Each page's script is the last element of its body.
  EXPECT_NE(fonte("index.html").find("<script src=\"main.js\"></script>\n</body>"),
            std::string::npos);
  EXPECT_NE(fonte("configurar.html").find("<script src=\"configurar.js\"></script>\n</body>"),
            std::string::npos);
}

TEST(Paginas, EnderecosDoApp) {
  EXPECT_EQ(chave_do_endereco("vantora://app/index.html"), "/index.html");
  EXPECT_EQ(chave_do_endereco("vantora://app/configurar.html#passos"), "/configurar.html");
  EXPECT_EQ(chave_do_endereco("vantora://app/configurar.html?x#y"), "/configurar.html");
  EXPECT_EQ(chave_do_endereco("vantora://app/"), "/");
  for (const char* fora :
       {"vantora://app", "vantora://app.outro/index.html", "vantora://app@outro/index.html",
        "vantora://outro/index.html", "https://app/index.html", "about:blank",
        "VANTORA://APP/index.html", "file:///index.html", ""}) {
    EXPECT_FALSE(endereco_do_app(fora)) << fora;
    EXPECT_FALSE(chave_do_endereco(fora)) << fora;
  }
}

TEST(Paginas, SoAsJanelasDaCapacidadeTemAInterface) {
  // The name must match exactly; a pattern such as "entrar*" is not expanded.
  EXPECT_TRUE(janela_com_interface("entrar"));
  EXPECT_TRUE(janela_com_interface("configurar"));
  EXPECT_FALSE(janela_com_interface("outra"));
  EXPECT_FALSE(janela_com_interface(""));
  EXPECT_FALSE(janela_com_interface("entrar*"));
}

TEST(Paginas, MensagensDaInterface) {
  // A message needs tipo "comando" with a string nome, or tipo "fechar"; anything else, including
  // bad JSON, non-objects and other tipo values, gives no message.
  auto m = ler_mensagem_pagina(R"({"tipo":"comando","nome":"info","argumentos":{"a":[1]}})");
  ASSERT_TRUE(m);
  EXPECT_FALSE(m->fechar);
  EXPECT_EQ(m->nome, "info");
  EXPECT_EQ(m->argumentos, nlohmann::json::parse(R"({"a":[1]})"));
  // Arguments are passed on as given (the dispatcher judges them); missing ones are {}.
  EXPECT_EQ(ler_mensagem_pagina(R"({"tipo":"comando","nome":"x"})")->argumentos,
            nlohmann::json::object());
  EXPECT_EQ(ler_mensagem_pagina(R"({"tipo":"comando","nome":"x","argumentos":7})")->argumentos, 7);
  EXPECT_TRUE(ler_mensagem_pagina(R"({"tipo":"fechar"})")->fechar);
  for (const char* ruim : {"", "null", "[]", "\"comando\"", "{", R"({"nome":"info"})",
                           R"({"tipo":"comando"})", R"({"tipo":"comando","nome":3})",
                           R"({"tipo":"emitir","nome":"estado"})", R"({"tipo":1})"}) {
    EXPECT_FALSE(ler_mensagem_pagina(ruim)) << ruim;
  }
}

TEST(Paginas, RespostaParaAPagina) {
  using plataforma::Resposta;
  // Replies are {"ok":true,"valor":…} on success and {"ok":false,"erro":…} on failure; a null
  // value still appears as "valor":null.
  EXPECT_EQ(nlohmann::json::parse(texto_da_resposta(Resposta::sucesso({{"x", 1}}))),
            nlohmann::json::parse(R"({"ok":true,"valor":{"x":1}})"));
  EXPECT_EQ(nlohmann::json::parse(texto_da_resposta(Resposta::sucesso(nullptr))),
            nlohmann::json::parse(R"({"ok":true,"valor":null})"));
  // An error text with invalid UTF-8 still makes a reply the page can read.
  auto r = nlohmann::json::parse(texto_da_resposta(Resposta::falha("não \xff \"deu\"")));
  EXPECT_EQ(r["ok"], false);
  // The stray 0xFF byte comes back as U+FFFD (EF BF BD), while the quotes survive escaping and
  // parse back unchanged.
  EXPECT_EQ(r["erro"], "não \xEF\xBF\xBD \"deu\"");
}

}  // namespace
}  // namespace vantora
