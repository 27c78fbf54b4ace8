// The stand-in collector's pairing run: parear --central URL --json [--adicionar].
//
// Without a scenario it pairs like a healthy collector: a code line with the address of the
// central's pairing page, a moment for the user to confirm it, then a machine token with the
// machine's and the prédio's names. A scenario section "parear" scripts the run instead:
// {"linhas": [...], "ficar": bool}. Each entry of "linhas" is a text written as one line, or an
// object: {"bruto": text} written as it is (no line feed), {"hex": "ff0a"} raw bytes,
// {"dormir_ms": N}, {"esperar_arquivo": name} (waits until $HOME/name exists), {"fechar_saida":
// true} (closes standard output; the run goes on, so the reader sees the end of its output from
// a child that still lives). "{central}" in a text becomes the --central value. With "ficar" the
// run stays until it is killed. "sobra" first leaves a process behind that holds the output, as
// in the supervised run.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "coletor.hpp"

namespace coletor {

namespace {

std::string opcao(const Execucao& e, const std::string& nome) {
  for (std::size_t i = 0; i + 1 < e.args.size(); ++i)
    if (e.args[i] == nome) return e.args[i + 1];
  return {};
}

std::string sorteio(const char* alfabeto, std::size_t n) {
  std::random_device rd;
  std::string a(alfabeto), r;
  std::uniform_int_distribution<std::size_t> d(0, a.size() - 1);
  for (std::size_t i = 0; i < n; ++i) r += a[d(rd)];
  return r;
}

void linha(const Json& j) {
  std::cout << j.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n" << std::flush;
}

std::string com_central(std::string s, const std::string& central) {
  for (auto i = s.find("{central}"); i != std::string::npos; i = s.find("{central}", i)) {
    s.replace(i, 9, central);
    i += central.size();
  }
  return s;
}

std::string de_hex(const std::string& h) {
  std::string r;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    r += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return r;
}

int roteiro(const Execucao& e, const Json& c, const std::string& central) {
  if (c.contains("sobra")) deixar_sobra(e, c["sobra"]);
  for (const auto& item : c.value("linhas", Json::array())) {
    if (item.is_string()) {
      std::cout << com_central(item.get<std::string>(), central) << "\n" << std::flush;
    } else if (item.contains("bruto")) {
      std::cout << com_central(item["bruto"].get<std::string>(), central) << std::flush;
    } else if (item.contains("hex")) {
      std::cout << de_hex(item["hex"].get<std::string>()) << std::flush;
    } else if (item.contains("dormir_ms")) {
      esperar_ms(item["dormir_ms"].get<long>());
    } else if (item.value("fechar_saida", false)) {
      // The pipe's end goes; /dev/null takes its number, so no later open lands on it.
      std::cout.flush();
      int nulo = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
      if (nulo >= 0) {
        ::dup2(nulo, STDOUT_FILENO);
        ::close(nulo);
      } else {
        ::close(STDOUT_FILENO);
      }
    } else if (item.contains("esperar_arquivo")) {
      std::filesystem::path p =
          std::filesystem::path(e.home) / item["esperar_arquivo"].get<std::string>();
      std::error_code ec;
      while (!std::filesystem::exists(p, ec)) esperar_ms(20);
    }
  }
  if (c.value("ficar", false)) {
    for (;;) esperar_ms(1000);
  }
  return c.value("codigo", 0);
}

}  // namespace

int parear(const Execucao& e) {
  const std::string central = opcao(e, "--central");
  Json c = secao(e, "parear");
  if (c.is_object()) return roteiro(e, c, central);

  if (central.empty()) {
    linha({{"error", "Falta o endereço da central."}});
    return 1;
  }
  const std::string codigo = sorteio("ABCDEFGHJKLMNPQRSTUVWXYZ", 4) + "-" + sorteio("23456789", 4);
  linha({{"code", codigo}, {"url", central + "/parear?codigo=" + codigo}});
  // The user confirms the code in the browser.
  esperar_ms(2000);
  char host[256] = "este-computador";
  (void)::gethostname(host, sizeof host - 1);
  linha(
      {{"token", "vt_" + sorteio("0123456789abcdef", 8) + "_" +
                     sorteio("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 32)},
       {"machineName", host},
       {"orgName", "Prédio de teste"}});
  return 0;
}

}  // namespace coletor
