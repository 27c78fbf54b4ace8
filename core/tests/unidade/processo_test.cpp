// Child processes and the line reader under hostile conditions.
#include <fstream>
#include <thread>

#include "ajuda.hpp"
#include "main/log.hpp"
#include "main/processo.hpp"

namespace vantora {
namespace {

std::vector<std::string> linhas_do_log() {
  std::vector<std::string> r;
  std::ifstream f(arquivo_log());
  for (std::string l; std::getline(f, l);) r.push_back(l);
  return r;
}

// Writes `dados` into a pipe from another thread and reads it back line by line.
std::vector<std::string> ler_linhas(const std::string& dados, std::size_t tamanho,
                                    std::size_t limite) {
  int f[2];
  EXPECT_EQ(::pipe(f), 0);
  Descritor leitura(f[0]);
  std::thread escritor([&dados, fd = f[1]] {
    Descritor escrita(fd);
    (void)escrever_tudo(escrita.fd(), dados);
  });
  LeitorLinhas l(leitura.fd(), tamanho, limite);
  std::vector<std::string> linhas;
  while (auto s = l.proxima()) linhas.push_back(*s);
  escritor.join();
  return linhas;
}

TEST(LeitorLinhas, LinhaLongaDemaisECortadaEAProximaLeNormalmente) {
  teste::HomeTemporaria home;
  auto linhas = ler_linhas("curta\n" + std::string(20, 'x') + "\r\nseguinte\n12345678\n" +
                               "12345678\r\n" + "123456789",
                           4, 8);
  EXPECT_EQ(linhas, (std::vector<std::string>{"curta", "xxxxxxxx", "seguinte", "12345678",
                                              "12345678", "12345678"}));
  const std::string aviso = "app: linha com mais de 8 bytes cortada; o resto dela foi descartado";
  auto log = linhas_do_log();
  ASSERT_EQ(log.size(), 3u);
  for (const auto& l : log) EXPECT_EQ(l, aviso);
}

TEST(LeitorLinhas, LinhaDe64MBGuardaSo16MiBELeOResto) {
  teste::HomeTemporaria home;
  std::string dados(64u << 20, 'a');
  dados += "\n{\"type\":\"status\"}\nfim";
  auto linhas = ler_linhas(dados, 8192, LIMITE_LINHA);
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0].size(), LIMITE_LINHA);
  EXPECT_EQ(linhas[0].find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(linhas[1], "{\"type\":\"status\"}");
  EXPECT_EQ(linhas[2], "fim");
  EXPECT_EQ(linhas_do_log().size(), 1u);
}

}  // namespace
}  // namespace vantora
