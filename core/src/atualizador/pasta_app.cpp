// The application folder: what a release must hold, and swapping a new folder in for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "atualizador/atualizador.hpp"
#include "atualizador/atualizador_interno.hpp"
#include "comum/processo.hpp"

namespace vantora::atualizador {

namespace fs = std::filesystem;
using interno::criar_pasta_ao_lado;

// ---- the application folder -------------------------------------------------------------------

interno::PastaTemporaria::~PastaTemporaria() {
  // An empty path means the folder was handed on by `soltar` (or moved from), so nothing is
  // removed; removal errors are dropped, as a destructor cannot report them.
  if (!p_.empty()) {
    std::error_code ec;
    fs::remove_all(p_, ec);
  }
}

// mkdtemp fills the six trailing X characters in place and creates the folder with mode 0700; for
// "/opt/vantora" and ".nova" the result is "/opt/.vantora.nova-" plus six characters, in the same
// parent as the application folder, as the renames in `permutar` need.
Resultado<fs::path> interno::criar_pasta_ao_lado(const fs::path& pasta_app, const char* sufixo) {
  std::string nome = ".";
  nome += pasta_app.filename().string();
  nome += sufixo;
  nome += "-XXXXXX";
  auto modelo = (pasta_app.parent_path() / nome).string();
  if (!::mkdtemp(modelo.data())) {
    return Resultado<fs::path>::erro("could not create a folder beside " + pasta_app.string() +
                                     ": " + texto_erro_sistema(errno));
  }
  return fs::path(modelo);
}

// Folders an install that did not finish (the process ended mid-way) left beside the
// application folder. Only one install runs at a time, so none of them is in use.
void interno::remover_restos(const fs::path& pasta_app) {
  std::error_code ec;
  std::string nome = ".";
  nome += pasta_app.filename().string();
  for (const auto& e : fs::directory_iterator(pasta_app.parent_path(), ec)) {
    auto n = e.path().filename().string();
    for (const char* sufixo : {".nova-", ".troca-"}) {
      auto prefixo = nome + sufixo;
      // Exactly six characters must follow the prefix, the six mkdtemp fills in: for "vantora" the
      // prefix ".vantora.nova-" has 14 characters, so only 20-character names match and
      // ".vantora.nova-copy" is left alone.
      if (n.size() == prefixo.size() + 6 && n.compare(0, prefixo.size(), prefixo) == 0) {
        std::error_code ec2;
        fs::remove_all(e.path(), ec2);
      }
    }
  }
}

Falha interno::executaveis_presentes(const fs::path& pasta) {
  for (const char* nome :
       {"vantora", "vantora-janelas", "vantora-atualizador", "vantora-collector"}) {
    struct stat st {};
    auto p = pasta / nome;
    // lstat, not stat, so a symbolic link under an executable's name is refused rather than
    // followed; access then asks whether this process may execute the file.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(p.c_str(), X_OK) != 0) {
      return std::string("the update archive lacks the executable `") + nome + "`";
    }
  }
  return std::nullopt;
}

namespace {

#ifdef __linux__
bool troca_atomica(const fs::path& a, const fs::path& b) {
  // RENAME_EXCHANGE swaps both names in one step, so the application path never stops naming one
  // of the two folders.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}
#else
bool troca_atomica(const fs::path&, const fs::path&) {
  errno = ENOSYS;
  return false;
}
#endif

// Exchanges two folders: atomically where the file system allows it, else with three renames
// that are undone on failure.
Falha permutar(const fs::path& a, const fs::path& b) {
  if (troca_atomica(a, b)) return std::nullopt;
  // Only errors saying the exchange is unsupported (by the kernel, the file system, or the
  // non-Linux stub's ENOSYS) fall back to renames; any other error, such as a missing folder, is
  // returned as it is.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return texto_erro_sistema(errno);
  // The empty folder reserves a unique name that `b` is then renamed onto.
  auto temp = criar_pasta_ao_lado(b, ".troca");
  if (!temp) return temp.erro();
  // Renaming a folder onto an empty folder replaces it.
  if (::rename(b.c_str(), temp->c_str()) != 0) {
    // errno is saved first because rmdir may change it.
    int e = errno;
    ::rmdir(temp->c_str());
    return texto_erro_sistema(e);
  }
  // Second of three renames: b→temp, a→b, temp→a; a failure at any step renames back what the
  // earlier steps moved.
  if (::rename(a.c_str(), b.c_str()) != 0) {
    int e = errno;
    (void)::rename(temp->c_str(), b.c_str());
    return texto_erro_sistema(e);
  }
  // Here `b` already holds a's folder and `temp` the old `b`, so undoing takes two renames: b back
  // to a, then temp back to b.
  if (::rename(temp->c_str(), a.c_str()) != 0) {
    int e = errno;
    (void)::rename(b.c_str(), a.c_str());
    (void)::rename(temp->c_str(), b.c_str());
    return texto_erro_sistema(e);
  }
  return std::nullopt;
}

}  // namespace

Resultado<Troca> trocar_pastas(const fs::path& nova, const fs::path& pasta_app) {
  // The guard removes `nova` on every failure path; on success `soltar` hands the path, which by
  // then holds the old folder, to the Troca.
  interno::PastaTemporaria guarda(nova);
  std::error_code ec;
  // canonical resolves symbolic links, so the exchange acts on the real folder, and the Troca
  // keeps that resolved path for `desfazer`.
  auto app = fs::canonical(pasta_app, ec);
  if (ec) {
    return Resultado<Troca>::erro("the application folder cannot be found: " + pasta_app.string());
  }
  if (auto f = permutar(nova, app)) {
    return Resultado<Troca>::erro("could not put the new application folder in place: " + *f);
  }
  // `nova` now holds the old folder.
  return Troca(app, guarda.soltar());
}

Falha Troca::desfazer() {
  // Exchanging again returns the old folder to the application path and the release to `antiga_`,
  // which is then removed; if the exchange fails nothing is removed.
  if (auto f = permutar(antiga_, pasta_app_)) {
    return "could not put the old application folder back: " + *f;
  }
  std::error_code ec;
  fs::remove_all(antiga_, ec);
  return std::nullopt;
}

void Troca::manter() {
  std::error_code ec;
  fs::remove_all(antiga_, ec);
}

Falha verificar_reinicio(const fs::path& executavel, const fs::path& pasta_app) {
  std::error_code ec1, ec2;
  // weakly_canonical accepts a path whose tail does not exist; any error, or two paths that
  // resolve differently, counts as a mismatch.
  auto esperado = fs::weakly_canonical(pasta_app / "vantora", ec1);
  auto atual = fs::weakly_canonical(executavel, ec2);
  if (ec1 || ec2 || esperado != atual) {
    return "the running executable " + executavel.string() + " is not " +
           (pasta_app / "vantora").string() + ", so a restart would not run the new version";
  }
  struct stat st {};
  if (::stat(esperado.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      ::access(esperado.c_str(), X_OK) != 0) {
    return "the new version cannot be started: " + esperado.string() + " is not executable";
  }
  return std::nullopt;
}

}  // namespace vantora::atualizador
