// The stand-in collector's one-shot sub-commands.
//
// A scenario section named after the sub-command scripts the run: {"dormir_ms":N, "saida":"text",
// "erro":"text", "bytes_saida":N, "bytes_erro":N, "sinal":N, "codigo":N} first sleeps N ms (a
// slow collector, its outputs still open), writes the texts, then N filler bytes to each stream,
// then ends by the signal or with the code. Without one, each sub-command answers like a healthy
// collector, colour escapes included.
#include <signal.h>

#include <iostream>
#include <iterator>

#include "coletor.hpp"

namespace coletor {

namespace {

constexpr const char* VERDE = "\x1b[32m";
constexpr const char* VERMELHO = "\x1b[31m";
constexpr const char* NORMAL = "\x1b[0m";

bool tem(const Execucao& e, const std::string& opcao) {
  for (const auto& a : e.args)
    if (a == opcao) return true;
  return false;
}

std::string valor_de(const Execucao& e, const std::string& opcao) {
  for (std::size_t i = 0; i + 1 < e.args.size(); ++i)
    if (e.args[i] == opcao) return e.args[i + 1];
  return {};
}

int falhar(const std::string& texto, int codigo = 1) {
  std::cerr << VERMELHO << "\u2717 " << texto << NORMAL << "\n" << std::flush;
  return codigo;
}

void encher(std::ostream& o, long bytes) {
  std::string bloco(4096, 'x');
  for (long feito = 0; feito < bytes; feito += static_cast<long>(bloco.size())) {
    o.write(bloco.data(), std::min<long>(static_cast<long>(bloco.size()), bytes - feito));
  }
  o.flush();
}

int roteiro(const Json& c) {
  if (long ms = c.value("dormir_ms", 0L); ms > 0) esperar_ms(ms);
  if (c.contains("saida")) std::cout << c["saida"].get<std::string>() << std::flush;
  if (c.contains("erro")) std::cerr << c["erro"].get<std::string>() << std::flush;
  encher(std::cout, c.value("bytes_saida", 0L));
  encher(std::cerr, c.value("bytes_erro", 0L));
  if (int sinal = c.value("sinal", 0); sinal > 0) ::raise(sinal);
  return c.value("codigo", 0);
}

// aprovacao [--predio ID] MODE
int aprovacao(const Execucao& e) {
  const std::string& modo = e.args.back();
  if (e.args.size() < 2 || (modo != "auto" && modo != "on" && modo != "off")) {
    return falhar("modo de aprovação inválido: " + (e.args.size() < 2 ? "" : modo));
  }
  std::string predio = valor_de(e, "--predio");
  std::cout << VERDE << "\u2713" << NORMAL << " Aprovação agora é " << modo
            << (predio.empty() ? "" : " no prédio " + predio) << "\n";
  return 0;
}

// sair --central URL --token-stdin (the token on standard input, without a line feed)
int sair(const Execucao& e, const std::string& token) {
  std::string central = valor_de(e, "--central");
  if (central.empty()) return falhar("falta --central");
  if (!tem(e, "--token-stdin")) return falhar("falta --token-stdin");
  if (token.empty() || token.find('\n') != std::string::npos) return falhar("token inválido");
  std::cout << VERDE << "\u2713" << NORMAL << " Esta máquina saiu do prédio em " << central << "\n";
  return 0;
}

}  // namespace

int subcomando(const Execucao& e) {
  std::string entrada(std::istreambuf_iterator<char>(std::cin), {});
  registrar_execucao(e, entrada);
  const std::string& nome = e.args[0];
  if (nome == "parear") return parear(e);
  Json c = secao(e, nome.c_str());
  if (c.is_object()) return roteiro(c);
  if (nome == "aprovacao") return aprovacao(e);
  if (nome == "sair") return sair(e, entrada);
  if (nome == "diagnostico") return diagnostico(e);
  if (nome == "hooks") return hooks(e);
  if (nome == "pastas") return pastas(e);
  std::cerr << "subcomando desconhecido: " << nome << "\n";
  return 1;
}

}  // namespace coletor
