// The line reader on a pipe fed in chunks of the sizes the input chooses, with a buffer and a
// line limit small enough for the input to cross them: the lines read are exactly the input's
// lines, less those over the limit. The same for a child's reader (LeitorDoFilho), the input split
// between standard output and standard error, fed in turns, and ended by their end of stream or by
// the child's end while a leftover still holds both pipes: every byte written before the end is
// read, as its lines.
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "comum.hpp"
#include "comum/processo.hpp"

using namespace vantora;

namespace {

// The lines the reader must give: split at "\n", a last line without "\n" counted; a line
// longer than `limite` (its "\r" counted) is left out, any other ended by "\n" loses one "\r"
// at its end (a last line without "\n" keeps it).
std::vector<std::string> linhas_esperadas(std::string_view texto, std::size_t limite) {
  std::vector<std::string> r;
  while (!texto.empty()) {
    auto fim = texto.find('\n');
    auto linha = texto.substr(0, fim);
    if (linha.size() <= limite) {
      if (fim != std::string_view::npos && !linha.empty() && linha.back() == '\r')
        linha.remove_suffix(1);
      r.emplace_back(linha);
    }
    if (fim == std::string_view::npos) break;
    texto.remove_prefix(fim + 1);
  }
  return r;
}

}  // namespace

namespace {

struct Cano {
  Descritor leitura, escrita;
  Cano() {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    leitura = Descritor(fds[0]);
    escrita = Descritor(fds[1]);
  }
};

void escrever(int fd, std::string_view pedaco) {
  if (::write(fd, pedaco.data(), pedaco.size()) != static_cast<ssize_t>(pedaco.size()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  // The reader notes a dropped line in the log, under HOME.
  static const fuzz::HomeDoAlvo home;
  FuzzedDataProvider fdp(dados, n);
  const auto tamanho = fdp.ConsumeIntegralInRange<std::size_t>(1, 64);
  const auto limite = fdp.ConsumeIntegralInRange<std::size_t>(tamanho, 512);
  std::vector<std::size_t> pedacos;
  for (int i = 0; i < 16; ++i) pedacos.push_back(fdp.ConsumeIntegralInRange<std::size_t>(1, 300));
  // 0: LeitorLinhas; 1: a child's reader to the pipes' end of stream; 2: to the child's end,
  // the pipes still held.
  const auto modo = fdp.ConsumeIntegralInRange<int>(0, 2);
  const auto corte = fdp.ConsumeIntegral<std::uint16_t>();
  const std::string texto = fdp.ConsumeRemainingBytesAsString();

  if (modo == 0) {
    Cano cano;
    std::thread escritor([&] {
      std::string_view resto = texto;
      for (std::size_t i = 0; !resto.empty(); ++i) {
        auto pedaco = resto.substr(0, pedacos[i % pedacos.size()]);
        escrever(cano.escrita.fd(), pedaco);
        resto.remove_prefix(pedaco.size());
      }
      cano.escrita.fechar();
    });
    LeitorLinhas leitor(cano.leitura.fd(), tamanho, limite);
    std::vector<std::string> lidas;
    while (auto l = leitor.proxima()) lidas.push_back(std::move(*l));
    escritor.join();
    if (lidas != linhas_esperadas(texto, limite)) std::abort();
    return 0;
  }

  const std::string_view tudo = texto;
  const std::string_view saida = tudo.substr(0, corte % (tudo.size() + 1));
  const std::string_view erro = tudo.substr(saida.size());
  Cano cano_saida, cano_erro, fim;
  std::thread escritor([&] {
    std::string_view restos[2] = {saida, erro};
    const int fds[2] = {cano_saida.escrita.fd(), cano_erro.escrita.fd()};
    for (std::size_t i = 0; !restos[0].empty() || !restos[1].empty(); ++i) {
      auto& resto = restos[i % 2];
      auto pedaco = resto.substr(0, pedacos[i % pedacos.size()]);
      escrever(fds[i % 2], pedaco);
      resto.remove_prefix(pedaco.size());
    }
    if (modo == 1) {
      cano_saida.escrita.fechar();
      cano_erro.escrita.fechar();
    }
    fim.escrita.fechar();
  });
  std::vector<std::string> lidas, erros;
  {
    LeitorDoFilho leitor(
        std::move(cano_saida.leitura), std::move(cano_erro.leitura), std::move(fim.leitura),
        [&](std::string_view l) { erros.emplace_back(l); }, {}, tamanho, limite);
    while (auto l = leitor.proxima()) lidas.push_back(std::move(*l));
    leitor.esperar_fim();
  }
  escritor.join();
  if (lidas != linhas_esperadas(saida, limite)) std::abort();
  if (erros != linhas_esperadas(erro, limite)) std::abort();
  return 0;
}
