#include "nucleo/caminho.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "comum/processo.hpp"

namespace vantora {

namespace fs = std::filesystem;

namespace {

// A folder as PATH text; bytes that are not UTF-8 become U+FFFD.
std::string como_texto(const fs::path& p) {
  return utf8_com_substituicao(p.native());
}

// Every entry of a folder, in listing order; none when the folder cannot be listed. An entry the
// listing fails to read is skipped and the listing goes on (std::filesystem would end it there);
// a stream that keeps failing ends.
std::optional<std::vector<fs::path>> listar(const fs::path& pasta) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(pasta.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  std::vector<fs::path> entradas;
  int falhas_seguidas = 0;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) {
      if (errno == 0 || ++falhas_seguidas > 8) break;
      continue;
    }
    falhas_seguidas = 0;
    std::string_view nome = e->d_name;
    if (nome != "." && nome != "..") entradas.push_back(pasta / nome);
  }
  return entradas;
}

// The newest Node.js installed by the version manager: its "bin" folder, when there is one.
std::optional<fs::path> node_mais_novo(const fs::path& home) {
  auto entradas = listar(home / ".nvm" / "versions" / "node");
  if (!entradas) return std::nullopt;
  std::vector<std::pair<std::vector<std::uint32_t>, fs::path>> versoes;
  for (auto& p : *entradas) versoes.emplace_back(chave_de_versao(p), std::move(p));
  if (versoes.empty()) return std::nullopt;
  // Stable: of two equal keys the one listed later stays last and wins.
  std::stable_sort(versoes.begin(), versoes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return versoes.back().second / "bin";
}

// One part of a version name: "+"? digits, fitting 32 bits; anything else counts as 0.
std::uint32_t numero_da_parte(std::string_view parte) {
  if (!parte.empty() && parte.front() == '+') parte.remove_prefix(1);
  if (parte.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : parte) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return 0;
  }
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::string montar_path(const fs::path& home) {
  std::vector<std::string> entradas;
  entradas.push_back(como_texto(home / ".local/bin"));
  if (auto node = node_mais_novo(home)) entradas.push_back(como_texto(*node));
  entradas.push_back(como_texto(home / ".volta/bin"));
  entradas.push_back(como_texto(home / ".bun/bin"));
  entradas.push_back(como_texto(home / ".npm-global/bin"));
  entradas.push_back("/opt/homebrew/bin");
  entradas.push_back("/usr/local/bin");
  const char* herdado = std::getenv("PATH");
  if (herdado && utf8_valido(herdado)) entradas.push_back(herdado);
  entradas.push_back("/usr/bin:/bin:/usr/sbin:/sbin");

  std::string path;
  for (const auto& e : entradas) {
    if (e.empty()) continue;
    if (!path.empty()) path += ':';
    path += e;
  }
  return path;
}

std::vector<std::uint32_t> chave_de_versao(const fs::path& p) {
  std::string nome = p.filename().native();
  if (nome.empty() || nome == "." || nome == ".." || !utf8_valido(nome)) return {};
  std::string_view resto(nome);
  while (!resto.empty() && resto.front() == 'v') resto.remove_prefix(1);
  std::vector<std::uint32_t> chave;
  for (;;) {
    auto ponto = resto.find('.');
    chave.push_back(numero_da_parte(resto.substr(0, ponto)));
    if (ponto == std::string_view::npos) break;
    resto.remove_prefix(ponto + 1);
  }
  return chave;
}

}  // namespace vantora
