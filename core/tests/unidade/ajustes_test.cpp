#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <thread>

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/ligacoes.hpp"
#include "nucleo/log.hpp"
#include "nucleo/pastas.hpp"

namespace vantora {
namespace {

using teste::escrever_arquivo;
using teste::HomeTemporaria;
using teste::ler_arquivo;

mode_t modo_de(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Files left in ~/.vantora besides the ones named.
std::vector<std::string> sobras(const std::filesystem::path& pasta) {
  std::vector<std::string> r;
  for (const auto& e : std::filesystem::directory_iterator(pasta)) {
    auto nome = e.path().filename().string();
    if (nome != "app.json" && nome != "ligacoes.json") r.push_back(nome);
  }
  return r;
}

TEST(Ajustes, CaminhosComHomeAusenteOuInvalido) {
  HomeTemporaria home;
  EXPECT_EQ(arquivo_app(), home.pasta() / ".vantora" / "app.json");
  EXPECT_EQ(arquivo_avisos_desligados(), home.pasta() / ".vantora" / "avisos-desligados");
  EXPECT_EQ(arquivo_pastas_ignoradas(), home.pasta() / ".vantora" / "pastas-ignoradas.json");
  EXPECT_EQ(arquivo_ligacoes(), home.pasta() / ".vantora" / "ligacoes.json");
  ::unsetenv("HOME");
  EXPECT_EQ(pasta_home(), std::filesystem::path());
  EXPECT_EQ(arquivo_app().string(), ".vantora/app.json");
  ::setenv("HOME", "/home/n\xe3o", 1);  // Latin-1, not UTF-8
  EXPECT_EQ(pasta_home(), std::filesystem::path());
  ::setenv("HOME", "/home/ana/", 1);  // used as it is
  EXPECT_EQ(pasta_home().string(), "/home/ana/");
}

TEST(Ajustes, LerConfigApp) {
  struct Caso {
    const char* nome;
    std::optional<std::string> conteudo;  // none: no file
    std::optional<ConfigApp> esperado;
  };
  const Caso casos[] = {
      {"sem arquivo", std::nullopt, std::nullopt},
      {"vazio", "", std::nullopt},
      {"não é JSON", "central=https://x", std::nullopt},
      {"cortado", R"({"central":"https://x","hookP)", std::nullopt},
      {"topo lista", R"(["https://x"])", std::nullopt},
      {"central número", R"({"central":5,"hookPort":"1"})", std::nullopt},
      {"central nulo", R"({"central":null})", std::nullopt},
      {"sem central", R"({"hookPort":"1","configurado":true})", std::nullopt},
      {"utf-8 inválido", "{\"central\":\"https://x\xff\"}", std::nullopt},
      {"lixo depois", R"({"central":"https://x"} {})", std::nullopt},
      {"marca BOM", "\xEF\xBB\xBF{\"central\":\"https://x\"}", std::nullopt},
      {"só central", R"({"central":"https://x"})", ConfigApp{"https://x", "4747", false}},
      {"espaços em volta", " \n{\"central\":\"https://x\"}\n\t",
       ConfigApp{"https://x", "4747", false}},
      {"tipos errados", R"({"central":"c","hookPort":4848,"configurado":"sim"})",
       ConfigApp{"c", "4747", false}},
      {"textos vazios e chave a mais", R"({"central":"","hookPort":"","configurado":true,"x":1})",
       ConfigApp{"", "", true}},
      {"chave repetida", R"({"central":"a","hookPort":"1","central":"b"})",
       ConfigApp{"b", "1", false}},
  };
  for (const auto& c : casos) {
    HomeTemporaria home;
    if (c.conteudo) escrever_arquivo(arquivo_app(), *c.conteudo);
    EXPECT_EQ(ler_config_app(), c.esperado) << c.nome;
    EXPECT_EQ(endereco_central(), c.esperado ? c.esperado->central : CENTRAL_PADRAO) << c.nome;
  }
  HomeTemporaria home;
  std::filesystem::create_directories(arquivo_app());  // a folder in its place: unreadable
  EXPECT_EQ(ler_config_app(), std::nullopt);
}

TEST(Ajustes, GravarConfigAppCompactoOrdenadoSemQuebraFinal) {
  HomeTemporaria home;
  ASSERT_EQ(gravar_config_app({"https://ação.example/\"x\"", "4848", true}), std::nullopt);
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://ação.example/\"x\"","configurado":true,"hookPort":"4848"})");
  EXPECT_EQ(ler_config_app(), (ConfigApp{"https://ação.example/\"x\"", "4848", true}));
  EXPECT_EQ(sobras(home / ".vantora"), std::vector<std::string>{});

  // Replacing it keeps it whole; a folder in the way is the system's error text.
  ASSERT_EQ(gravar_config_app({"https://b", "", false}), std::nullopt);
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://b","configurado":false,"hookPort":""})");
  HomeTemporaria outra;
  escrever_arquivo(outra / ".vantora", "não é uma pasta");
  auto erro = gravar_config_app({"https://b", "4747", false});
  ASSERT_TRUE(erro);
  EXPECT_NE(erro->find("os error"), std::string::npos) << *erro;
}

// A child that writes a settings file is ended in the middle of its write (a file-size limit
// that the write crosses), or sees the write fail as on a full disk: the previous file stays
// whole either way, and no temporary file is left after a failure that was reported.
TEST(Ajustes, EscritaInterrompidaDeixaOArquivoAnterior) {
  struct Caso {
    const char* nome;
    std::function<Falha(const std::string&)> gravar;
    std::function<std::filesystem::path()> arquivo;
  };
  const Caso casos[] = {
      {"app.json",
       [](const std::string& c) {
         return gravar_config_app({c, "4747", false});
       },
       arquivo_app},
      {"ligacoes.json",
       [](const std::string& c) {
         return gravar_ligacoes({{"0123abcd", c, {"/a"}}, {"89abcdef", "https://b", {"/b"}}});
       },
       arquivo_ligacoes},
  };
  for (const auto& c : casos) {
    for (bool morre : {true, false}) {
      SCOPED_TRACE(std::string(c.nome) + (morre ? " morto" : " disco cheio"));
      HomeTemporaria home;
      ASSERT_EQ(c.gravar("https://antigo"), std::nullopt);
      const std::string antes = ler_arquivo(c.arquivo());
      const mode_t modo_antes = modo_de(c.arquivo());
      const std::string enorme = "https://" + std::string(1 << 20, 'x');

      pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        if (!morre) ::signal(SIGXFSZ, SIG_IGN);
        rlimit sem_core{0, 0}, limite{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_CORE, &sem_core);
        ::setrlimit(RLIMIT_FSIZE, &limite);
        Falha erro = c.gravar(enorme);
        // Reported failure: 3; unexpected success: 4.
        ::_exit(erro ? 3 : 4);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      if (morre) {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGXFSZ);
      } else {
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 3);
        EXPECT_EQ(sobras(home / ".vantora"), std::vector<std::string>{});
      }
      EXPECT_EQ(ler_arquivo(c.arquivo()), antes);
      EXPECT_EQ(modo_de(c.arquivo()), modo_antes);
    }
  }
}

TEST(Ajustes, NormalizarCentral) {
  struct Caso {
    std::string entrada;
    std::optional<std::string> esperado;
  };
  const Caso casos[] = {
      {"https://central.example", "https://central.example"},
      {"  https://central.example///", "https://central.example"},
      {"\u00a0\u3000\thttps://c.example/\n\u2003", "https://c.example"},
      {"https://c.example/base/", "https://c.example/base"},
      {"https://", std::nullopt},
      {"https:///", std::nullopt},
      {"https://x", "https://x"},
      {"HTTPS://c.example", std::nullopt},
      {"Https://c.example", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"c.example", std::nullopt},
      {"ftp://c.example", std::nullopt},
      {"http://c.example", std::nullopt},
      {"http://localhost", "http://localhost"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://localhost/painel/", "http://localhost/painel"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:3000", "http://127.0.0.1:3000"},
      {"http://127.0.0.1:3000/base", "http://127.0.0.1:3000/base"},
      // Hosts that only begin like the loopback names: the token would travel in the clear.
      {"http://localhost.example.com", std::nullopt},
      {"http://localhostile.com", std::nullopt},
      {"http://127.0.0.1@example.com", std::nullopt},
      {"http://127.0.0.1.example.com", std::nullopt},
      // The same with a port's digits after the dot: only a ':' starts a port.
      {"http://localhost.8080", std::nullopt},
      {"http://127.0.0.1.5", std::nullopt},
      {"http://127.0.0.10", std::nullopt},
      {"http://localhost:80@example.com", std::nullopt},
      {"http://localhost:@example.com", std::nullopt},
      {"http://localhost:", std::nullopt},
      {"http://localhost:123456", std::nullopt},
      // One rule for the port of both schemes: 1 to 65535, digits only, never empty.
      {"http://localhost:0", std::nullopt},
      {"http://localhost:00000", std::nullopt},
      {"http://localhost:1", "http://localhost:1"},
      {"http://localhost:65535", "http://localhost:65535"},
      {"http://localhost:65536", std::nullopt},
      {"http://localhost:99999", std::nullopt},
      {"http://localhost:99999/base", std::nullopt},
      {"http://localhost:/base", std::nullopt},
      {"http://localhost:+80", std::nullopt},
      {"https://c.example:0", std::nullopt},
      {"https://c.example:65535", "https://c.example:65535"},
      {"https://c.example:99999", std::nullopt},
      {"https://c.example:", std::nullopt},
      {"https://c.example:/base", std::nullopt},
      {"https://[::1]:", std::nullopt},
      {"https://[::1]:0", std::nullopt},
      {"http://localhost\\@example.com", std::nullopt},
      {"http://LOCALHOST", std::nullopt},
      // White space before a final "/" goes with it.
      {"https://c.example /", "https://c.example"},
      {"https://c.example/\u00a0/ ", "https://c.example"},
      {"http://localhost:8080 /", "http://localhost:8080"},
      // No host the collector could reach.
      {"https://:", std::nullopt},
      {"https://:443", std::nullopt},
      {"https://?x", std::nullopt},
      {"https://#x", std::nullopt},
      {"https:// /", std::nullopt},
      {"https://a b", std::nullopt},
      {"https://a\u00a0b", std::nullopt},
      {"https://a\tb/base", std::nullopt},
      {"https://user@", std::nullopt},
      {"https://user@:8443/x", std::nullopt},
      {"https://[]:8443", std::nullopt},
      {"https://[::1", std::nullopt},
      {"https://c.example:porta", std::nullopt},
      {"https://c.example:65536", std::nullopt},
      // Hosts with a port, a user part, a literal address, a path or a query stay as written.
      {"https://c.example:8443/base/", "https://c.example:8443/base"},
      {"https://eu@c.example", "https://eu@c.example"},
      {"https://[::1]:8443", "https://[::1]:8443"},
      {"https://c.example?x=1", "https://c.example?x=1"},
      {"https://c.example/a b", "https://c.example/a b"},
      {"https://central.exemplo.com.br", "https://central.exemplo.com.br"},
      {"https://pr\u00e9dio.example", "https://pr\u00e9dio.example"},
  };
  for (const auto& c : casos) EXPECT_EQ(normalizar_central(c.entrada), c.esperado) << c.entrada;
}

TEST(Ajustes, ArquivoPastas) {
  struct Caso {
    std::optional<std::string> conteudo;
    std::vector<std::string> esperado;
  };
  const Caso casos[] = {
      {std::nullopt, {}},
      {"nada", {}},
      {R"(["/a"])", {}},
      {R"({"outras":["/a"]})", {}},
      {R"({"pastas":"/a"})", {}},
      {R"({"pastas":[]})", {}},
      {R"({"pastas":["/a",3,"/b",null]})", {"/a", "/b"}},
      {"{\"pastas\":[\"/a\xff\"]}", {}},
  };
  for (const auto& c : casos) {
    HomeTemporaria home;
    if (c.conteudo) escrever_arquivo(arquivo_pastas(), *c.conteudo);
    EXPECT_EQ(ler_arquivo_pastas(), c.esperado) << c.conteudo.value_or("(sem arquivo)");
  }
  HomeTemporaria home;
  ASSERT_EQ(gravar_arquivo_pastas({"/home/ana/código", "/srv/b"}), std::nullopt);
  EXPECT_EQ(ler_arquivo(arquivo_pastas()),
            "{\n  \"pastas\": [\n    \"/home/ana/código\",\n    \"/srv/b\"\n  ]\n}");
  ASSERT_EQ(gravar_arquivo_pastas({}), std::nullopt);
  EXPECT_EQ(ler_arquivo(arquivo_pastas()), "{\n  \"pastas\": []\n}");
}

TEST(Ajustes, PastasIgnoradas) {
  struct Caso {
    std::optional<std::string> conteudo;
    std::vector<std::string> esperado;
  };
  const Caso casos[] = {
      {std::nullopt, {}},
      {"[", {}},
      {R"({"pastas":["Mesa"]})", {}},
      {R"(["Mesa",1])", {}},
      {R"(["Mesa"] x)", {}},
      {R"([])", {}},
      {R"( ["Mesa","Documentos"] )", {"Mesa", "Documentos"}},
  };
  for (const auto& c : casos) {
    HomeTemporaria home;
    if (c.conteudo) escrever_arquivo(arquivo_pastas_ignoradas(), *c.conteudo);
    EXPECT_EQ(ler_pastas_ignoradas(), c.esperado) << c.conteudo.value_or("(sem arquivo)");
  }

  HomeTemporaria home;
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(marcar_pasta_ignorada("Mesa", true));
  EXPECT_EQ(ler_arquivo(arquivo_pastas_ignoradas()), R"(["Mesa"])");
  auto r = marcar_pasta_ignorada("Mesa", false);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r.valor().empty());
  EXPECT_EQ(ler_arquivo(arquivo_pastas_ignoradas()), "[]");
  escrever_arquivo(arquivo_pastas_ignoradas(), R"(["Mesa","A","Mesa","B"])");
  ASSERT_TRUE(marcar_pasta_ignorada("Mesa", true));
  EXPECT_EQ(ler_arquivo(arquivo_pastas_ignoradas()), R"(["A","B","Mesa"])");
}

// Read-modify-write changes from many threads at once: none is lost.
TEST(Ajustes, MarcasDeVariasThreadsNaoSePerdem) {
  HomeTemporaria home;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) {
        std::string nome = "p";
        nome += std::to_string(t);
        nome += '-';
        nome += std::to_string(i);
        (void)marcar_pasta_ignorada(nome, true);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ler_pastas_ignoradas().size(), 80u);
}

TEST(Ajustes, AvisosLigados) {
  HomeTemporaria home;
  EXPECT_TRUE(avisos_ligados());  // not even ~/.vantora
  escrever_arquivo(arquivo_avisos_desligados(), "");
  EXPECT_FALSE(avisos_ligados());
  std::filesystem::remove(arquivo_avisos_desligados());
  EXPECT_TRUE(avisos_ligados());
  // Only its presence counts: turning them off over a flag a person wrote in keeps the text.
  escrever_arquivo(arquivo_avisos_desligados(), "desliguei em maio");
  definir_avisos(false);
  EXPECT_EQ(ler_arquivo(arquivo_avisos_desligados()), "desliguei em maio");
  EXPECT_FALSE(avisos_ligados());
}

// A desktop whose watch of ~/.vantora the test fires by hand.
class PlataformaQueVigia : public plataforma::PlataformaTeste {
 public:
  bool vigiar_pasta(const std::string& pasta, std::function<void()> mudou) override {
    vigiada = pasta;
    avisar = std::move(mudou);
    return true;
  }
  std::string vigiada;
  std::function<void()> avisar;
};

TEST(Ajustes, AppJsonEAvisosFicamGuardadosAteUmaEscritaOuAVigia) {
  HomeTemporaria home;
  PlataformaQueVigia p;
  ASSERT_TRUE(vigiar_ajustes(p));
  struct Parar {
    ~Parar() { parar_de_vigiar_ajustes(); }
  } parar;
  EXPECT_EQ(p.vigiada, pasta_vantora().string());

  escrever_arquivo(arquivo_app(), R"({"central":"https://a.example"})");
  EXPECT_EQ(ler_config_app(), (ConfigApp{"https://a.example", "4747", false}));
  EXPECT_TRUE(avisos_ligados());
  // Changed by hand: the kept values stand until the watch reports the change.
  escrever_arquivo(arquivo_app(), R"({"central":"https://b.example"})");
  escrever_arquivo(arquivo_avisos_desligados(), "");
  EXPECT_EQ(endereco_central(), "https://a.example");
  EXPECT_TRUE(avisos_ligados());
  p.avisar();
  EXPECT_EQ(endereco_central(), "https://b.example");
  EXPECT_FALSE(avisos_ligados());

  // This process's own writes count at once.
  ASSERT_FALSE(gravar_config_app({"https://c.example", "4848", true}));
  EXPECT_EQ(ler_config_app(), (ConfigApp{"https://c.example", "4848", true}));
  definir_avisos(true);
  EXPECT_TRUE(avisos_ligados());
  EXPECT_FALSE(std::filesystem::exists(arquivo_avisos_desligados()));
  definir_avisos(false);
  EXPECT_FALSE(avisos_ligados());
  std::filesystem::remove(arquivo_app());
  p.avisar();
  EXPECT_EQ(ler_config_app(), std::nullopt);

  // Another HOME is another folder: nothing kept from the first one.
  HomeTemporaria outra;
  EXPECT_EQ(ler_config_app(), std::nullopt);
  EXPECT_TRUE(avisos_ligados());
}

// ---- files that are there but do not read ------------------------------------------------------

namespace fs = std::filesystem;

// A settings file the application writes over: its reader, a writer through the real code, a
// text that reads well and one of the wrong shape.
struct ArquivoDeAjuste {
  const char* nome;
  std::function<fs::path()> caminho;
  std::function<bool()> lido_como_ausente;
  std::function<Falha()> gravar;
  std::string bom;
  std::string forma_errada;
  std::string defeito_forma;
  bool privado;
};

const std::vector<ArquivoDeAjuste>& arquivos_de_ajuste() {
  static const std::vector<ArquivoDeAjuste> a = {
      {"app.json", arquivo_app, [] { return !ler_config_app(); },
       [] {
         return gravar_config_app({"https://novo.example", "4747", true});
       },
       R"({"central":"https://velho.example","configurado":true,"hookPort":"4848"})",
       R"(["https://velho.example"])", "não é um objeto JSON", false},
      {"ligacoes.json", arquivo_ligacoes, [] { return !ler_ligacoes(); },
       [] {
         return gravar_ligacoes(
             {{"0123abcd", "https://a.example", {"/a"}}, {"89abcdef", "https://b", {"/b"}}});
       },
       R"({"ligacoes":[{"central":"https://a","id":"0123abcd","pastas":["/pasta/a"]}]})",
       R"({"ligacoes":{}})", "não tem a lista \"ligacoes\"", true},
      {"pastas.json", arquivo_pastas, [] { return ler_arquivo_pastas().empty(); },
       [] { return gravar_arquivo_pastas({"/nova"}); }, R"({"pastas":["/casa/a","/casa/b"]})",
       R"(["/casa/a"])", "não é um objeto JSON", false},
      {"pastas-ignoradas.json", arquivo_pastas_ignoradas,
       [] { return ler_pastas_ignoradas().empty(); },
       [] {
         auto r = marcar_pasta_ignorada("Nova", true);
         return r ? Falha() : Falha(r.erro());
       },
       R"(["Mesa","Documentos"])", R"(["Mesa",1])", "tem um item que não é texto", false},
  };
  return a;
}

// How a file is broken: `preparar` puts it in place from the text that reads well; `defeito` is
// what the log says (its start, for the parser's own words).
struct Quebra {
  const char* nome;
  std::function<void(const ArquivoDeAjuste&, const fs::path&)> preparar;
  std::string defeito;
};

const std::vector<Quebra>& quebras() {
  static const std::vector<Quebra> q = {
      {"cortado a dois terços",
       [](const ArquivoDeAjuste& a, const fs::path& p) {
         escrever_arquivo(p, a.bom.substr(0, a.bom.size() * 2 / 3));
       },
       "acaba no meio do JSON (cortado?)"},
      {"byte inválido",
       [](const ArquivoDeAjuste& a, const fs::path& p) {
         std::string t = a.bom;
         t.insert(t.find('"') + 1, "\xff");
         escrever_arquivo(p, t);
       },
       "não é texto UTF-8"},
      {"marca BOM",
       [](const ArquivoDeAjuste& a, const fs::path& p) {
         escrever_arquivo(p, "\xEF\xBB\xBF" + a.bom);
       },
       "começa com a marca de ordem de bytes (BOM), que JSON não admite"},
      {"vazio", [](const ArquivoDeAjuste&, const fs::path& p) { escrever_arquivo(p, ""); },
       "está vazio"},
      {"não é JSON",
       [](const ArquivoDeAjuste&, const fs::path& p) { escrever_arquivo(p, "central = velho"); },
       "não é JSON: "},
      {"forma errada",
       [](const ArquivoDeAjuste& a, const fs::path& p) { escrever_arquivo(p, a.forma_errada); },
       ""},  // the file's own
      {"pasta",
       [](const ArquivoDeAjuste&, const fs::path& p) { fs::create_directories(p / "dentro"); },
       "é uma pasta"},
      {"pipe",
       [](const ArquivoDeAjuste&, const fs::path& p) {
         fs::create_directories(p.parent_path());
         ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
       },
       "não é um arquivo comum"},
      {"link quebrado",
       [](const ArquivoDeAjuste&, const fs::path& p) {
         fs::create_directories(p.parent_path());
         fs::create_symlink("nao-existe", p);
       },
       "é um link para um caminho que não existe"},
  };
  return q;
}

// The kept copies beside a file.
std::vector<fs::path> guardados(const fs::path& arquivo) {
  std::vector<fs::path> r;
  const std::regex nome(std::regex_replace(arquivo.filename().string(), std::regex("\\."), "\\.") +
                        "\\.ilegivel-[0-9]{8}-[0-9]{6}(-[0-9]+)?");
  for (const auto& e : fs::directory_iterator(arquivo.parent_path()))
    if (std::regex_match(e.path().filename().string(), nome)) r.push_back(e.path());
  std::sort(r.begin(), r.end());
  return r;
}

class AjustesComLog : public ::testing::Test {
 protected:
  std::string log() { return ler_arquivo(arquivo_log()); }
};

// Every file the application writes over, broken in every way: it still reads as absent, the
// log says once which file and what is wrong, and the first write keeps it beside itself (as
// it was: its bytes, a pipe as a pipe, a link as a link, never followed; as private as the file
// is meant to be) and names both files in the log. A folder in its place is never moved nor
// written into. A later write over the file that now reads well keeps nothing more.
TEST_F(AjustesComLog, ArquivoQueNaoSeLeValeComoAusenteEEGuardadoAntesDaEscrita) {
  for (const auto& a : arquivos_de_ajuste()) {
    for (const auto& q : quebras()) {
      SCOPED_TRACE(std::string(a.nome) + ", " + q.nome);
      HomeTemporaria home;
      fs::create_directories(arquivo_log().parent_path());
      const fs::path p = a.caminho();
      q.preparar(a, p);
      const std::string defeito = q.defeito.empty() ? a.defeito_forma : q.defeito;
      const auto tipo = fs::symlink_status(p).type();
      std::string bytes;
      if (tipo == fs::file_type::regular) {
        bytes = ler_arquivo(p);
        ::chmod(p.c_str(), 0644);  // more open than ligacoes.json should ever be
      }

      for (int i = 0; i < 3; ++i) EXPECT_TRUE(a.lido_como_ausente());
      const std::string lido = log();
      const std::string prefixo = "ajustes: " + p.string() + " vale como ausente: ";
      ASSERT_EQ(lido.rfind(prefixo + defeito, 0), 0u) << lido;
      ASSERT_EQ(std::count(lido.begin(), lido.end(), '\n'), 1) << lido;
      // The parser's own words follow "não é JSON: ".
      const std::string dito = lido.substr(prefixo.size(), lido.size() - prefixo.size() - 1);
      if (!defeito.ends_with(": ")) {
        EXPECT_EQ(dito, defeito);
      }

      Falha escrita = a.gravar();
      if (tipo == fs::file_type::directory) {
        ASSERT_TRUE(escrita);
        EXPECT_EQ(*escrita, p.string() + " é uma pasta, não um arquivo: não gravo por cima dela.");
        EXPECT_TRUE(fs::is_directory(p / "dentro"));
        EXPECT_TRUE(guardados(p).empty());
        EXPECT_EQ(log(), lido);
        continue;
      }
      ASSERT_EQ(escrita, std::nullopt);
      EXPECT_FALSE(a.lido_como_ausente());
      auto g = guardados(p);
      ASSERT_EQ(g.size(), 1u);
      EXPECT_EQ(fs::symlink_status(g[0]).type(), tipo);
      if (tipo == fs::file_type::regular) {
        EXPECT_EQ(ler_arquivo(g[0]), bytes);
        EXPECT_EQ(modo_de(g[0]), a.privado ? 0600u : 0644u);
      }
      if (tipo == fs::file_type::symlink) {
        EXPECT_EQ(fs::read_symlink(g[0]), "nao-existe");
      }
      EXPECT_EQ(log(), lido + "ajustes: " + p.string() + " não era legível (" + dito +
                           "); guardado como " + g[0].string() + " antes de gravar o novo\n");

      const std::string depois = log();
      ASSERT_EQ(a.gravar(), std::nullopt);
      EXPECT_EQ(guardados(p).size(), 1u);
      EXPECT_EQ(log(), depois);
    }
  }
}

// A file broken, kept, broken again: the second copy never takes the first one's place; and a
// file mended by hand is read and written over as any other, its fault told again only when it
// comes back.
TEST_F(AjustesComLog, CopiaGuardadaNuncaSobrescreveOutraEArquivoConsertadoVoltaAoNormal) {
  HomeTemporaria home;
  fs::create_directories(arquivo_log().parent_path());
  const fs::path p = arquivo_ligacoes();
  escrever_arquivo(p, R"({"ligacoes":[)");
  ASSERT_EQ(gravar_ligacoes({}), std::nullopt);
  escrever_arquivo(p, R"({"ligacoes":[{"id":)");
  ASSERT_EQ(gravar_ligacoes({}), std::nullopt);
  auto g = guardados(p);
  ASSERT_EQ(g.size(), 2u);
  std::set<std::string> textos{ler_arquivo(g[0]), ler_arquivo(g[1])};
  EXPECT_EQ(textos, (std::set<std::string>{R"({"ligacoes":[)", R"({"ligacoes":[{"id":)"}));

  const fs::path app = arquivo_app();
  escrever_arquivo(app, R"({"central":)");
  const std::string antes = log();
  EXPECT_EQ(ler_config_app(), std::nullopt);
  EXPECT_EQ(ler_config_app(), std::nullopt);
  const std::string linha =
      "ajustes: " + app.string() + " vale como ausente: acaba no meio do JSON (cortado?)\n";
  EXPECT_EQ(log(), antes + linha);
  escrever_arquivo(app, R"({"central":"https://a.example"})");
  EXPECT_EQ(endereco_central(), "https://a.example");
  ASSERT_EQ(gravar_config_app({"https://b.example", "4747", false}), std::nullopt);
  EXPECT_TRUE(guardados(app).empty());
  EXPECT_EQ(log(), antes + linha);
  escrever_arquivo(app, R"({"central":)");
  EXPECT_EQ(ler_config_app(), std::nullopt);
  EXPECT_EQ(log(), antes + linha + linha);
}

// Writers of one broken file at once, from many threads: it is kept once, and no change is lost.
TEST_F(AjustesComLog, EscritoresAoMesmoTempoGuardamOArquivoQuebradoUmaVez) {
  HomeTemporaria home;
  fs::create_directories(arquivo_log().parent_path());
  const fs::path p = arquivo_pastas_ignoradas();
  escrever_arquivo(p, R"(["Mesa","Docu)");
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] { (void)marcar_pasta_ignorada("p" + std::to_string(t), true); });
  for (auto& t : threads) t.join();
  auto g = guardados(p);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(ler_arquivo(g[0]), R"(["Mesa","Docu)");
  EXPECT_EQ(ler_pastas_ignoradas().size(), 8u);
  const std::string l = log();
  std::size_t guardas = 0;
  for (std::size_t i = l.find("guardado como"); i != std::string::npos;
       i = l.find("guardado como", i + 1))
    ++guardas;
  EXPECT_EQ(guardas, 1u) << l;
}

// A change built from one read of a file replaces or deletes what is there only when it is the
// file that read well then, unchanged; whatever else is there is kept beside itself first. So a
// read that failed once and would succeed by the time of the write (a disk error, a refused open)
// never lets a change built from "absent" replace the good file, nor one built from a file
// replace another that came after it.
TEST_F(AjustesComLog, OQueALeituraNaoViuEGuardadoAntesDaMudanca) {
  const std::string bom = R"({"central":"https://a.example"})";
  const std::string outro = R"({"central":"https://b.example"})";
  struct Caso {
    const char* nome;
    std::optional<std::string> lido;    // there at the read; none: nothing
    std::optional<std::string> depois;  // a new file there by the change; none: as it was read
    std::string motivo;                 // empty: nothing kept
  } casos[] = {
      {"lido bem", bom, std::nullopt, ""},
      {"nada lido, nada depois", std::nullopt, std::nullopt, ""},
      {"ilegível, legível depois", R"({"central":)", bom,
       "não era legível (acaba no meio do JSON (cortado?))"},
      {"trocado depois de lido", bom, outro, "mudou depois de lido"},
      {"surgiu depois de lido", std::nullopt, bom, "mudou depois de lido"},
  };
  for (const auto& c : casos) {
    for (bool apagar : {false, true}) {
      SCOPED_TRACE(std::string(c.nome) + (apagar ? ", apagado" : ", gravado"));
      HomeTemporaria home;
      fs::create_directories(arquivo_log().parent_path());
      fs::create_directories(pasta_vantora());
      if (c.lido) escrever_arquivo(arquivo_app(), *c.lido);
      auto lido = ler_config_app_com_visto();
      if (c.depois) {
        fs::remove(arquivo_app());
        escrever_arquivo(arquivo_app(), *c.depois);
      }
      const std::string ali = fs::exists(arquivo_app()) ? ler_arquivo(arquivo_app()) : "";
      const std::string lido_no_log = log();
      if (apagar) {
        ASSERT_EQ(gravar_de_vez(tirar_ajuste(arquivo_app(), lido.visto)), std::nullopt);
        EXPECT_FALSE(fs::exists(arquivo_app()));
      } else {
        ASSERT_EQ(gravar_config_app({"https://novo.example", "4747", false}, lido.visto),
                  std::nullopt);
        EXPECT_EQ(ler_config_app(), (ConfigApp{"https://novo.example", "4747", false}));
      }
      auto g = guardados(arquivo_app());
      if (c.motivo.empty()) {
        EXPECT_TRUE(g.empty());
        EXPECT_EQ(log(), lido_no_log);
      } else {
        ASSERT_EQ(g.size(), 1u);
        EXPECT_EQ(ler_arquivo(g[0]), ali);
        EXPECT_EQ(log(), lido_no_log + "ajustes: " + arquivo_app().string() + " " + c.motivo +
                             "; guardado como " + g[0].string() + " antes de " +
                             (apagar ? "apagá-lo" : "gravar o novo") + "\n");
      }
      // Nothing of the change is left beside it.
      for (const auto& e : fs::directory_iterator(pasta_vantora()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
    }
  }
}

// The entries of a folder, by name: bytes and mode, or "<pasta>".
std::map<std::string, std::string> entradas(const fs::path& pasta) {
  std::map<std::string, std::string> r;
  for (const auto& e : fs::directory_iterator(pasta))
    r[e.path().filename().string()] =
        e.is_directory() ? "<pasta>"
                         : ler_arquivo(e.path()) + " " + std::to_string(modo_de(e.path()));
  return r;
}

// A change of a file that a later step of the same change takes back, by a call or by letting it
// go: the file is as it was (bytes and mode, or nothing; one that did not read stays kept beside
// itself as well), with nothing of the change left; kept, only the new file is there. A newer
// change made since is never taken back.
TEST_F(AjustesComLog, TrocaDesfeitaDevolveOArquivoComoEra) {
  struct Caso {
    const char* nome;
    std::optional<std::string> antes;
    bool apagar;
  } casos[] = {
      {"bom, gravado", R"({"central":"https://a.example"})", false},
      {"ausente, gravado", std::nullopt, false},
      {"ilegível, gravado", R"({"central":)", false},
      {"bom, apagado", R"({"central":"https://a.example"})", true},
      {"ilegível, apagado", R"({"central":)", true},
  };
  for (const auto& c : casos) {
    for (int fim = 0; fim < 3; ++fim) {  // taken back by a call, let go, kept
      SCOPED_TRACE(std::string(c.nome) + " " + std::to_string(fim));
      HomeTemporaria home;
      fs::create_directories(pasta_vantora());
      if (c.antes) {
        escrever_arquivo(arquivo_app(), *c.antes);
        ::chmod(arquivo_app().c_str(), 0640);
      }
      auto lido = ler_config_app_com_visto();
      const auto antes = entradas(pasta_vantora());
      {
        auto t = c.apagar ? tirar_ajuste(arquivo_app(), lido.visto)
                          : trocar_config_app({"https://novo.example", "4747", true}, lido.visto);
        ASSERT_TRUE(t) << t.erro();
        EXPECT_EQ(ler_config_app(),
                  c.apagar ? std::nullopt
                           : std::optional(ConfigApp{"https://novo.example", "4747", true}));
        if (fim == 0) {
          EXPECT_EQ(t->desfazer(), std::nullopt);
        }
        if (fim == 2) t->manter();
      }
      auto depois = entradas(pasta_vantora());
      // A file that did not read stays kept beside itself.
      for (const auto& g : guardados(arquivo_app())) {
        EXPECT_EQ(depois[g.filename().string()], *c.antes + " 416");
        depois.erase(g.filename().string());
      }
      if (fim < 2) {
        EXPECT_EQ(depois, antes);
      } else if (c.apagar) {
        EXPECT_TRUE(depois.empty()) << depois.begin()->first;
      } else {
        EXPECT_EQ(depois.size(), 1u) << depois.rbegin()->first;
        EXPECT_EQ(ler_config_app(), (ConfigApp{"https://novo.example", "4747", true}));
      }
    }
  }
  // A newer change since stays, and the old file is not lost: the text says where it is.
  HomeTemporaria home;
  escrever_arquivo(arquivo_app(), R"({"central":"https://a.example"})");
  auto lido = ler_config_app_com_visto();
  auto t = trocar_config_app({"https://novo.example", "4747", true}, lido.visto);
  ASSERT_TRUE(t);
  ASSERT_EQ(gravar_config_app({"https://mais-novo.example", "4747", true}), std::nullopt);
  auto e = t->desfazer();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rfind(arquivo_app().string() +
                         " mudou depois desta mudança e ficou como está; o "
                         "anterior está em " +
                         (pasta_vantora() / ".app.json.anterior-").string(),
                     0),
            0u)
      << *e;
  EXPECT_EQ(ler_config_app(), (ConfigApp{"https://mais-novo.example", "4747", true}));
}

class AjustesComApp : public teste::ComApp {};

TEST_F(AjustesComApp, RecarregarPastasPoeNoEstado) {
  escrever_arquivo(arquivo_pastas(), R"({"pastas":["/a","/b"]})");
  EXPECT_EQ(recarregar_pastas(*app), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(ler_estado(*app).pastas, (std::vector<std::string>{"/a", "/b"}));
  std::filesystem::remove(arquivo_pastas());
  EXPECT_EQ(recarregar_pastas(*app), std::vector<std::string>{});
  EXPECT_TRUE(ler_estado(*app).pastas.empty());
}

}  // namespace
}  // namespace vantora
