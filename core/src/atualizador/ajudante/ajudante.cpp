// The update helper's jobs: one transfer or one unpacking per run, answered on standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "atualizador/ajudante/ajudante.hpp"
#include "atualizador/atualizador.hpp"
#include "atualizador/atualizador_interno.hpp"
#include "comum/descritor.hpp"

namespace vantora::atualizador {

namespace {

namespace fs = std::filesystem;

// Writes one answer line, "ok <text>" or "erro <text>", to standard output; exit code 0 or 1
// follows `ok`, but 3 when the line itself cannot be written.
int responder(bool ok, std::string_view texto) {
  std::string linha = std::string(ok ? "ok " : "erro ") + std::string(texto) + "\n";
  if (escrever_tudo(STDOUT_FILENO, linha)) return 3;
  return ok ? 0 : 1;
}

// Exit code 2 marks arguments that fit no job, apart from a job's own failure (1).
int uso() {
  std::fputs(
      "uso: vantora-atualizador buscar|baixar URL ARQUIVO LIMITE PRAZO_CONEXAO PRAZO [CA]\n"
      "     vantora-atualizador desempacotar ARQUIVO PASTA_APP LIMITE_BYTES LIMITE_ENTRADAS\n",
      stderr);
  return 2;
}

// Accepts only a whole unsigned decimal: "", "-1", "12x" and values beyond 64 bits all give
// nullopt, because `from_chars` must succeed and stop exactly at the end.
std::optional<std::uint64_t> numero(std::string_view s) {
  std::uint64_t v = 0;
  auto [fim, erro] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || erro != std::errc() || fim != s.data() + s.size()) return std::nullopt;
  return v;
}

// "buscar" asks for JSON and "baixar" for a binary body; with six arguments `ca` stays an empty
// path.
int transferir(const std::vector<std::string>& a) {
  bool manifesto = a[0] == "buscar";
  auto limite = numero(a[3]), conexao = numero(a[4]), total = numero(a[5]);
  if (!limite || !conexao || !total) return uso();
  fs::path ca = a.size() == 7 ? fs::path(a[6]) : fs::path();
  interno::RequisicaoHttp p{a[1],
                            manifesto ? "application/json" : "application/octet-stream",
                            static_cast<std::size_t>(*limite),
                            manifesto ? "response" : "download",
                            &ca,
                            std::chrono::seconds(*conexao),
                            std::chrono::seconds(*total)};
  auto r = interno::obter(p);
  // The fetch comes before the open, so a failed transfer never truncates ARQUIVO.
  if (!r) return responder(false, r.erro());
  // The application made the file (0600, in its private folder): it is written, never created.
  Descritor fd(::open(a[2].c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
  // Without O_CREAT a missing file fails here, and O_NOFOLLOW refuses a symbolic link in ARQUIVO's
  // place.
  if (!fd.aberto())
    return responder(false, "the update body cannot be kept: " + texto_erro_sistema(errno));
  std::string_view corpo(reinterpret_cast<const char*>(r->corpo.data()), r->corpo.size());
  if (auto f = escrever_tudo(fd.fd(), corpo)) {
    return responder(false, "the update body cannot be kept: " + *f);
  }
  // Any HTTP status counts as `ok` here; the caller reads the number it gets back.
  return responder(true, std::to_string(r->status));
}

// Reads the whole archive into memory, sized by fstat, and only from a regular file.
int desempacotar_arquivo(const std::vector<std::string>& a) {
  auto bytes = numero(a[3]), entradas = numero(a[4]);
  if (!bytes || !entradas) return uso();
  Descritor fd(::open(a[1].c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd.aberto() || ::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return responder(false, "the update archive cannot be read: " + texto_erro_sistema(errno));
  }
  std::vector<unsigned char> arquivo(static_cast<std::size_t>(st.st_size));
  std::size_t lidos = 0;
  while (lidos < arquivo.size()) {
    auto n = ::read(fd.fd(), arquivo.data() + lidos, arquivo.size() - lidos);
    // An interrupted read is retried; end of file before st_size stops the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return responder(false, "the update archive cannot be read: " + texto_erro_sistema(errno));
    }
    if (n == 0) break;
    lidos += static_cast<std::size_t>(n);
  }
  // Trims the buffer if the file shrank while being read.
  arquivo.resize(lidos);
  auto nova = desempacotar(arquivo, a[2], LimitesPacote{*bytes, *entradas});
  if (!nova) return responder(false, nova.erro());
  return responder(true, nova->string());
}

}  // namespace

// Argument counts pick the job: 6 or 7 for a transfer (the seventh is CA), exactly 5 for
// unpacking; anything else gets the usage.
int rodar_ajudante(const std::vector<std::string>& a) {
  if (a.empty()) return uso();
  if ((a[0] == "buscar" || a[0] == "baixar") && (a.size() == 6 || a.size() == 7)) {
    return transferir(a);
  }
  if (a[0] == "desempacotar" && a.size() == 5) return desempacotar_arquivo(a);
  return uso();
}

}  // namespace vantora::atualizador
