// The libraries' repeated warnings on the error output: the first goes out, the same line again
// at most once a minute with the count of those left out; criticals always go out.
#include "plataforma/gtk/linhas_repetidas.hpp"

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ajuda.hpp"
#include "plataforma/gtk/plataforma_gtk.hpp"

namespace vantora::plataforma {
namespace {

using namespace std::chrono_literals;
using Relogio = LinhasRepetidas::Relogio;

TEST(LinhasRepetidas, APrimeiraSaiDepoisUmaPorMinutoComAContagem) {
  LinhasRepetidas l;
  const Relogio::time_point t0{};
  auto s = l.passar("aviso lib", "sem resposta", t0);
  EXPECT_TRUE(s.escrever);
  EXPECT_EQ(s.omitidas, 0u);
  // A copy a frame for most of a minute: left out, counted; the first left out says when the
  // count is due.
  s = l.passar("aviso lib", "sem resposta", t0 + 16ms);
  EXPECT_FALSE(s.escrever);
  EXPECT_EQ(s.avisar_em, t0 + LinhasRepetidas::INTERVALO);
  for (int i = 2; i < 3000; ++i) {
    s = l.passar("aviso lib", "sem resposta", t0 + i * 16ms);
    EXPECT_FALSE(s.escrever);
    EXPECT_FALSE(s.avisar_em);
  }
  // Another line, or the same text from another source, is a line of its own.
  EXPECT_TRUE(l.passar("aviso lib", "outra coisa", t0 + 1s).escrever);
  EXPECT_TRUE(l.passar("aviso outra", "sem resposta", t0 + 1s).escrever);
  EXPECT_TRUE(l.vencidas(t0 + 59s).empty());
  // The minute is over: the count goes out once, and the next minute starts there.
  auto v = l.vencidas(t0 + 60s);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].origem, "aviso lib");
  EXPECT_EQ(v[0].texto, "sem resposta");
  EXPECT_EQ(v[0].omitidas, 2999u);
  EXPECT_TRUE(l.vencidas(t0 + 61s).empty());
  s = l.passar("aviso lib", "sem resposta", t0 + 61s);
  EXPECT_FALSE(s.escrever);
  EXPECT_EQ(s.avisar_em, t0 + 120s);
  // A copy after its minute is over goes out itself, with the count of those before it.
  s = l.passar("aviso lib", "sem resposta", t0 + 121s);
  EXPECT_TRUE(s.escrever);
  EXPECT_EQ(s.omitidas, 1u);
  EXPECT_TRUE(l.vencidas(t0 + 200s).empty());
  // Quiet for a minute: the next copy goes out as a first one.
  s = l.passar("aviso lib", "sem resposta", t0 + 300s);
  EXPECT_TRUE(s.escrever);
  EXPECT_EQ(s.omitidas, 0u);
}

// Lines that differ each time (a number in them) are told apart up to a bound; past it, the
// new ones of a source count as that source's one line, so they never flood the output.
TEST(LinhasRepetidas, LinhasSempreDiferentesTemUmLimite) {
  LinhasRepetidas l;
  const Relogio::time_point t0{};
  std::size_t escritas = 0;
  for (int i = 0; i < 10000; ++i) {
    escritas += l.passar("aviso lib", "pedido " + std::to_string(i), t0 + i * 1ms).escrever;
  }
  EXPECT_LE(escritas, LinhasRepetidas::MAXIMO_LINHAS + 1);
  auto v = l.vencidas(t0 + 2min);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].omitidas, 10000u - escritas);
  // Once quiet, the lines make room again.
  EXPECT_TRUE(l.passar("aviso lib", "nova", t0 + 10min).escrever);
}

// What reaches the error output through GLib's log, once the platform has set its writer up.
std::string saida_de(const std::function<void()>& f) {
  auto arquivo = std::filesystem::temp_directory_path() /
                 ("vantora-linhas-" + std::to_string(::getpid()) + ".txt");
  int fd = ::open(arquivo.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int guardado = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
  f();
  ::dup2(guardado, 2);
  ::close(guardado);
  std::string texto = teste::ler_arquivo(arquivo);
  std::filesystem::remove(arquivo);
  return texto;
}

std::size_t contar(const std::string& texto, const std::string& trecho) {
  std::size_t n = 0;
  for (auto p = texto.find(trecho); p != std::string::npos; p = texto.find(trecho, p + 1)) ++n;
  return n;
}

// (ASCII texts: GLib writes in the locale's character set, which may not be UTF-8 here.)
TEST(LinhasRepetidas, AvisosRepetidosDasBibliotecasSaemUmaVezECriticosTodos) {
  auto dona = criar_plataforma_gtk(0, nullptr);
  std::string texto = saida_de([] {
    for (int i = 0; i < 500; ++i) {
      g_log("vantora-teste", G_LOG_LEVEL_WARNING, "o observador nao respondeu");
    }
    g_log("vantora-teste", G_LOG_LEVEL_MESSAGE, "outra linha");
    for (int i = 0; i < 3; ++i) g_log("vantora-teste", G_LOG_LEVEL_CRITICAL, "suposicao quebrada");
  });
  EXPECT_EQ(contar(texto, "o observador nao respondeu"), 1u) << texto;
  EXPECT_EQ(contar(texto, "outra linha"), 1u) << texto;
  EXPECT_EQ(contar(texto, "suposicao quebrada"), 3u) << texto;
  EXPECT_EQ(contar(texto, "vantora-teste-WARNING"), 1u) << texto;
}

}  // namespace
}  // namespace vantora::plataforma
