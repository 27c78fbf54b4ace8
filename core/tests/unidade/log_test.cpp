#include <sys/stat.h>

#include <set>
#include <sstream>
#include <thread>

#include "ajuda.hpp"
#include "nucleo/log.hpp"

namespace vantora {
namespace {

using teste::escrever_arquivo;
using teste::HomeTemporaria;
using teste::ler_arquivo;

const std::string TOKEN = "vt_0123abcd_ABCDEFGHIJKLMNOPQRST";  // the shortest token
const std::string MASCARA = "vt_\u2022\u2022\u2022\u2022";

TEST(Log, Mascaramento) {
  struct Caso {
    std::string entrada, esperado;
  };
  const Caso casos[] = {
      {"sem token", "sem token"},
      {"", ""},
      {"token " + TOKEN, "token " + MASCARA},
      {"token " + TOKEN + ".", "token " + MASCARA + "."},
      {"[" + TOKEN + "]\"", "[" + MASCARA + "]\""},
      {"abc" + TOKEN + " fim", "abc" + MASCARA + " fim"},  // glued to letters before it
      {TOKEN + "xyz-_9", MASCARA},                         // same run: masked together
      {TOKEN + "é", MASCARA + "é"},                        // a non-ASCII letter ends the run
      {TOKEN + "-" + TOKEN, MASCARA},                      // one run, one mask
      {TOKEN + " e " + TOKEN, MASCARA + " e " + MASCARA},
      {"a=" + TOKEN + "\nb=" + TOKEN, "a=" + MASCARA + "\nb=" + MASCARA},
      // Near-tokens stay as they are.
      {"vt_0123ABCD_ABCDEFGHIJKLMNOPQRST", "vt_0123ABCD_ABCDEFGHIJKLMNOPQRST"},
      {"vt_0123abcd_ABCDEFGHIJKLMNOPQRS", "vt_0123abcd_ABCDEFGHIJKLMNOPQRS"},
      {"VT_0123abcd_ABCDEFGHIJKLMNOPQRST", "VT_0123abcd_ABCDEFGHIJKLMNOPQRST"},
      {"vt_ vt_", "vt_ vt_"},
      {"vt_", "vt_"},
      // A prefix inside a run copied unchanged is not looked at again.
      {"vt_xvt_0123abcd_ABCDEFGHIJKLMNOPQRST", "vt_xvt_0123abcd_ABCDEFGHIJKLMNOPQRST"},
  };
  for (const auto& c : casos) EXPECT_EQ(mascarar_tokens(c.entrada), c.esperado) << c.entrada;
  EXPECT_EQ(MASCARA.size(), 15u);
}

TEST(Log, UmaLinhaPorChamadaEmArquivo0600) {
  HomeTemporaria home;
  const auto arquivo = home / ".local/state/vantora/vantora-app.log";
  EXPECT_EQ(arquivo_log(), arquivo);
  registrar("app: primeira " + TOKEN);
  registrar("");
  registrar("com quebra\n");
  registrar("sem prefixo");
  EXPECT_EQ(ler_arquivo(arquivo), "app: primeira " + MASCARA + "\n\ncom quebra\n\nsem prefixo\n");
  struct stat st {};
  ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Log, RodaSoAcimaDoLimite) {
  HomeTemporaria home;
  const auto arquivo = arquivo_log();
  const auto antigo = arquivo.parent_path() / "vantora-app.log.1";
  escrever_arquivo(antigo, "copia velha\n");
  escrever_arquivo(arquivo, std::string(5'242'880, 'x'));
  ::chmod(arquivo.c_str(), 0644);

  registrar("a");  // exactly at the limit: kept
  EXPECT_EQ(std::filesystem::file_size(arquivo), 5'242'882u);
  EXPECT_EQ(ler_arquivo(antigo), "copia velha\n");

  registrar("b");  // above it: moved aside, replacing the older copy
  EXPECT_EQ(std::filesystem::file_size(antigo), 5'242'882u);
  EXPECT_EQ(ler_arquivo(arquivo), "b\n");
  struct stat st {};
  ASSERT_EQ(::stat(arquivo.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Log, FalhasSaoIgnoradas) {
  {
    HomeTemporaria home;
    std::filesystem::create_directories(arquivo_log());  // a folder where the file goes
    registrar("perdida");
    EXPECT_TRUE(std::filesystem::is_directory(arquivo_log()));
  }
  {
    // Without a home nothing is written anywhere, not even relative to the working folder.
    HomeTemporaria home;
    const auto antes = std::filesystem::current_path();
    std::filesystem::current_path(home.pasta());
    ::unsetenv("HOME");
    registrar("perdida");
    EXPECT_FALSE(std::filesystem::exists(home / ".local"));
    std::filesystem::current_path(antes);
  }
}

TEST(Log, LinhasDeVariasThreadsNaoSeMisturam) {
  HomeTemporaria home;
  constexpr int THREADS = 8, LINHAS = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t)
    threads.emplace_back([t] {
      // Long lines of different lengths, so a torn write would show.
      const std::string corpo(500 + t * 97, static_cast<char>('a' + t));
      for (int i = 0; i < LINHAS; ++i) registrar(std::to_string(t) + ":" + corpo);
    });
  for (auto& t : threads) t.join();

  std::istringstream conteudo(ler_arquivo(arquivo_log()));
  std::map<int, int> por_thread;
  std::string linha;
  while (std::getline(conteudo, linha)) {
    auto dois_pontos = linha.find(':');
    ASSERT_NE(dois_pontos, std::string::npos);
    int t = std::stoi(linha.substr(0, dois_pontos));
    ASSERT_EQ(linha,
              std::to_string(t) + ":" + std::string(500 + t * 97, static_cast<char>('a' + t)));
    ++por_thread[t];
  }
  for (int t = 0; t < THREADS; ++t) EXPECT_EQ(por_thread[t], LINHAS) << t;
}

}  // namespace
}  // namespace vantora
