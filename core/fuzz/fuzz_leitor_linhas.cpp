// The line reader on a pipe fed in chunks of the sizes the input chooses, with a buffer and a
// line limit small enough for the input to cross them: the lines read are exactly the input's
// lines, less those over the limit.
#include <unistd.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "comum.hpp"
#include "main/processo.hpp"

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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t n) {
  // The reader notes a dropped line in the log, under HOME.
  static const fuzz::HomeDoAlvo home;
  FuzzedDataProvider fdp(dados, n);
  const auto tamanho = fdp.ConsumeIntegralInRange<std::size_t>(1, 64);
  const auto limite = fdp.ConsumeIntegralInRange<std::size_t>(tamanho, 512);
  std::vector<std::size_t> pedacos;
  for (int i = 0; i < 16; ++i) pedacos.push_back(fdp.ConsumeIntegralInRange<std::size_t>(1, 300));
  const std::string texto = fdp.ConsumeRemainingBytesAsString();

  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  Descritor leitura(fds[0]), escrita(fds[1]);
  std::thread escritor([&] {
    std::string_view resto = texto;
    for (std::size_t i = 0; !resto.empty(); ++i) {
      auto pedaco = resto.substr(0, pedacos[i % pedacos.size()]);
      if (::write(escrita.fd(), pedaco.data(), pedaco.size()) !=
          static_cast<ssize_t>(pedaco.size()))
        std::abort();
      resto.remove_prefix(pedaco.size());
    }
    escrita.fechar();
  });

  LeitorLinhas leitor(leitura.fd(), tamanho, limite);
  std::vector<std::string> lidas;
  while (auto l = leitor.proxima()) lidas.push_back(std::move(*l));
  escritor.join();
  if (lidas != linhas_esperadas(texto, limite)) std::abort();
  return 0;
}
