// Retiring the command-line collector's agent and saving a new connection.
#include "nucleo/adocao.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "ajuda.hpp"
#include "comum/descritor.hpp"
#include "comum/processo.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/cofre.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using teste::escrever_arquivo;
using teste::ler_arquivo;

// Checks the retiring of the command-line collector's launch agent and the saving of a connection,
// both run in a temporary HOME. CaminhoFalso puts scripts called id and launchctl first on PATH,
// and each script appends its arguments to a file in HOME, so tests read back what was called.
// Adocao writes the agent's plist, whose PAINEL_TOKEN_FILE points to cli/token, and
// AdocaoTudoOuNada adds a working connection and a snapshot to prove that failed sign-ins change
// nothing. TOKEN is the token text the tests write and expect back.
const std::string TOKEN = "vt_0123abcd_AAAAAAAAAAAAAAAAAAAAAAAA";

// Stand-ins for `id` and `launchctl` first on PATH; each records its arguments in HOME.
class CaminhoFalso {
 public:
  // The old PATH is kept, or nullopt if it was unset; when unset, /usr/bin:/bin follows the folder
  // so ordinary tools are still found.
  explicit CaminhoFalso(const fs::path& pasta) : pasta_(pasta) {
    fs::create_directories(pasta_);
    if (const char* p = std::getenv("PATH")) antigo_ = p;
    ::setenv("PATH", (pasta_.string() + ":" + antigo_.value_or("/usr/bin:/bin")).c_str(), 1);
  }
  // Puts PATH back exactly as it was, unsetting it if it had been unset.
  ~CaminhoFalso() {
    if (antigo_) {
      ::setenv("PATH", antigo_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  // Owner read, write and execute replace the file's permissions, so the shell script can run.
  void programa(const std::string& nome, const std::string& corpo) {
    escrever_arquivo(pasta_ / nome, "#!/bin/sh\n" + corpo + "\n");
    fs::permissions(pasta_ / nome, fs::perms::owner_all);
  }
  // Only this folder on PATH: no `id`, no `launchctl` unless the test wrote one.
  void so_esta_pasta() { ::setenv("PATH", pasta_.c_str(), 1); }

 private:
  fs::path pasta_;
  std::optional<std::string> antigo_;
};

class Adocao : public teste::ComApp {
 protected:
  Adocao() : caminho(home / "bin") {
    // id prints the uid padded with spaces; the "gui/501/..." that launchctl receives shows the
    // code trims it.
    caminho.programa("id", "echo \"$@\" >> \"$HOME/id.txt\"; printf ' 501 \\n'");
    caminho.programa("launchctl", "echo \"$@\" >> \"$HOME/launchctl.txt\"");
  }
  fs::path agente() { return home / "Library" / "LaunchAgents" / NOME_AGENTE_COMANDO; }
  // A retired agent keeps its contents under this name.
  fs::path desativado() { return agente().string() + ".desativado"; }
  fs::path arquivo_token() { return home / "cli" / "token"; }
  // Leaving out Label removes the only thing a bootout could name.
  void escrever_agente(bool com_label = true) {
    std::string t = "<plist><dict>";
    if (com_label) t += "<key>Label</key><string>br.com.vantora.coletor</string>";
    t += "<key>EnvironmentVariables</key><dict>"
         "<key>PAINEL_CENTRAL</key><string>https://cli.example</string>"
         "<key>PAINEL_TOKEN_FILE</key><string>" +
         arquivo_token().string() + "</string></dict></dict></plist>\n";
    escrever_arquivo(agente(), t);
  }
  std::optional<std::string> ler(const std::string& nome) {
    if (!fs::exists(home / nome)) return std::nullopt;
    return ler_arquivo(home / nome);
  }
  bool reiniciar_ja() {
    std::lock_guard t(app->shared.situacao_trava);
    return app->shared.situacao.reiniciar_ja;
  }

  CaminhoFalso caminho;
};

// In every case, id is asked with -u, the plist is renamed, the token file is deleted and no agent
// is found afterwards. launchctl is called with bootout only when both the Label and launchctl are
// present.
TEST_F(Adocao, DesativarDerrubaRenomeiaEApagaOToken) {
  struct Caso {
    bool label, launchctl;
    std::optional<std::string> esperado;
  } casos[] = {
      {true, true, "bootout gui/501/br.com.vantora.coletor\n"},
      // No Label: nothing to boot out, the rest still happens.
      {false, true, std::nullopt},
      // No launchctl on this system (Linux): ignored.
      {true, false, std::nullopt},
  };
  for (const auto& c : casos) {
    fs::remove(home / "launchctl.txt");
    // Removed for the last case only; no later case needs it.
    if (!c.launchctl) fs::remove(home / "bin" / "launchctl");
    escrever_agente(c.label);
    escrever_arquivo(arquivo_token(), TOKEN + "\n");
    auto a = ler_agente_do_comando();
    ASSERT_TRUE(a);
    EXPECT_EQ(desativar_agente_do_comando(*a), std::nullopt);
    EXPECT_EQ(ler("id.txt"), "-u\n");
    EXPECT_EQ(ler("launchctl.txt"), c.esperado);
    EXPECT_FALSE(fs::exists(agente()));
    EXPECT_TRUE(fs::exists(desativado()));
    EXPECT_FALSE(fs::exists(arquivo_token()));
    EXPECT_FALSE(ler_agente_do_comando());
    fs::remove(home / "id.txt");
  }
}

// With PATH holding only the folder and no id in it, the error from starting id comes back and
// nothing is touched.
TEST_F(Adocao, SemIdNadaMuda) {
  caminho.so_esta_pasta();
  fs::remove(home / "bin" / "id");
  escrever_agente();
  escrever_arquivo(arquivo_token(), TOKEN);
  EXPECT_EQ(desativar_agente_do_comando(*ler_agente_do_comando()),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(ler("launchctl.txt"));
  EXPECT_TRUE(fs::exists(agente()));
  EXPECT_TRUE(fs::exists(arquivo_token()));
}

// Deleting the plist between reading and retiring makes the rename fail: the message names the
// path and the OS error, and the token file stays.
TEST_F(Adocao, ArquivoQueSumiuAntesDaMudancaDeNome) {
  escrever_agente();
  escrever_arquivo(arquivo_token(), TOKEN);
  auto a = ler_agente_do_comando();
  fs::remove(agente());
  EXPECT_EQ(desativar_agente_do_comando(*a), "Não consegui desativar " + agente().string() +
                                                 ": No such file or directory (os error 2)");
  EXPECT_TRUE(fs::exists(arquivo_token()));
}

// A link, a FIFO, a folder or an oversized file at the token path does not make retiring fail, and
// it is left alone. symlink_status looks at the entry itself, and the link's target keeps its
// contents.
TEST_F(Adocao, SoApagaOArquivoDeTokenQuandoEUmArquivoComumPequenoNosso) {
  const fs::path alvo = home / "outro" / "segredo";
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
  } casos[] = {
      {"link", [&] { fs::create_symlink(alvo, arquivo_token()); }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(arquivo_token().c_str(), 0600), 0); }},
      {"pasta", [&] { fs::create_directories(arquivo_token()); }},
      {"grande",
       [&] {
         escrever_arquivo(arquivo_token(), std::string(TAMANHO_MAXIMO_ARQUIVO_TOKEN + 1, 'x'));
       }},
  };
  for (const auto& c : casos) {
    escrever_arquivo(alvo, TOKEN);
    fs::create_directories(arquivo_token().parent_path());
    c.preparar();
    escrever_agente();
    EXPECT_EQ(desativar_agente_do_comando(*ler_agente_do_comando()), std::nullopt) << c.nome;
    EXPECT_TRUE(fs::exists(fs::symlink_status(arquivo_token()))) << c.nome;
    EXPECT_EQ(ler_arquivo(alvo), TOKEN) << c.nome;
    fs::remove_all(arquivo_token());
  }
}

// Content comes back exactly as stored, spaces and newline included. Each kind of path that is not
// a small regular UTF-8 file gives its own error.
TEST_F(Adocao, LerArquivoDeTokenSoDeArquivoComumPequeno) {
  const fs::path p = arquivo_token();
  escrever_arquivo(home / "outro", TOKEN);
  struct Caso {
    const char* nome;
    std::function<void()> preparar;
    std::optional<std::string> conteudo, erro;
  } casos[] = {
      {"comum", [&] { escrever_arquivo(p, " " + TOKEN + "\n"); }, " " + TOKEN + "\n", {}},
      {"ausente", [] {}, {}, "No such file or directory (os error 2)"},
      {"link",
       [&] { fs::create_symlink(home / "outro", p); },
       {},
       "o caminho é um link, não um arquivo comum"},
      {"fifo", [&] { ::mkfifo(p.c_str(), 0600); }, {}, "o caminho não é um arquivo comum"},
      {"grande",
       [&] { escrever_arquivo(p, std::string(TAMANHO_MAXIMO_ARQUIVO_TOKEN + 1, ' ')); },
       {},
       "o arquivo é grande demais para ser um token"},
      {"binario",
       [&] { escrever_arquivo(p, "vt_\xff"); },
       {},
       "o conteúdo não é texto UTF-8 válido"},
  };
  for (const auto& c : casos) {
    fs::create_directories(p.parent_path());
    c.preparar();
    auto r = ler_arquivo_token_do_comando(p.string());
    if (c.conteudo) {
      ASSERT_TRUE(r) << c.nome << ": " << r.erro();
      EXPECT_EQ(r.valor(), *c.conteudo);
    } else {
      ASSERT_FALSE(r) << c.nome;
      EXPECT_EQ(r.erro(), *c.erro) << c.nome;
    }
    fs::remove_all(p);
  }
}

// Without app.json, the written file has the new central, configurado false and hookPort "4747".
// No agent means id and launchctl are never run. The collector is still asked to restart.
TEST_F(Adocao, SalvarConexaoSemAppJsonNemAgente) {
  ASSERT_EQ(salvar_conexao(*app, "https://nova.example", TOKEN), std::nullopt);
  EXPECT_EQ(ler_token(*app), TOKEN);
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://nova.example","configurado":false,"hookPort":"4747"})");
  EXPECT_FALSE(ler("id.txt"));
  EXPECT_FALSE(ler("launchctl.txt"));
  EXPECT_TRUE(reiniciar_ja());
}

// An existing app.json keeps its configurado and hookPort; only the central changes, and the agent
// is retired as part of saving.
TEST_F(Adocao, SalvarConexaoMantemPortaEConfiguradoERetiraOAgente) {
  escrever_arquivo(arquivo_app(),
                   R"({"central":"https://velha.example","configurado":true,"hookPort":"5000"})");
  escrever_agente();
  escrever_arquivo(arquivo_token(), TOKEN);
  ASSERT_EQ(salvar_conexao(*app, "https://nova.example", TOKEN), std::nullopt);
  EXPECT_EQ(ler_arquivo(arquivo_app()),
            R"({"central":"https://nova.example","configurado":true,"hookPort":"5000"})");
  EXPECT_EQ(ler("launchctl.txt"), "bootout gui/501/br.com.vantora.coletor\n");
  EXPECT_TRUE(fs::exists(desativado()));
  EXPECT_FALSE(fs::exists(arquivo_token()));
  EXPECT_TRUE(reiniciar_ja());
}

// Adds a working connection and a snapshot of the folders a sign-in may touch.
class AdocaoTudoOuNada : public Adocao {
 protected:
  // What a sign-in may change.
  teste::Retrato retrato() {
    // Covers .vantora and the LaunchAgents folder, taken before and after each failing sign-in.
    return teste::retratar(*plataforma, {home / ".vantora", agente().parent_path()});
  }
  // The connection that works: app.json and the token of one central.
  void conectado() {
    escrever_arquivo(arquivo_app(), APP_VELHO);
    std::lock_guard t(plataforma->trava);
    // The keychain entry is keyed by service and account.
    plataforma->cofre[{SERVICO_COFRE, conta_cofre()}] = TOKEN;
  }

  const std::string APP_VELHO =
      R"({"central":"https://velha.example","configurado":true,"hookPort":"5000"})";
  const std::string TOKEN_NOVO = "vt_89abcdef_BBBBBBBBBBBBBBBBBBBBBBBB";
};

// A sign-in that fails at any step, by a pasted token or by adopting the command-line agent,
// leaves the keychain, app.json and the agent's files as they were, says what failed, and does
// not restart the collector.
TEST_F(AdocaoTudoOuNada, EntradaQueFalhaDeixaOCofreEOsArquivosComoEstavam) {
  const std::string pasta_app = arquivo_app().string();
  // An agent set up, and no `id` to retire it with.
  auto agente_sem_id = [&] {
    escrever_agente();
    escrever_arquivo(arquivo_token(), TOKEN_NOVO);
    caminho.so_esta_pasta();
    fs::remove(home / "bin" / "id");
  };
  struct Caso {
    const char* nome;
    std::function<void()> preparar;  // after the connection that works is in place
    std::function<Falha()> entrar;
    std::string erro;
  } casos[] = {
      {"o cofre não lê", [&] { plataforma->falhar("cofre_ler", "trancado"); },
       [&] { return salvar_conexao(*app, "https://nova.example", TOKEN_NOVO); },
       "Não consegui ler o cofre de senhas do sistema antes de mudá-lo: trancado"},
      {"o cofre não grava", [&] { plataforma->falhar("cofre_gravar", "negado"); },
       [&] { return salvar_conexao(*app, "https://nova.example", TOKEN_NOVO); },
       "Não consegui guardar o token no cofre de senhas do sistema: negado"},
      {"o cofre devolve outro, sem token antes",
       [&] {
         std::lock_guard t(plataforma->trava);
         plataforma->cofre.clear();
         // The read-back differs from what was written, with no earlier token in the keychain to
         // fall back on.
         plataforma->cofre_devolve = "outro";
       },
       [&] { return salvar_conexao(*app, "https://nova.example", TOKEN_NOVO); },
       "O cofre de senhas do sistema não devolveu o token que acabou de guardar."},
      {"app.json não se grava",
       [&] {
         // A folder where app.json should be, which the write refuses to replace.
         fs::remove(arquivo_app());
         fs::create_directories(arquivo_app());
       },
       [&] { return salvar_conexao(*app, "https://nova.example", TOKEN_NOVO); },
       "Não consegui gravar app.json: " + pasta_app +
           " é uma pasta, não um arquivo: não gravo por cima dela."},
      {"o agente não se deixa retirar", agente_sem_id,
       [&] { return salvar_conexao(*app, "https://nova.example", TOKEN_NOVO); },
       "No such file or directory (os error 2)"},
      {"o agente adotado não se deixa retirar", agente_sem_id,
       [&] {
         return adotar_conexao_do_comando(*app, *ler_agente_do_comando(), "https://cli.example",
                                          "4800", TOKEN_NOVO);
       },
       "No such file or directory (os error 2)"},
  };
  // Each case starts from clean folders and keychain, sets up the working connection, then its own
  // failure. The snapshot comes after preparar, so what preparar set up counts as the starting
  // state.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    fs::remove_all(home / ".vantora");
    fs::remove_all(agente().parent_path());
    {
      std::lock_guard t(plataforma->trava);
      plataforma->cofre.clear();
    }
    conectado();
    c.preparar();
    const teste::Retrato antes = retrato();
    EXPECT_EQ(c.entrar(), c.erro);
    // Failures are lifted before the second snapshot, so the comparison reads the real state, not
    // a failing read.
    plataforma->nao_falhar("cofre_ler");
    plataforma->nao_falhar("cofre_gravar");
    {
      std::lock_guard t(plataforma->trava);
      plataforma->cofre_devolve.reset();
    }
    EXPECT_EQ(retrato(), antes);
    EXPECT_FALSE(reiniciar_ja());
    // agente_sem_id deleted id; this puts back one printing 501 for the next case.
    caminho.programa("id", "printf '501\\n'");
  }
}

// The disk fills up as a sign-in writes app.json (a file-size limit that the write crosses, in a
// child, so that nothing else of this process meets it): the keychain keeps the token that works,
// app.json its central, and the text names the file and the system's error.
TEST_F(AdocaoTudoOuNada, DiscoCheioNaEntradaDeixaOTokenQueFunciona) {
  conectado();
  const teste::Retrato antes = retrato();
  int canal[2];
  // O_CLOEXEC keeps the pipe out of programs the child may start, so they cannot hold it open.
  ASSERT_EQ(::pipe2(canal, O_CLOEXEC), 0);
  Descritor leitura(canal[0]), escrita(canal[1]);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit limite{8, 8};
    ::setrlimit(RLIMIT_FSIZE, &limite);
    // The child reports the error and what the keychain holds as JSON over the pipe, then ends
    // with _exit.
    Falha erro = salvar_conexao(*app, "https://nova.example", TOKEN_NOVO);
    const std::string dito =
        nlohmann::json({{"erro", erro.value_or("")},
                        {"token", teste::no_cofre(*plataforma, conta_cofre()).value_or("")}})
            .dump();
    ::_exit(escrever_tudo(escrita.fd(), dito) ? 2 : 0);
  }
  // The parent must close its write end, or ler_tudo would never see end of file after the child
  // exits.
  escrita.fechar();
  auto dito = ler_tudo(leitura.fd());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(dito);
  const auto j = nlohmann::json::parse(dito.valor());
  // Error 27 is the one the size limit gives, reported with the file's name.
  EXPECT_EQ(j["erro"], "Não consegui gravar app.json: File too large (os error 27)");
  EXPECT_EQ(j["token"], TOKEN);
  // The parent's files were never written past their limit, so its snapshot matches the one from
  // before.
  EXPECT_EQ(retrato(), antes);
}

}  // namespace
}  // namespace vantora
