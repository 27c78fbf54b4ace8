// The PATH given to collector children and the ordering of the Node version folders.
#include "nucleo/caminho.hpp"
#include "ajuda.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;
using Chave = std::vector<std::uint32_t>;

// Sets PATH (or unsets it) for one test; the old value comes back.
class PathDoTeste {
 public:
  // Keeps the old PATH only when one was set.
  explicit PathDoTeste(const char* valor) {
    if (const char* p = std::getenv("PATH")) antigo_ = p;
    if (valor) {
      ::setenv("PATH", valor, 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  // PATH is restored only if it had a value; if it was unset before, the test's setting is left in
  // place.
  ~PathDoTeste() {
    if (antigo_) ::setenv("PATH", antigo_->c_str(), 1);
  }

 private:
  std::optional<std::string> antigo_;
};

// Leading lowercase "v"s are dropped ("vv1.2" gives 1,2; "V1" is not numeric). A part that is not
// wholly a number, empty, negative or above 4294967295 counts as 0; "+3" reads as 3, but "++3" is
// 0.
TEST(ChaveDeVersao, NumerosPartesEstranhasENomesSemVersao) {
  struct Caso {
    const char* nome;
    Chave chave;
  } casos[] = {
      {"v20.10.0", {20, 10, 0}},
      {"20.5.1", {20, 5, 1}},
      {"vv1.2", {1, 2}},
      {"v20.x", {20, 0}},
      {"v20.1-rc", {20, 0}},
      {".DS_Store", {0, 0}},
      {"system", {0}},
      {"V1", {0}},
      {"v+3.+4", {3, 4}},
      {"v++3", {0}},
      {"v1..2", {1, 0, 2}},
      {"v", {0}},
      {"v4294967295", {4294967295u}},
      {"v4294967296", {0}},
      {"v-1", {0}},
  };
  for (const auto& c : casos) {
    EXPECT_EQ(chave_de_versao(fs::path("/n") / c.nome), c.chave) << c.nome;
  }
  // "/" has no last component and invalid UTF-8 cannot be read, so both give an empty key.
  EXPECT_EQ(chave_de_versao("/"), Chave{});
  EXPECT_EQ(chave_de_versao(fs::path("/n") / "v1\xff"), Chave{});
}

class MontarPath : public ::testing::Test {
 protected:
  void versoes(std::initializer_list<const char*> nomes) {
    for (const char* n : nomes) fs::create_directories(home / ".nvm/versions/node" / n);
  }
  std::string h(const std::string& resto) { return (home / resto).string(); }

  teste::HomeTemporaria home;
};

TEST_F(MontarPath, NoveEntradasComONodeMaisNovo) {
  // Keys compare numerically, so v20.10.0 beats v20.5.1 (10 > 5); the .DS_Store file is not a
  // version.
  versoes({"v18.17.0", "v20.5.1", "v20.10.0"});
  teste::escrever_arquivo(home / ".nvm/versions/node/.DS_Store", "");
  PathDoTeste path("/herdado/bin:/usr/bin");
  // Inherited entries come after /usr/local/bin and before the fixed system folders, and a repeat
  // such as /usr/bin stays.
  EXPECT_EQ(montar_path(home.pasta()),
            h(".local/bin") + ":" + h(".nvm/versions/node/v20.10.0/bin") + ":" + h(".volta/bin") +
                ":" + h(".bun/bin") + ":" + h(".npm-global/bin") +
                ":/opt/homebrew/bin:/usr/local/bin:/herdado/bin:/usr/bin:/usr/bin:/bin:/usr/sbin:"
                "/sbin");
}

TEST_F(MontarPath, PrefixoOrdenaAntesESemNvmNemPathNaoSobraEntradaVazia) {
  // With PATH unset, the homebrew and system entries join with no empty entry between them.
  PathDoTeste path(nullptr);
  EXPECT_EQ(montar_path(home.pasta()),
            h(".local/bin") + ":" + h(".volta/bin") + ":" + h(".bun/bin") + ":" +
                h(".npm-global/bin") +
                ":/opt/homebrew/bin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");

  // An empty folder of versions gives no entry either.
  fs::create_directories(home / ".nvm/versions/node");
  EXPECT_EQ(montar_path(home.pasta()).find(".nvm"), std::string::npos);

  // "v20" has key {20} and "v20.0.0" {20,0,0}; the longer key sorts after, so v20.0.0 wins, and
  // "system" is {0}.
  versoes({"v20", "v20.0.0", "system"});
  EXPECT_NE(montar_path(home.pasta()).find(h(".nvm/versions/node/v20.0.0/bin:")),
            std::string::npos);
}

TEST_F(MontarPath, ChavesIguaisFicaOListadoPorUltimo) {
  // All three have key {20,0}; the folder the directory listing gives last is the one used.
  versoes({"v20.x", "v20.0", "v20.1-rc"});
  std::string ultimo;
  for (const auto& e : fs::directory_iterator(home / ".nvm/versions/node")) {
    ultimo = e.path().string();
  }
  EXPECT_NE(montar_path(home.pasta()).find(":" + ultimo + "/bin:"), std::string::npos);
}

TEST_F(MontarPath, HomeVaziaDaEntradasRelativas) {
  PathDoTeste path("/p");
  // An empty home turns each home entry into a relative path.
  std::string p = montar_path(fs::path());
  EXPECT_EQ(p.rfind(".local/bin:.volta/bin:.bun/bin:.npm-global/bin:/opt/homebrew/bin:", 0), 0u)
      << p;
}

}  // namespace
}  // namespace vantora
