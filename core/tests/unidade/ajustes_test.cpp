#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "ajuda.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/ligacoes.hpp"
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
