// Start at login: the desktop's autostart entry, HOME/.config/autostart/vantora.desktop.
#include "plataforma/gtk/inicio_gtk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "comum/descritor.hpp"
#include "plataforma/gtk/gtk_interna.hpp"

namespace vantora::plataforma {

namespace fs = std::filesystem;

// Works in two passes: first the Exec quoting, then the string-value escapes. For example, /a$b
// holds the reserved '$', so the first pass gives "/a\$b" with the quotes, and the second doubles
// that backslash, giving "/a\\$b".
std::string valor_exec(const std::string& executavel) {
  // Quoting rules of the Exec key first, then the escapes of a desktop entry's string value.
  static const std::string reservados = " \t\n\"'\\><~|&;$*?#()`";
  std::string citado;
  bool citar = executavel.find_first_of(reservados) != std::string::npos;
  if (citar) citado += '"';
  for (char c : executavel) {
    if (citar && (c == '"' || c == '`' || c == '$' || c == '\\')) citado += '\\';
    // '%' starts a field code in Exec, so a literal one is doubled, whether the path is quoted or
    // not.
    if (c == '%') citado += '%';
    citado += c;
  }
  if (citar) citado += '"';
  std::string valor;
  // Any backslash the first pass added is doubled here, because the desktop reads the string
  // escapes before the Exec quoting.
  for (char c : citado) {
    switch (c) {
      case '\\':
        valor += "\\\\";
        break;
      case '\n':
        valor += "\\n";
        break;
      case '\t':
        valor += "\\t";
        break;
      case '\r':
        valor += "\\r";
        break;
      default:
        valor += c;
    }
  }
  return valor;
}

fs::path arquivo_autostart(const fs::path& home) {
  return home / ".config" / "autostart" / "vantora.desktop";
}

Resultado<bool> autostart_ligado(const fs::path& home) {
  if (home.empty()) return Resultado<bool>::erro("a pasta pessoal (HOME) não está definida");
  fs::path arquivo = arquivo_autostart(home);
  Descritor fd(::open(arquivo.c_str(), O_RDONLY | O_CLOEXEC));
  // A missing file, or a path part that is not a folder, means autostart is off; any other open
  // error is reported.
  if (!fd.aberto()) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return Resultado<bool>::erro("não consegui ler " + arquivo.string() + ": " +
                                 texto_erro_sistema(errno));
  }
  // At most 1 MiB of the file is read.
  std::istringstream f(ler_ate(fd.fd(), '\0', 1024 * 1024));
  bool no_grupo = false;
  std::string linha;
  // A group header line sets whether the following keys count; only keys under [Desktop Entry] are
  // checked, and only as whole lines.
  while (std::getline(f, linha)) {
    if (!linha.empty() && linha.front() == '[') {
      no_grupo = linha == "[Desktop Entry]";
      continue;
    }
    if (!no_grupo) continue;
    if (linha == "Hidden=true" || linha == "X-GNOME-Autostart-enabled=false") return false;
  }
  // A file that exists with no off-switch counts as on, even if it is empty.
  return true;
}

Falha definir_autostart(const fs::path& home, const EntradaAutostart& entrada, bool ligado) {
  if (home.empty()) return std::string("a pasta pessoal (HOME) não está definida");
  fs::path arquivo = arquivo_autostart(home);
  if (!ligado) {
    // A file that is already gone means autostart is already off, so that is not a failure.
    if (::unlink(arquivo.c_str()) != 0 && errno != ENOENT) {
      return "não consegui apagar " + arquivo.string() + ": " + texto_erro_sistema(errno);
    }
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(arquivo.parent_path(), ec);
  if (ec) return "não consegui criar " + arquivo.parent_path().string() + ": " + ec.message();
  std::string conteudo = std::string("[Desktop Entry]\nType=Application\nName=") + entrada.nome +
                         "\nComment=" + entrada.comentario +
                         "\nExec=" + valor_exec(entrada.executavel) +
                         "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  // Written beside and renamed over, so a crash never leaves half a file to the desktop.
  std::string modelo = arquivo.string() + ".XXXXXX";
  // mkostemp rewrites the XXXXXX in modelo in place, so modelo then names the temporary file for
  // fchmod, rename and unlink.
  Descritor fd(::mkostemp(modelo.data(), O_CLOEXEC));
  if (!fd.aberto())
    return "não consegui gravar " + arquivo.string() + ": " + texto_erro_sistema(errno);
  auto falha = escrever_tudo(fd.fd(), conteudo);
  // mkostemp creates the file with mode 0600; 0644 lets the desktop read the entry.
  if (!falha && ::fchmod(fd.fd(), 0644) != 0) falha = texto_erro_sistema(errno);
  // The data reaches the disk before rename makes the name point to it.
  if (!falha && ::fsync(fd.fd()) != 0) falha = texto_erro_sistema(errno);
  fd.fechar();
  if (!falha && ::rename(modelo.c_str(), arquivo.c_str()) != 0) falha = texto_erro_sistema(errno);
  if (falha) {
    ::unlink(modelo.c_str());
    return "não consegui gravar " + arquivo.string() + ": " + *falha;
  }
  return std::nullopt;
}

Resultado<bool> PlataformaGtk::inicio_ligado() {
  return autostart_ligado(opcoes_.home);
}

Falha PlataformaGtk::definir_inicio(bool ligado) {
  return definir_autostart(opcoes_.home, {config_.nome, config_.descricao, executavel()}, ligado);
}

}  // namespace vantora::plataforma
