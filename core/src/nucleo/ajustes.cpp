#include "nucleo/ajustes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "comum/json_externo.hpp"
#include "comum/processo.hpp"
#include "plataforma/plataforma.hpp"

namespace vantora {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// app.json and the notifications flag as last read from one ~/.vantora. A read that started
// before a change (a write, a watch's report) never stores what it read: the generation tells.
struct Lembrados {
  std::mutex trava;
  bool vigiado = false;
  std::uint64_t geracao = 0;
  fs::path pasta;
  std::optional<std::optional<ConfigApp>> config;
  std::optional<bool> avisos;
};

Lembrados& LEMBRADOS() {
  static Lembrados l;
  return l;
}

template <class T, class Ler>
T lembrado(std::optional<T> Lembrados::*campo, Ler ler) {
  auto& l = LEMBRADOS();
  fs::path pasta = pasta_vantora();
  std::uint64_t geracao;
  {
    std::lock_guard t(l.trava);
    if (l.vigiado && l.pasta == pasta && l.*campo) return *(l.*campo);
    geracao = l.geracao;
  }
  T valor = ler();
  std::lock_guard t(l.trava);
  if (l.vigiado && l.geracao == geracao) {
    if (l.pasta != pasta) {
      l.pasta = pasta;
      l.config.reset();
      l.avisos.reset();
    }
    l.*campo = valor;
  }
  return valor;
}

}  // namespace

void esquecer_ajustes_lidos() {
  auto& l = LEMBRADOS();
  std::lock_guard t(l.trava);
  ++l.geracao;
  l.config.reset();
  l.avisos.reset();
}

bool vigiar_ajustes(plataforma::Plataforma& p) {
  // The watch reports on the main thread, later than a write of ours: writers forget for
  // themselves, the watch covers changes made by hand.
  bool ok = p.vigiar_pasta(pasta_vantora().string(), [] { esquecer_ajustes_lidos(); });
  esquecer_ajustes_lidos();
  auto& l = LEMBRADOS();
  std::lock_guard t(l.trava);
  l.vigiado = ok;
  return ok;
}

void parar_de_vigiar_ajustes() {
  esquecer_ajustes_lidos();
  auto& l = LEMBRADOS();
  std::lock_guard t(l.trava);
  l.vigiado = false;
}

std::recursive_mutex& TRAVA_AJUSTES() {
  static std::recursive_mutex m;
  return m;
}

std::filesystem::path pasta_home() {
  const char* h = std::getenv("HOME");
  if (!h || !utf8_valido(h)) return {};
  return std::filesystem::path(h);
}

std::filesystem::path pasta_vantora() {
  return pasta_home() / ".vantora";
}
std::filesystem::path arquivo_app() {
  return pasta_vantora() / "app.json";
}
std::filesystem::path arquivo_avisos_desligados() {
  return arquivo_app().replace_filename("avisos-desligados");
}
std::filesystem::path arquivo_pastas_ignoradas() {
  return arquivo_app().replace_filename("pastas-ignoradas.json");
}
std::filesystem::path arquivo_ligacoes() {
  return pasta_vantora() / "ligacoes.json";
}
std::filesystem::path arquivo_pastas() {
  return pasta_vantora() / "pastas.json";
}

// ---- reading and writing whole files ---------------------------------------------------------

std::optional<std::string> ler_texto_utf8(const fs::path& p) {
  // Non-blocking so that a pipe put in place of a file reads as empty instead of hanging.
  Descritor fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.aberto()) return std::nullopt;
  std::string texto;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.fd(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // a folder, an I/O error
    }
    texto.append(buf, static_cast<std::size_t>(n));
  }
  if (!utf8_valido(texto)) return std::nullopt;
  return texto;
}

