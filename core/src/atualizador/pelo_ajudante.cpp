// The application's side of the update helper: it starts `vantora-atualizador` for one job,
// hands it files in a private temporary folder and checks what it answers like outside input.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "atualizador/atualizador.hpp"
#include "atualizador/atualizador_interno.hpp"
#include "comum/laco_principal.hpp"
#include "comum/processo.hpp"

namespace vantora::atualizador {

namespace fs = std::filesystem;
using interno::PastaTemporaria;

namespace {

// An answer is a status, a path or an error text: a longer one is not the helper's.
constexpr std::size_t LIMITE_RESPOSTA = 64 * 1024;

// A private folder (0700) with one empty file (0600) for the helper to write or read.
struct ArquivoPrivado {
  // The PastaTemporaria removes the folder, and the file with it, whenever the ArquivoPrivado is
  // dropped, on success and on failure alike.
  PastaTemporaria pasta;
  fs::path arquivo;
};

Resultado<ArquivoPrivado> criar_arquivo_privado() {
  using R = Resultado<ArquivoPrivado>;
  std::error_code ec;
  // When no temporary directory can be found, "/tmp" is used.
  auto base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  auto modelo = (base / "vantora-atualizacao-XXXXXX").string();
  if (!::mkdtemp(modelo.data())) {
    return R::erro("could not create a temporary folder: " + texto_erro_sistema(errno));
  }
  // `a` is built before the file is opened, so the early return below still removes the folder.
  ArquivoPrivado a{PastaTemporaria(fs::path(modelo)), fs::path(modelo) / "arquivo"};
  // O_EXCL makes creation fail if anything already has that name; the descriptor closes at return,
  // leaving only the empty 0600 file for the helper.
  Descritor fd(::open(a.arquivo.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.aberto()) {
    return R::erro("could not create a temporary file: " + texto_erro_sistema(errno));
  }
  return a;
}

// Reads a whole file of at most `limite` bytes; `o_que` names it in the size text.
Resultado<std::vector<unsigned char>> ler_limitado(const fs::path& p, std::size_t limite,
                                                   const char* o_que) {
  using R = Resultado<std::vector<unsigned char>>;
  // O_NOFOLLOW refuses a symbolic link at the last component, and fstat checks the very file
  // opened, so a link or non-regular file left behind is refused.
  Descritor fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!fd.aberto() || ::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return R::erro("the update helper left no readable file");
  }
  auto tamanho_excedido = [&] {
    return R::erro(std::string("the ") + o_que + " is larger than the limit of " +
                   std::to_string(limite) + " bytes");
  };
  // The size is checked before allocating: with a limit of 1048576, a 1048577-byte file is refused
  // unread.
  if (static_cast<std::uint64_t>(st.st_size) > limite) return tamanho_excedido();
  std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t lidos = 0;
  while (lidos < bytes.size()) {
    auto n = ::read(fd.fd(), bytes.data() + lidos, bytes.size() - lidos);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return R::erro("the update helper's file cannot be read: " + texto_erro_sistema(errno));
    // A zero read means the file ended before its stated size; the resize keeps only the bytes
    // read.
    if (n == 0) break;
    lidos += static_cast<std::size_t>(n);
  }
  bytes.resize(lidos);
  return bytes;
}

// Runs the helper to its end and returns the value of its "ok" answer, or the text of its
// "erro" answer as the error.
Resultado<std::string> rodar_ajudante(const fs::path& ajudante, std::vector<std::string> args) {
  guardar_espera("rodar_ajudante");
  using R = Resultado<std::string>;
  ComandoFilho c{ajudante, std::move(args), std::nullopt, {}};
  c.entrada_nula = true;
  c.erro_nulo = true;
  auto iniciado = iniciar_filho(c);
  if (!iniciado) {
    return R::erro("the update helper " + ajudante.string() +
                   " cannot be started: " + iniciado.erro());
  }
  auto& f = iniciado.valor();
  std::string resposta;
  bool longa = false;
  char bloco[4096];
  for (;;) {
    // Only the child's standard output is read, until it ends or the answer would pass
    // LIMITE_RESPOSTA.
    auto n = ::read(f.saida.fd(), bloco, sizeof bloco);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // On an overlong answer the child is killed instead of read to its end, and `esperar` below
    // still runs for it.
    if (resposta.size() + static_cast<std::size_t>(n) > LIMITE_RESPOSTA) {
      longa = true;
      (void)f.filho.matar();
      break;
    }
    resposta.append(bloco, static_cast<std::size_t>(n));
  }
  auto codigo = f.filho.esperar();
  if (longa) return R::erro("the update helper gave an answer that is too long");
  // Only one final newline is removed: "ok 200\n" becomes "ok 200".
  if (!resposta.empty() && resposta.back() == '\n') resposta.pop_back();
  std::string_view r(resposta);
  // Exit code and prefix must agree: exit 0 with "ok " gives the rest, exit 1 with "erro " and a
  // non-empty text gives that text; exit 0 with "erro x" falls through to the exit-code error.
  if (codigo == 0 && r.starts_with("ok ")) return std::string(r.substr(3));
  if (codigo == 1 && r.starts_with("erro ") && r.size() > 5) {
    return R::erro(std::string(r.substr(5)));
  }
  // An empty code is read as an end by signal.
  if (!codigo) return R::erro("the update helper was ended by a signal");
  return R::erro("the update helper failed with exit code " + std::to_string(*codigo));
}

}  // namespace

Resultado<interno::RespostaHttp> interno::obter_pelo_ajudante(const fs::path& ajudante,
                                                              const char* comando,
                                                              const RequisicaoHttp& p) {
  using R = Resultado<RespostaHttp>;
  auto destino = criar_arquivo_privado();
  if (!destino) return R::erro(destino.erro());
  // Arguments in order: command, URL, destination file, size limit, connect deadline, total
  // deadline (in seconds), then the CA path when one is set.
  std::vector<std::string> args = {comando,
                                   p.url,
                                   destino->arquivo.string(),
                                   std::to_string(p.limite),
                                   std::to_string(p.prazo_conexao.count()),
                                   std::to_string(p.prazo_total.count())};
  // `p.ca` is dereferenced, so it must not be null; an empty path leaves the argument out.
  if (!p.ca->empty()) args.push_back(p.ca->string());
  auto resposta = rodar_ajudante(ajudante, std::move(args));
  if (!resposta) return R::erro(resposta.erro());
  const auto& t = resposta.valor();
  long status = 0;
  auto [fim, erro] = std::from_chars(t.data(), t.data() + t.size(), status);
  // Only three digits from 100 to 999 pass: "200" passes, "99", "2000" and "-99" fail (the last
  // parses to -99, below 100).
  if (erro != std::errc() || fim != t.data() + t.size() || t.size() != 3 || status < 100) {
    return R::erro("the update helper gave an invalid HTTP status");
  }
  // The body is read back under the same limit given to the helper, so a helper that ignores it
  // cannot make the application hold more.
  auto corpo = ler_limitado(destino->arquivo, p.limite, p.o_que);
  if (!corpo) return R::erro(corpo.erro());
  return RespostaHttp{status, std::move(corpo.valor())};
}

Resultado<fs::path> interno::desempacotar_pelo_ajudante(const fs::path& ajudante,
                                                        std::span<const unsigned char> arquivo,
                                                        const fs::path& pasta_app,
                                                        std::uint64_t limite_bytes,
                                                        std::uint64_t limite_entradas) {
  using R = Resultado<fs::path>;
  auto origem = criar_arquivo_privado();
  if (!origem) return R::erro(origem.erro());
  {
    // The file was made empty by `criar_arquivo_privado`; the block closes this descriptor before
    // the helper starts.
    Descritor fd(::open(origem->arquivo.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.aberto()) {
      return R::erro("could not write a temporary file: " + texto_erro_sistema(errno));
    }
    std::string_view bytes(reinterpret_cast<const char*>(arquivo.data()), arquivo.size());
    if (auto f = escrever_tudo(fd.fd(), bytes)) {
      return R::erro("could not write a temporary file: " + *f);
    }
  }
  auto resposta =
      rodar_ajudante(ajudante, {"desempacotar", origem->arquivo.string(), pasta_app.string(),
                                std::to_string(limite_bytes), std::to_string(limite_entradas)});
  if (!resposta) return R::erro(resposta.erro());
  // Only a folder of ours beside the application folder is ever swapped in.
  fs::path nova(resposta.valor());
  // The named folder must be absolute, share the canonical application folder's parent, start with
  // ".<app>.nova-" and be a real directory (lstat, so a link fails): for "/opt/vantora", "/tmp/x"
  // or a link "/opt/.vantora.nova-ab12cd" is refused.
  std::error_code ec;
  auto app = fs::canonical(pasta_app, ec);
  std::string prefixo = ".";
  prefixo += app.filename().string();
  prefixo += ".nova-";
  struct stat st {};
  if (ec || !nova.is_absolute() || nova.parent_path() != app.parent_path() ||
      !nova.filename().string().starts_with(prefixo) || ::lstat(nova.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return R::erro("the update helper named a folder that is not a new application folder");
  }
  return nova;
}

}  // namespace vantora::atualizador
