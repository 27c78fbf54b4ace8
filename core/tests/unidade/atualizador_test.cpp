/*
 * Unit tests for the updater. They cover reading an update manifest and choosing its platform
 * entry, parsing semantic versions and ordering them against the running VERSAO, checking
 * signatures, refusing bad answers from the external update helper, unpacking update archives and
 * swapping them into place, and HTTPS checks and downloads against a local test server. Each group
 * builds its inputs with helpers from the teste namespace and asserts on the exact error text
 * returned through Resultado or Falha. The helper and archive groups also snapshot the application
 * folder and require it to be unchanged after every refused case.
 */
#include "atualizador/atualizador.hpp"

#include "atualizacao_ajuda.hpp"
#include "nucleo/configuracao.hpp"

namespace vantora::atualizador {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using teste::Entrada;
using teste::PastaTemporaria;

// Fallback key lists in order of preference. The "-app" key comes first, and the manifest table
// relies on that order.
const std::vector<std::string> LINUX = {"linux-x86_64-app", "linux-x86_64"};
const std::vector<std::string> MAC = {"darwin-aarch64-app", "darwin-aarch64"};

// The assertion is compiled only for Linux x86_64 builds; on other targets the body is empty and
// the test passes without checking anything.
TEST(Atualizador, ChavesDaPlataformaNoLinux) {
#if defined(__linux__) && defined(__x86_64__)
  EXPECT_EQ(chaves_plataforma(), LINUX);
#endif
}

// ---- the manifest -----------------------------------------------------------------------------

struct CasoManifesto {
  // Passed to SCOPED_TRACE, so a failing row names itself in the output.
  const char* nome;
  std::string texto;
  // Keys handed to ler_manifesto, tried in this order.
  std::vector<std::string> chaves;
  std::string erro;  // empty: read; then `url` and `plataforma` are what it gives
  // Left empty for failing rows. For manifests without a platforms object the expected plataforma
  // stays empty even on success.
  std::string url = {};
  std::string plataforma = {};
};

TEST(Atualizador, TabelaDeManifestos) {
  // Shared fragment, so every row except the version rows starts from a valid version and fails
  // only for the reason its name gives.
  const std::string v = R"("version":"0.2.0")";
  // The rows expect several rules. When both the "-app" key and the bare key are present, the
  // "-app" entry wins even though the JSON lists it second, so the choice follows the key list and
  // not the object order. Duplicates of known fields are refused, while unknown keys are ignored
  // even when they hold duplicates themselves. In the truncated input the parser runs out after 11
  // bytes and reports byte 12. One hundred nested arrays inside the object exceed the 64-level
  // limit.
  const CasoManifesto casos[] = {
      {"plataformas: a chave -app vem primeiro",
       "{" + v +
           R"(,"platforms":{"linux-x86_64":{"url":"https://b","signature":"s2"},)"
           R"("linux-x86_64-app":{"url":"https://a","signature":"s1"}}})",
       LINUX, "", "https://a", "linux-x86_64-app"},
      {"forma sem plataformas", "{" + v + R"(,"url":"https://u","signature":"s"})", LINUX, "",
       "https://u", ""},
      {"plataformas têm precedência sobre url",
       "{" + v +
           R"(,"url":"https://fora","platforms":{"linux-x86_64":{"url":"https://p","signature":"s"}}})",
       LINUX, "", "https://p", "linux-x86_64"},
      {"só darwin-aarch64",
       "{" + v + R"(,"platforms":{"darwin-aarch64":{"url":"https://m","signature":"s"}}})", MAC, "",
       "https://m", "darwin-aarch64"},
      {"só a chave de reserva do Linux",
       "{" + v + R"(,"platforms":{"linux-x86_64":{"url":"https://l","signature":"s"}}})", LINUX, "",
       "https://l", "linux-x86_64"},
      {"nenhuma entrada da plataforma",
       "{" + v +
           R"(,"platforms":{"darwin-aarch64":{"url":"https://m","signature":"s"},"windows-x86_64":{}}})",
       LINUX,
       R"(None of the fallback platforms `["linux-x86_64-app", "linux-x86_64"]` were found in the response `platforms` object)"},
      {"sem url", "{" + v + R"(,"signature":"s"})", LINUX,
       "the `url` field was not set on the updater response"},
      {"sem signature", "{" + v + R"(,"url":"https://u"})", LINUX,
       "the `signature` field was not set on the updater response"},
      {"entrada sem signature", "{" + v + R"(,"platforms":{"linux-x86_64":{"url":"https://l"}}})",
       LINUX, "missing field `signature`"},
      {"sem version", R"({"url":"https://u","signature":"s"})", LINUX, "missing field `version`"},
      {"version duplicada", "{" + v + R"(,"version":"9.9.9","url":"https://u","signature":"s"})",
       LINUX, "duplicate field `version`"},
      {"url duplicada numa entrada",
       "{" + v +
           R"(,"platforms":{"linux-x86_64":{"url":"https://a","url":"https://b","signature":"s"}}})",
       LINUX, "duplicate field `url`"},
      {"pub_date ilegível",
       "{" + v + R"(,"pub_date":"2026-02-30T10:00:00Z","url":"https://u","signature":"s"})", LINUX,
       "invalid value for `pub_date`: `2026-02-30T10:00:00Z` is not an RFC 3339 date-time"},
      {"pub_date com fuso e fração",
       "{" + v +
           R"(,"pub_date":"2026-05-01T09:30:00.123-03:00","url":"https://u","signature":"s"})",
       LINUX, "", "https://u", ""},
      {"chaves desconhecidas são ignoradas",
       "{" + v +
           R"(,"channel":"beta","extra":{"a":1,"a":2},"notes":"notas","url":"https://u","signature":"s"})",
       LINUX, "", "https://u", ""},
      {"versão que não é semântica", R"({"version":"v0.2.0","url":"https://u","signature":"s"})",
       LINUX, "invalid value for `version`: `v0.2.0` is not a semantic version"},
      {"não é JSON", "{\"version\":", LINUX, "the update manifest is not valid JSON (at byte 12)"},
      {"não é um objeto", "[1]", LINUX, "the update manifest is not a JSON object"},
      {"número grande demais", "{" + v + R"(,"x":1e400,"url":"https://u","signature":"s"})", LINUX,
       "the update manifest is not valid JSON (number overflow parsing '1e400')"},
      {"fundo demais", "{" + v + R"(,"x":)" + std::string(100, '[') + std::string(100, ']') + "}",
       LINUX, "the update manifest is not valid JSON (nested deeper than 64 levels)"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // ler_manifesto returns a Resultado: ok() tells success, erro() carries the message and ->
    // reaches the manifest.
    auto r = ler_manifesto(c.texto, c.chaves);
    if (c.erro.empty()) {
      // An ASSERT failure returns from the whole test, so the rows after a broken one are not
      // checked.
      ASSERT_TRUE(r.ok()) << r.erro();
      // Every successful row carries version 0.2.0, through v.
      EXPECT_EQ(r->versao, "0.2.0");
      EXPECT_EQ(r->url, c.url);
      EXPECT_EQ(r->plataforma, c.plataforma);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.erro(), c.erro);
    }
  }
}

// The accepted forms include second 60, lowercase separators, a fraction and a +14:00 offset. The
// refused forms include a date alone, a leap day in a year without one, a space separator, hour
// 24, a missing offset, a dot without digits, a one-digit offset hour, a one-digit month and plain
// text.
TEST(Atualizador, DatasRfc3339) {
  for (const char* boa : {"2026-05-01T12:00:00Z", "2024-02-29T23:59:60Z", "2026-05-01t12:00:00.5z",
                          "2026-12-31T00:00:00+14:00"}) {
    EXPECT_TRUE(data_rfc3339(boa)) << boa;
  }
  for (const char* ruim : {"2026-05-01", "2025-02-29T00:00:00Z", "2026-05-01 12:00:00Z",
                           "2026-05-01T24:00:00Z", "2026-05-01T12:00:00", "2026-05-01T12:00:00.Z",
                           "2026-05-01T12:00:00+3:00", "2026-5-01T12:00:00Z", "ontem"}) {
    EXPECT_FALSE(data_rfc3339(ruim)) << ruim;
  }
}

// ---- versions ---------------------------------------------------------------------------------

TEST(Atualizador, TabelaDeVersoesContraAVersaoQueRoda) {
  // The table below is written for 0.1.29. This ASSERT stops the test with one clear message if
  // VERSAO changes, instead of many misleading row failures.
  ASSERT_EQ(VERSAO.texto(), "0.1.29");
  struct Caso {
    const char* versao;
    bool oferecida;
  };
  // An update is offered only when it compares strictly greater. A pre-release of the running
  // version is lower, build metadata counts in this ordering, so 0.1.29+build.5 is offered, and
  // numeric parts compare as numbers, so 0.1.100 beats 0.1.30.
  const Caso casos[] = {
      {"0.1.29", false}, {"0.1.28", false},      {"0.0.99", false},      {"0.1.29-rc.1", false},
      {"0.1.30", true},  {"0.2.0-beta.1", true}, {"0.1.30-alpha", true}, {"0.1.29+build.5", true},
      {"1.0.0", true},   {"0.1.100", true},
  };
  for (const auto& c : casos) {
    auto v = ler_versao(c.versao);
    ASSERT_TRUE(v) << c.versao;
    EXPECT_EQ(comparar_versoes(*v, VERSAO) > 0, c.oferecida) << c.versao;
    // texto() must give back the exact input text.
    EXPECT_EQ(v->texto(), c.versao);
  }
  // Refused inputs: a prefix, a missing or extra part, leading zeros in numeric parts, an empty
  // pre-release or build, an empty or underscored identifier, a major one past the largest
  // unsigned 64-bit value, and a leading space.
  for (const char* invalida :
       {"", "v0.1.30", "0.1", "0.1.30.1", "01.1.30", "0.1.30-", "0.1.30-01", "0.1.30+", "0.1.x",
        "0.1.30-a..b", "0.1.30-a_b", "18446744073709551616.0.0", " 0.1.30"}) {
    EXPECT_FALSE(ler_versao(invalida)) << invalida;
  }
}

TEST(Atualizador, OrdemDaVersaoSemantica) {
  // Strictly increasing. Build numbers compare numerically (+2 before +10), numeric ones come
  // before alphanumeric ones (+10 before +a), and a plain release comes before the same release
  // with build metadata.
  const char* crescente[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta",
                             "1.0.0-beta",  "1.0.0-beta.2",  "1.0.0-beta.11",
                             "1.0.0-rc.1",  "1.0.0",         "1.0.0+1",
                             "1.0.0+2",     "1.0.0+10",      "1.0.0+a",
                             "1.0.1",       "1.1.0",         "2.0.0"};
  // Each neighbour pair is compared both ways and with itself. Writing i + 1 < size avoids
  // computing size - 1.
  for (std::size_t i = 0; i + 1 < std::size(crescente); ++i) {
    auto a = ler_versao(crescente[i]), b = ler_versao(crescente[i + 1]);
    ASSERT_TRUE(a && b);
    EXPECT_LT(comparar_versoes(*a, *b), 0) << crescente[i] << " < " << crescente[i + 1];
    EXPECT_GT(comparar_versoes(*b, *a), 0);
    EXPECT_EQ(comparar_versoes(*a, *a), 0);
  }
}

// ---- signatures -------------------------------------------------------------------------------

class Assinaturas : public ::testing::Test {
 protected:
  // pasta is declared before chave and outra, so it is built first and the key folders can be
  // placed inside it. Reordering the members would use pasta before its construction.
  Assinaturas() : chave(pasta / "a"), outra(pasta / "b") {
    std::string dados;
    // 100,000 deterministic bytes, so every run signs the same content.
    for (int i = 0; i < 100'000; ++i) dados.push_back(static_cast<char>((i * 7919) % 251));
    arquivo = pasta / "pacote.tar.gz";
    teste::escrever_arquivo(arquivo, dados);
    // The same bytes as the file on disk, so a signature made over arquivo verifies over this
    // vector.
    bytes = teste::bytes_de(dados);
  }
  // The two-letter algorithm at the start of the signature line.
  static std::string algoritmo(const std::string& minisig) {
    // Reads the first four base64 characters of the second line; they decode to three bytes, of
    // which the first two are the algorithm tag. Without a newline, find gives npos, npos + 1
    // wraps to 0, and the first line is read instead.
    auto linha = minisig.substr(minisig.find('\n') + 1, 4);
    unsigned char b[3];
    std::size_t n = 0;
    if (sodium_base642bin(b, sizeof b, linha.data(), linha.size(), nullptr, &n, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      // A decode failure gives an empty string, which matches neither "ED" nor "Ed".
      return {};
    }
    return std::string(reinterpret_cast<char*>(b), 2);
  }
  Falha verificar(const std::string& minisig, const std::vector<unsigned char>& d) {
    // Wraps the signature text in base64, as the manifest carries it, and always checks against
    // chave's public key.
    return verificar_assinatura(d, teste::para_base64(minisig), chave.publica_b64);
  }

  PastaTemporaria pasta;
  teste::ChaveMinisign chave, outra;
  fs::path arquivo;
  std::vector<unsigned char> bytes;
};

TEST_F(Assinaturas, PreHashEdELegadaVerificam) {
  // By default assinar makes the pre-hashed form; passing true makes the legacy one. std::nullopt
  // from verificar means the signature holds.
  auto preh = chave.assinar(arquivo);
  EXPECT_EQ(algoritmo(preh), "ED");
  EXPECT_EQ(verificar(preh, bytes), std::nullopt);
  auto legada = chave.assinar(arquivo, true);
  EXPECT_EQ(algoritmo(legada), "Ed");
  EXPECT_EQ(verificar(legada, bytes), std::nullopt);
}

// The key mismatch message appears even when the data is also altered, so the key check runs
// before the signature itself is checked.
TEST_F(Assinaturas, OutraChaveEConferidaAntesDaAssinatura) {
  const char* outra_chave = "The signature was created with a different key than the one provided";
  auto sig = outra.assinar(arquivo);
  EXPECT_EQ(verificar(sig, bytes), outra_chave);
  auto mudados = bytes;
  mudados[10] ^= 1;
  EXPECT_EQ(verificar(sig, mudados), outra_chave);
}

TEST_F(Assinaturas, UmByteMudadoOuOComentarioConfiavelMudadoFalham) {
  const char* falhou = "The signature verification failed";
  // Both signature forms must reject a changed byte and a changed trusted comment with the same
  // generic message.
  for (bool legado : {false, true}) {
    SCOPED_TRACE(legado ? "legada" : "pré-hash");
    auto sig = chave.assinar(arquivo, legado, "timestamp:1 file:pacote.tar.gz");
    auto mudados = bytes;
    // XOR with 0x20 flips one bit of the middle byte.
    mudados[mudados.size() / 2] ^= 0x20;
    EXPECT_EQ(verificar(sig, mudados), falhou);
    auto pos = sig.find("timestamp:1");
    ASSERT_NE(pos, std::string::npos);
    auto trocada = sig;
    // 11 is the length of "timestamp:1", so only the comment's content changes and the line keeps
    // its length.
    trocada.replace(pos, 11, "timestamp:2");
    EXPECT_EQ(verificar(trocada, bytes), falhou);
  }
}

TEST_F(Assinaturas, TextosQueNaoSaoAssinaturasSaoRecusados) {
  auto sig = chave.assinar(arquivo);
  // A Falha that holds a value is truthy, so each EXPECT_TRUE here requires a refusal: text that
  // is not base64, decoded text with a single line, and a public key that is too short.
  EXPECT_TRUE(verificar_assinatura(bytes, "não é base64!", chave.publica_b64));
  EXPECT_TRUE(verificar_assinatura(bytes, teste::para_base64("uma linha só\n"), chave.publica_b64));
  EXPECT_TRUE(verificar_assinatura(bytes, teste::para_base64(sig), "curta"));
  // The signature's base64 may carry line breaks.
  auto b64 = teste::para_base64(sig);
  // Breaking the base64 at position 40 must still verify, so the decoder has to skip line breaks.
  b64.insert(40, "\n");
  EXPECT_EQ(verificar_assinatura(bytes, b64, chave.publica_b64), std::nullopt);
}

// ---- the update helper --------------------------------------------------------------------------

// What the helper answers is checked like outside input: a stand-in helper (a shell script)
// answers each way a broken or hostile one could, and the application's road refuses it.
TEST(AjudanteDaAtualizacao, RespostasRuinsSaoRecusadas) {
  PastaTemporaria pasta;
  auto app = teste::criar_pasta_app(pasta.pasta());
  // Snapshot of the application folder, compared after every case to show that a refused answer
  // changed nothing.
  auto antes = teste::conteudo_da_pasta(app);
  // One script writes the path of its private folder here, so the test can check afterwards that
  // the folder was removed.
  auto visto = pasta / "visto.txt";
  // The archive the helper is handed to unpack, signed: only a verified one can be installed.
  teste::ChaveMinisign chave(pasta / "chave");
  teste::escrever_arquivo(pasta / "pacote", "pacote");
  // The install step first runs verificar on the bytes "pacote", which match this signed file.
  const std::string assinatura = teste::para_base64(chave.assinar(pasta / "pacote"));
  struct Caso {
    const char* nome;
    std::string script;
    char passo;  // 'p' procurar, 'b' baixar, 'i' instalar
    std::string erro;
  };
  // The scripts treat their third argument as the file to fill. The 11 bytes written there exceed
  // the limit of 10 set below. An endless stream gives the "too long" error, while an error line
  // with empty text falls back to the exit-code message.
  const std::vector<Caso> casos = {
      {"status que não é número", "printf 'ok 2x0'", 'p',
       "the update helper gave an invalid HTTP status"},
      {"status de quatro dígitos", "printf 'ok 2000\\n'", 'b',
       "the update helper gave an invalid HTTP status"},
      {"corpo maior que o limite", "head -c 11 /dev/zero > \"$3\"; printf 'ok 200\\n'", 'p',
       "the response is larger than the limit of 10 bytes"},
      {"resposta sem fim", "exec cat /dev/zero", 'p',
       "the update helper gave an answer that is too long"},
      {"morto por um sinal", "kill -9 $$", 'b', "the update helper was ended by a signal"},
      {"outro código de saída", "printf 'ok 200'; exit 3", 'p',
       "the update helper failed with exit code 3"},
      {"erro sem texto", "printf 'erro \\n'; exit 1", 'p',
       "the update helper failed with exit code 1"},
      // The file handed over is private, and the text of an error comes back whole.
      {"arquivo privado",
       "printf 'erro %s\\n%s' \"$(stat -c %a \"$3\")\" \"$(stat -c %a \"${3%/*}\")\"; echo "
       "\"${3%/*}\" > " +
           visto.string() + "; exit 1",
       'b', "600\n700"},
      {"pasta que não é nova", "printf 'ok /etc'", 'i',
       "the update helper named a folder that is not a new application folder"},
      {"a própria pasta do app", "printf 'ok %s' '" + app.string() + "'", 'i',
       "the update helper named a folder that is not a new application folder"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto ajudante = pasta / "ajudante.sh";
    teste::escrever_arquivo(ajudante, "#!/bin/sh\n" + c.script + "\n");
    // owner_all gives mode 0700, making the script executable for the owner only.
    fs::permissions(ajudante, fs::perms::owner_all);
    ConfigAtualizador config;
    // These addresses only have to pass the https check in criar; the scripts never read them.
    config.endpoints = {"https://127.0.0.1:9/m"};
    config.versao_atual = VERSAO;
    config.ajudante = ajudante;
    // A limit of 10 bytes, so the 11-byte body in the oversize case goes over it by one.
    config.limite_manifesto = 10;
    config.chave_publica = chave.publica_b64;
    auto a = Atualizador::criar(config);
    ASSERT_TRUE(a.ok()) << a.erro();
    Atualizacao u;
    u.url = "https://127.0.0.1:9/p.tar.gz";
    u.assinatura = assinatura;
    std::string erro;
    if (c.passo == 'p') {
      auto r = a->procurar();
      ASSERT_FALSE(r.ok());
      erro = r.erro();
    } else if (c.passo == 'b') {
      auto r = a->baixar(u);
      ASSERT_FALSE(r.ok());
      erro = r.erro();
    } else {
      // Install is reached only through verificar, which checks the bytes against u's signature
      // before instalar can run.
      auto pacote = a->verificar(teste::bytes_de("pacote"), u);
      ASSERT_TRUE(pacote.ok()) << pacote.erro();
      // Both install cases name folders that are not new application folders, /etc and app itself,
      // and must be refused.
      auto r = a->instalar(pacote.valor(), app);
      ASSERT_FALSE(r.ok());
      erro = r.erro();
    }
    EXPECT_EQ(erro, c.erro);
    EXPECT_EQ(teste::conteudo_da_pasta(app), antes);
  }
  // The private folder is gone once the step ended.
  auto privada = teste::ler_arquivo(visto);
  ASSERT_FALSE(privada.empty());
  privada.pop_back();
  EXPECT_FALSE(fs::exists(privada)) << privada;

  // Only endpoints and a missing helper path are set, so creation succeeds and the failure appears
  // when the helper is started.
  ConfigAtualizador sem;
  sem.endpoints = {"https://127.0.0.1:9/m"};
  sem.ajudante = pasta / "nao-existe";
  auto r = Atualizador::criar(sem)->procurar();
  ASSERT_FALSE(r.ok());
  // rfind with position 0 is a starts-with check; the text after the prefix is left free.
  EXPECT_EQ(
      r.erro().rfind("the update helper " + sem.ajudante.string() + " cannot be started: ", 0), 0u)
      << r.erro();
}

// The application itself loads neither libcurl nor libarchive: only its update helper does.
TEST(AjudanteDaAtualizacao, SoOAjudanteLigaAsBibliotecasDeRedeEDePacotes) {
  // Returns ldd's output, or an empty string after recording a failure. An empty output would make
  // the later NE checks fail rather than pass silently.
  auto ldd = [](const char* exe) {
    auto r = rodar_ate_o_fim({"/usr/bin/ldd", {exe}, std::nullopt, {}});
    EXPECT_TRUE(r.ok() && r->codigo == 0) << exe;
    return r.ok() ? r->saida : std::string();
  };
  // The main and window executables must not link either library; only the helper may.
  for (const char* exe : {VANTORA_APP_EXE, VANTORA_JANELAS_EXE}) {
    auto libs = ldd(exe);
    EXPECT_EQ(libs.find("libcurl"), std::string::npos) << exe << "\n" << libs;
    EXPECT_EQ(libs.find("libarchive"), std::string::npos) << exe << "\n" << libs;
  }
  auto ajudante = ldd(VANTORA_ATUALIZADOR_EXE);
  EXPECT_NE(ajudante.find("libcurl"), std::string::npos) << ajudante;
  EXPECT_NE(ajudante.find("libarchive"), std::string::npos) << ajudante;
}

// ---- unpacking and the swap -------------------------------------------------------------------

class Pacotes : public ::testing::Test {
 protected:
  // Member order pasta, app, antes matters: app is created inside pasta, and the snapshot is taken
  // after app exists.
  Pacotes() : app(teste::criar_pasta_app(pasta.pasta())), antes(teste::conteudo_da_pasta(app)) {}
  Resultado<fs::path> desempacotar_(const std::vector<Entrada>& es) {
    // Builds an archive from the entries and unpacks it beside app.
    auto p = teste::montar_pacote(es);
    return desempacotar(teste::bytes_de(p), app);
  }

  PastaTemporaria pasta;
  fs::path app;
  std::map<std::string, std::string> antes;
};

TEST_F(Pacotes, PacotesHostisSaoRecusadosEAPastaFicaIntacta) {
  auto bom = teste::pacote_bom();
  // com adds entries to the good archive and sem removes one entry by name, so each case differs
  // from a valid archive in a single way.
  auto com = [&](std::vector<Entrada> extra) {
    auto es = bom;
    es.insert(es.end(), extra.begin(), extra.end());
    return es;
  };
  auto sem = [&](const std::string& nome) {
    auto es = bom;
    std::erase_if(es, [&](const Entrada& e) { return e.nome == nome; });
    return es;
  };
  auto nao_executavel = bom;
  // Expected below to report that `vantora` is missing, so entry 1 is the main executable, and an
  // entry without execute permission counts as absent.
  nao_executavel[1].modo = 0644;
  struct Caso {
    const char* nome;
    std::vector<Entrada> entradas;
    std::string erro;
  };
  // Hard-link targets are named from the archive root, so "Outra/x" leaves the top folder. An
  // absolute hard-link target is reported as an absolute path, not as a leaving link. The two
  // orders of the link-through-link case are both refused, each naming the entry that completed
  // the chain.
  const Caso casos[] = {
      {"caminho absoluto", com({{"/tmp/vantora-fora", 'f', "x"}}),
       "the update archive holds an absolute path: /tmp/vantora-fora"},
      {"entrada com ..", com({{"Vantora/../fora", 'f', "x"}}),
       "the update archive holds a path with `..`: Vantora/../fora"},
      {"link simbólico para fora", com({{"Vantora/icons/l", 'l', "", "../../fora"}}),
       "the update archive holds a link that leaves its folder: Vantora/icons/l"},
      {"link simbólico absoluto", com({{"Vantora/l", 'l', "", "/etc/passwd"}}),
       "the update archive holds a link that leaves its folder: Vantora/l"},
      {"link físico para fora da pasta", com({{"Vantora/h", 'h', "", "Outra/x"}}),
       "the update archive holds a link that leaves its folder: Vantora/h"},
      {"link físico absoluto", com({{"Vantora/h", 'h', "", "/etc/passwd"}}),
       "the update archive holds an absolute path: /etc/passwd"},
      {"escrita através de um link",
       com({{"Vantora/icons/l", 'l', "", ".."}, {"Vantora/icons/l/x", 'f', "x"}}),
       "the update cannot be unpacked: "},
      // Each looks inside as text; together `z` resolves above the folder.
      {"link através de outro link",
       com({{"Vantora/x/y", 'l', "", ".."}, {"Vantora/z", 'l', "", "x/y/.."}}),
       "the update archive holds a link through another link: Vantora/z"},
      {"link posto onde outro já passou",
       com({{"Vantora/z", 'l', "", "x/y/.."}, {"Vantora/x/y", 'l', "", ".."}}),
       "the update archive holds a link through another link: Vantora/x/y"},
      {"link físico através de um link",
       com({{"Vantora/x/y", 'l', "", "."}, {"Vantora/h", 'h', "", "Vantora/x/y/vantora"}}),
       "the update archive holds a link through another link: Vantora/h"},
      {"dispositivo", com({{"Vantora/null", 'c'}}),
       "the update archive holds a device or other special file: Vantora/null"},
      {"fila nomeada", com({{"Vantora/fila", 'p'}}),
       "the update archive holds a device or other special file: Vantora/fila"},
      {"duas pastas no topo", com({{"Outra/x", 'f', "x"}}),
       "the update archive must hold a single top folder"},
      {"arquivo solto no topo",
       {{"vantora", 'f', "x", "", 0755}},
       "the update archive must hold a single top folder"},
      {"sem o processo das janelas", sem("Vantora/vantora-janelas"),
       "the update archive lacks the executable `vantora-janelas`"},
      {"sem o ajudante da atualização", sem("Vantora/vantora-atualizador"),
       "the update archive lacks the executable `vantora-atualizador`"},
      {"sem o coletor", sem("Vantora/vantora-collector"),
       "the update archive lacks the executable `vantora-collector`"},
      {"sem o app", sem("Vantora/vantora"), "the update archive lacks the executable `vantora`"},
      {"app sem permissão de execução", nao_executavel,
       "the update archive lacks the executable `vantora`"},
      {"vazio", {}, "the update archive is empty"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    auto r = desempacotar_(c.entradas);
    ASSERT_FALSE(r.ok());
    // Only the prefix of each expected message is compared, so cases such as writing through a
    // link fix only its opening words.
    EXPECT_EQ(r.erro().substr(0, c.erro.size()), c.erro) << r.erro();
    EXPECT_EQ(teste::conteudo_da_pasta(app), antes);
    // After each refusal pasta must hold only the top folder, so no temporary unpack folder may be
    // left behind.
    EXPECT_EQ(teste::nomes_em(pasta.pasta()), std::set<std::string>{"Vantora"});
  }
  // The absolute-path entry must not have been written outside the folder either.
  EXPECT_FALSE(fs::exists("/tmp/vantora-fora"));
  auto lixo = desempacotar(teste::bytes_de("isto não é um pacote"), app);
  ASSERT_FALSE(lixo.ok());
  // Bytes that are no archive must fail with the read-error prefix, not a later check.
  EXPECT_EQ(lixo.erro().rfind("the update archive cannot be read: ", 0), 0u) << lixo.erro();
}

TEST_F(Pacotes, LimiteDoTamanhoDesempacotado) {
  auto es = teste::pacote_bom();
  es.push_back({"Vantora/grande", 'f', std::string(5000, 'x')});
  auto p = teste::montar_pacote(es);
  // The first limit, 4096, is the unpacked byte count named in the error; the 5000-byte entry
  // alone exceeds it.
  auto r = desempacotar(teste::bytes_de(p), app, LimitesPacote{4096, 100});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(), "the update is larger than 4096 bytes once unpacked");
  EXPECT_EQ(teste::nomes_em(pasta.pasta()), std::set<std::string>{"Vantora"});
}

TEST_F(Pacotes, UmBomPacoteSubstituiAPastaInteiraEATrocaPodeSerDesfeita) {
  auto es = teste::pacote_bom();
  // A relative symlink, a hard link named from the archive root and a setuid, world-writable file
  // are checked after the swap.
  es.push_back({"Vantora/icons/atalho.png", 'l', "", "32x32.png"});
  es.push_back({"Vantora/icons/copia.png", 'h', "", "Vantora/icons/32x32.png"});
  es.push_back({"Vantora/suid", 'f', "x", "", 04777});
  // Mode 0750 on the old folder, which the swap must carry over to the new one.
  fs::permissions(app, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // Left by an install that ended mid-way; other names beside the folder are not ours.
  teste::escrever_arquivo(pasta / ".Vantora.nova-aB3xYz" / "vantora", "resto");
  teste::escrever_arquivo(pasta / ".Vantora.nova-curto", "não é nosso");
  auto nova = desempacotar_(es);
  EXPECT_FALSE(fs::exists(pasta / ".Vantora.nova-aB3xYz"));
  fs::remove(pasta / ".Vantora.nova-curto");
  ASSERT_TRUE(nova.ok()) << nova.erro();
  // The new folder is unpacked as a sibling of app, and app is not touched until the swap.
  EXPECT_EQ(nova->parent_path(), pasta.pasta());
  EXPECT_EQ(teste::conteudo_da_pasta(app), antes) << "desempacotar não toca a pasta do app";

  // trocar_pastas returns an object that can either restore the old folder (desfazer) or commit
  // the new one (manter).
  auto troca = trocar_pastas(nova.valor(), app);
  ASSERT_TRUE(troca.ok()) << troca.erro();
  auto depois = teste::conteudo_da_pasta(app);
  // The new tree replaces the old one entirely, so a file only the old folder had is gone rather
  // than merged.
  EXPECT_EQ(depois.count("so-na-velha.txt"), 0u);
  EXPECT_EQ(depois["vantora"], teste::SCRIPT_NOVO);
  EXPECT_EQ(depois["icons/32x32.png"], "png novo");
  EXPECT_EQ(depois["icons/copia.png"], "png novo");
  EXPECT_EQ(fs::read_symlink(app / "icons" / "atalho.png"), "32x32.png");
  EXPECT_EQ(fs::status(app).permissions(),
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  // 04777 in the archive becomes 0755: the setuid bit and the group and other write bits are
  // dropped.
  EXPECT_EQ(fs::status(app / "suid").permissions(), fs::perms(0755));
  EXPECT_EQ(verificar_reinicio(app / "vantora", app), std::nullopt);

  // desfazer returns std::nullopt on success and must restore the old content with nothing else
  // left in pasta.
  ASSERT_EQ(troca->desfazer(), std::nullopt);
  EXPECT_EQ(teste::conteudo_da_pasta(app), antes);
  EXPECT_EQ(teste::nomes_em(pasta.pasta()), std::set<std::string>{"Vantora"});

  auto de_novo = trocar_pastas(desempacotar_(es).valor(), app);
  ASSERT_TRUE(de_novo.ok());
  // manter keeps the new folder and must leave no copy of the old one beside it.
  de_novo->manter();
  EXPECT_EQ(teste::conteudo_da_pasta(app)["vantora"], teste::SCRIPT_NOVO);
  EXPECT_EQ(teste::nomes_em(pasta.pasta()), std::set<std::string>{"Vantora"});
}

TEST_F(Pacotes, ReinicioSoQuandoOExecutavelEODaPasta) {
  EXPECT_EQ(verificar_reinicio(app / "vantora", app), std::nullopt);
  // A path through "." is accepted, so the paths are compared after normalising.
  EXPECT_EQ(verificar_reinicio(app / "." / "vantora", app), std::nullopt);
  auto f = verificar_reinicio(pasta / "outro" / "vantora", app);
  ASSERT_TRUE(f);
  EXPECT_NE(f->find("a restart would not run the new version"), std::string::npos);
  fs::permissions(app / "vantora", fs::perms::owner_read | fs::perms::owner_write);
  // The missing execute bit is asserted only for a non-root user, since root's permission checks
  // differ.
  if (::geteuid() != 0) {
    EXPECT_TRUE(verificar_reinicio(app / "vantora", app));
  }
}

// ---- HTTPS ------------------------------------------------------------------------------------

class Https : public ::testing::Test {
 protected:
  // Member order pasta, autoridade, servidor: the server needs the authority, and both live in
  // pasta.
  Https() : autoridade(pasta / "ca"), servidor(autoridade, pasta / "www") {}

  // Fixes plataformas to LINUX and trusts only the test authority, so results do not depend on the
  // host.
  ConfigAtualizador config(std::vector<std::string> endpoints = {}) {
    ConfigAtualizador c;
    c.endpoints = std::move(endpoints);
    c.versao_atual = VERSAO;
    c.ca = autoridade.ca;
    c.plataformas = LINUX;
    // The transfers run in the helper the application ships with, as in the application.
    c.ajudante = VANTORA_ATUALIZADOR_EXE;
    return c;
  }
  // Builds an updater and moves it out of the Resultado.
  Atualizador atualizador(ConfigAtualizador c) {
    auto a = Atualizador::criar(std::move(c));
    EXPECT_TRUE(a.ok()) << a.erro();
    return std::move(a.valor());
  }
  static std::string manifesto(const std::string& versao, const std::string& url) {
    // A minimal manifest with a non-empty base64 signature; the check step accepts it below.
    return json{{"version", versao}, {"url", url}, {"signature", "c2ln"}}.dump();
  }

  PastaTemporaria pasta;
  teste::AutoridadeTeste autoridade;
  teste::ServidorHttps servidor;
};

TEST_F(Https, EnderecoQueNaoEHttpsERecusadoAoCriar) {
  auto r = Atualizador::criar(config({"http://127.0.0.1:8080/baixar/atualizacao.json"}));
  ASSERT_FALSE(r.ok());
  // A plain http endpoint is refused when the updater is created, before any request. Text that is
  // no address at all gets a different message.
  EXPECT_EQ(r.erro(), "The configured updater endpoint must use a secure protocol like `https`.");
  auto ruim = Atualizador::criar(config({"não é um endereço"}));
  ASSERT_FALSE(ruim.ok());
  EXPECT_NE(ruim.erro(), r.erro());
}

TEST_F(Https, VerificacaoPor204PorVersaoEPorStatus) {
  auto a = atualizador(config({servidor.url("/m")}));
  servidor.rotas({{"/m", {{"status", 204}}}});
  auto r = a.procurar();
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_FALSE(r.valor());
  // 204 means no update. Each logged request pairs the path with the media type the client sent.
  EXPECT_EQ(servidor.pedidos(), std::vector<std::string>{"/m\tapplication/json"});

  servidor.rotas({{"/m", {{"corpo", manifesto("0.1.30", "https://x/p.tar.gz")}}}});
  r = a.procurar();
  ASSERT_TRUE(r.ok()) << r.erro();
  ASSERT_TRUE(r.valor());
  EXPECT_EQ(r.valor()->versao, "0.1.30");
  EXPECT_EQ(r.valor()->url, "https://x/p.tar.gz");

  servidor.rotas({{"/m", {{"corpo", manifesto("0.1.29", "https://x/p.tar.gz")}}}});
  r = a.procurar();
  ASSERT_TRUE(r.ok()) << r.erro();
  // The running version itself is not offered, so the result is ok but empty.
  EXPECT_FALSE(r.valor());

  servidor.rotas({{"/m", {{"status", 500}, {"corpo", "quebrado"}}}});
  r = a.procurar();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(), "the update check failed with status: 500 Internal Server Error");

  servidor.rotas({{"/m", {{"corpo", "<html>"}}}});
  r = a.procurar();
  ASSERT_FALSE(r.ok());
  // An HTML body fails at its first byte.
  EXPECT_EQ(r.erro(), "the update manifest is not valid JSON (at byte 1)");
}

TEST_F(Https, CertificadoDeOutraAutoridadeERecusado) {
  servidor.rotas({{"/m", {{"status", 204}}}});
  auto c = config({servidor.url("/m")});
  teste::AutoridadeTeste outra(pasta / "outra-ca");
  c.ca = outra.ca;
  auto r = atualizador(c).procurar();
  ASSERT_FALSE(r.ok());
  // A server certificate from an authority other than c.ca must fail with the TLS library's
  // certificate error.
  EXPECT_NE(r.erro().find("SSL certificate problem"), std::string::npos) << r.erro();
}

TEST_F(Https, DownloadStatusRedirecionamentoELimite) {
  servidor.arquivo("p.tar.gz", std::string(5000, 'z'));
  auto http_local = "http://127.0.0.1:9/p.tar.gz";
  servidor.rotas({{"/p.tar.gz", {{"arquivo", "p.tar.gz"}}},
                  {"/volta", {{"status", 302}, {"cabecalhos", {{"Location", "/p.tar.gz"}}}}},
                  {"/para-http", {{"status", 301}, {"cabecalhos", {{"Location", http_local}}}}}});
  // No endpoints are needed for downloading; only the URL in Atualizacao is used.
  auto c = config();
  auto a = atualizador(c);
  Atualizacao u;

  u.url = servidor.url("/p.tar.gz");
  auto r = a.baixar(u);
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r->size(), 5000u);
  EXPECT_EQ(servidor.pedidos().back(), "/p.tar.gz\tapplication/octet-stream");

  // A 302 with a relative Location is followed to the file.
  u.url = servidor.url("/volta");
  r = a.baixar(u);
  ASSERT_TRUE(r.ok()) << r.erro();
  EXPECT_EQ(r->size(), 5000u);

  u.url = servidor.url("/nao-existe");
  r = a.baixar(u);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(), "Download request failed with status: 404 Not Found");

  // A redirect to http is refused, and the error names the target.
  u.url = servidor.url("/para-http");
  r = a.baixar(u);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(), std::string("the request was redirected to an address that is not https: ") +
                          http_local);

  // A plain http URL is refused with its own message, distinct from the redirect case.
  u.url = http_local;
  r = a.baixar(u);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(), std::string("the address does not use https: ") + http_local);

  // c was copied into the first updater, so this limit applies only to the new one built below;
  // 5000 bytes exceed 1000.
  c.limite_download = 1000;
  u.url = servidor.url("/p.tar.gz");
  r = atualizador(c).baixar(u);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.erro(), "the download is larger than the limit of 1000 bytes");
}

}  // namespace
}  // namespace vantora::atualizador