namespace {

// One JSON value with only white space around it; a byte-order mark is not JSON.
std::optional<json> ler_json(const fs::path& p) {
  auto texto = ler_texto_utf8(p);
  if (!texto || texto->starts_with("\xEF\xBB\xBF")) return std::nullopt;
  return json_externo(*texto);
}

std::string json_compacto(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_recuado(const json& j) {
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

// A name no other writer of this process or another one picks at the same moment.
std::string nome_temporario(const fs::path& destino) {
  static std::atomic<unsigned> contador{0};
  // Built by appending: "." + a temporary string trips GCC's -Wrestrict at -O3.
  std::string nome = ".";
  nome += destino.filename().string();
  nome += ".tmp-";
  nome += std::to_string(::getpid());
  nome += '-';
  nome += std::to_string(contador.fetch_add(1));
  return nome;
}

}  // namespace

Falha gravar_atomico(const fs::path& destino, std::string_view conteudo, mode_t modo,
                     bool modo_exato) {
  fs::path pasta = destino.parent_path();
  fs::path temporario;
  Descritor fd;
  for (int tentativa = 0; tentativa < 100 && !fd.aberto(); ++tentativa) {
    temporario = pasta / nome_temporario(destino);
    fd = Descritor(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, modo));
    if (!fd.aberto() && errno != EEXIST) return texto_erro_sistema(errno);
  }
  if (!fd.aberto()) return texto_erro_sistema(EEXIST);

  auto desistir = [&](int erro) -> Falha {
    fd.fechar();
    ::unlink(temporario.c_str());
    return texto_erro_sistema(erro);
  };
  // A file that must be private is private before a single byte is in it.
  if (modo_exato && ::fchmod(fd.fd(), modo) != 0) return desistir(errno);
  if (auto e = escrever_tudo(fd.fd(), conteudo)) {
    fd.fechar();
    ::unlink(temporario.c_str());
    return e;
  }
  if (::fsync(fd.fd()) != 0) return desistir(errno);
  if (::close(fd.soltar()) != 0) return desistir(errno);
  if (::rename(temporario.c_str(), destino.c_str()) != 0) return desistir(errno);
  // The rename itself reaches the disk with the folder; failing here loses nothing.
  Descritor dir(::open(pasta.empty() ? "." : pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.aberto()) (void)::fsync(dir.fd());
  return std::nullopt;
}

Falha criar_pasta_vantora() {
  std::error_code ec;
  fs::path pasta = pasta_vantora();
  fs::create_directories(pasta, ec);
  if (ec) return texto_erro_sistema(ec.value());
  return std::nullopt;
}

// ---- app.json ------------------------------------------------------------------------------

namespace {

std::optional<ConfigApp> ler_arquivo_config_app() {
  auto j = ler_json(arquivo_app());
  if (!j || !j->is_object()) return std::nullopt;
  auto central = j->find("central");
  if (central == j->end() || !central->is_string()) return std::nullopt;
  ConfigApp c;
  c.central = central->get<std::string>();
  auto porta = j->find("hookPort");
  if (porta != j->end() && porta->is_string()) c.hookPort = porta->get<std::string>();
  auto configurado = j->find("configurado");
  if (configurado != j->end() && configurado->is_boolean())
    c.configurado = configurado->get<bool>();
  return c;
}

}  // namespace

std::optional<ConfigApp> ler_config_app() {
  return lembrado(&Lembrados::config, ler_arquivo_config_app);
}

Falha gravar_config_app(const ConfigApp& c) {
  std::lock_guard trava(TRAVA_AJUSTES());
  if (auto e = criar_pasta_vantora()) return e;
  json j = {{"central", c.central}, {"configurado", c.configurado}, {"hookPort", c.hookPort}};
  auto falha = gravar_atomico(arquivo_app(), json_compacto(j));
  esquecer_ajustes_lidos();
  return falha;
}

std::string endereco_central() {
  if (auto c = ler_config_app()) return c->central;
  return CENTRAL_PADRAO;
}

namespace {

bool espaco_unicode(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `i` and its length in bytes; length 0 for an invalid sequence.
std::pair<char32_t, std::size_t> decodificar(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80           ? 1
                  : (b >> 5) == 0x6  ? 2
                  : (b >> 4) == 0xE  ? 3
                  : (b >> 3) == 0x1E ? 4
                                     : 0;
  if (n == 0 || i + n > s.size()) return {0, 0};
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return {0, 0};
    c = (c << 6) | (d & 0x3F);
  }
  return {c, n};
}

std::string_view aparar_unicode(std::string_view s) {
  while (!s.empty()) {
    auto [c, n] = decodificar(s, 0);
    if (n == 0 || !espaco_unicode(c)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    // Step back to the first byte of the last code point.
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && s.size() - i < 4) --i;
    auto [c, n] = decodificar(s, i);
    if (n == 0 || i + n != s.size() || !espaco_unicode(c)) break;
    s.remove_suffix(n);
  }
  return s;
}

// The port after a ":" in an address, for both schemes: 1 to 65535 in decimal digits. A ":" with
// nothing after it is no port.
bool porta_valida(std::string_view porta) {
  if (porta.empty() || porta.size() > 5 ||
      porta.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  unsigned long n = std::stoul(std::string(porta));
  return n >= 1 && n <= 65535;
}

// Plain http carries the machine token in the clear: only to this computer. The host must be
// exactly one of the two loopback names, so "localhost.example.com" or a user part such as
// "127.0.0.1@example.com" never passes.
bool http_local(std::string_view s) {
  for (std::string_view prefixo : {"http://127.0.0.1", "http://localhost"}) {
    if (!s.starts_with(prefixo)) continue;
    std::string_view resto = s.substr(prefixo.size());
    if (resto.empty() || resto.front() == '/') return true;
    if (resto.front() != ':') return false;
    resto.remove_prefix(1);
    std::size_t fim = std::min(resto.find('/'), resto.size());
    return porta_valida(resto.substr(0, fim));
  }
  return false;
}

// An https address names a host the collector can reach: something before the path, query or
// fragment, after any user part, without white space or control characters, and a port, when
// one is written, that is a port number.
bool https_com_host(std::string_view s) {
  constexpr std::string_view PREFIXO = "https://";
  if (!s.starts_with(PREFIXO)) return false;
  std::string_view autoridade = s.substr(PREFIXO.size());
  autoridade = autoridade.substr(0, autoridade.find_first_of("/?#"));
  if (auto arroba = autoridade.rfind('@'); arroba != std::string_view::npos)
    autoridade.remove_prefix(arroba + 1);
  std::string_view host = autoridade;
  std::optional<std::string_view> porta;
  if (autoridade.starts_with('[')) {
    auto fecha = autoridade.find(']');
    if (fecha == std::string_view::npos || fecha == 1) return false;
    host = autoridade.substr(0, fecha + 1);
    std::string_view resto = autoridade.substr(fecha + 1);
    if (!resto.empty() && resto.front() != ':') return false;
    if (!resto.empty()) porta = resto.substr(1);
  } else if (auto dois_pontos = autoridade.find(':'); dois_pontos != std::string_view::npos) {
    host = autoridade.substr(0, dois_pontos);
    porta = autoridade.substr(dois_pontos + 1);
  }
  if (host.empty()) return false;
  for (std::size_t i = 0; i < host.size();) {
    auto [c, n] = decodificar(host, i);
    if (n == 0 || c < 0x20 || c == 0x7F || espaco_unicode(c)) return false;
    i += n;
  }
  return !porta || porta_valida(*porta);
}

}  // namespace

std::optional<std::string> normalizar_central(const std::string& texto) {
  std::string_view s = texto;
  // White space before a final "/" would stay in the address otherwise.
  for (std::size_t antes = s.size() + 1; s.size() != antes;) {
    antes = s.size();
    s = aparar_unicode(s);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  }
  if (https_com_host(s) || http_local(s)) return std::string(s);
  return std::nullopt;
}

// ---- pastas.json -----------------------------------------------------------------------------

std::vector<std::string> ler_arquivo_pastas() {
  std::vector<std::string> pastas;
  auto j = ler_json(arquivo_pastas());
  if (!j || !j->is_object()) return pastas;
  auto lista = j->find("pastas");
  if (lista == j->end() || !lista->is_array()) return pastas;
  for (const auto& item : *lista)
    if (item.is_string()) pastas.push_back(item.get<std::string>());
  return pastas;
}

Falha gravar_arquivo_pastas(const std::vector<std::string>& pastas) {
  if (auto e = criar_pasta_vantora()) return e;
  json j = {{"pastas", pastas}};
  return gravar_atomico(arquivo_pastas(), json_recuado(j));
}

// ---- pastas-ignoradas.json -------------------------------------------------------------------

std::vector<std::string> ler_pastas_ignoradas() {
  std::vector<std::string> nomes;
  auto j = ler_json(arquivo_pastas_ignoradas());
  if (!j || !j->is_array()) return nomes;
  for (const auto& item : *j) {
    if (!item.is_string()) return {};
    nomes.push_back(item.get<std::string>());
  }
  return nomes;
}

Falha gravar_pastas_ignoradas(const std::vector<std::string>& nomes) {
  std::lock_guard trava(TRAVA_AJUSTES());
  if (auto e = criar_pasta_vantora()) return e;
  return gravar_atomico(arquivo_pastas_ignoradas(), json_compacto(json(nomes)));
}

Resultado<std::vector<std::string>> marcar_pasta_ignorada(const std::string& nome, bool ignorar) {
  std::lock_guard trava(TRAVA_AJUSTES());
  auto nomes = ler_pastas_ignoradas();
  std::erase(nomes, nome);
  if (ignorar) nomes.push_back(nome);
  if (auto e = gravar_pastas_ignoradas(nomes)) return Resultado<std::vector<std::string>>::erro(*e);
  return nomes;
}

// ---- avisos-desligados -----------------------------------------------------------------------

bool avisos_ligados() {
  return lembrado(&Lembrados::avisos, [] {
    struct stat st;
    return ::stat(arquivo_avisos_desligados().c_str(), &st) != 0;
  });
}

void definir_avisos(bool ligados) {
  auto flag = arquivo_avisos_desligados();
  std::error_code ec;
  if (ligados) {
    fs::remove(flag, ec);
  } else {
    fs::create_directories(flag.parent_path(), ec);
    if (!ec) {
      int fd = ::open(flag.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd >= 0) ::close(fd);
    }
  }
  esquecer_ajustes_lidos();
}

}  // namespace vantora
