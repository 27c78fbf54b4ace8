#include "nucleo/ajustes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <nlohmann/json.hpp>

#include "comum/descritor.hpp"
#include "comum/json_externo.hpp"
#include "comum/processo.hpp"
#include "nucleo/log.hpp"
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
  auto lido = ler_tudo(fd.fd());
  if (!lido) return std::nullopt;  // a folder, an I/O error
  std::string texto = std::move(lido).valor();
  if (!utf8_valido(texto)) return std::nullopt;
  return texto;
}

namespace {

// A fault's text in the log stays a line: the parser's reason may quote a long stretch.
std::string curto(std::string texto) {
  constexpr std::size_t LIMITE = 240;
  if (texto.size() <= LIMITE) return texto;
  std::size_t fim = LIMITE;
  while (fim > 0 && (static_cast<unsigned char>(texto[fim]) & 0xC0) == 0x80) --fim;
  texto.resize(fim);
  return texto + "…";
}

// Whether a failed open or stat means that nothing is there at all.
bool nada_ali(const fs::path& p) {
  struct stat st;
  return ::lstat(p.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

}  // namespace

JsonDeAjuste ler_json_de_ajuste(const fs::path& p) {
  struct stat st;
  // Only a regular file is read: a device or a pipe in its place could give bytes forever.
  if (::stat(p.c_str(), &st) != 0) {
    const int erro = errno;
    if (nada_ali(p)) return {};
    if (erro == ENOENT) return {std::nullopt, "é um link para um caminho que não existe"};
    return {std::nullopt, "não abre: " + texto_erro_sistema(erro)};
  }
  if (S_ISDIR(st.st_mode)) return {std::nullopt, "é uma pasta"};
  if (!S_ISREG(st.st_mode)) return {std::nullopt, "não é um arquivo comum"};
  // Non-blocking in case it was swapped for a pipe since the look above.
  Descritor fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.aberto()) {
    const int erro = errno;
    if (nada_ali(p)) return {};
    return {std::nullopt, "não abre: " + texto_erro_sistema(erro)};
  }
  if (::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode))
    return {std::nullopt, "não é um arquivo comum"};
  auto bytes = ler_tudo(fd.fd());
  if (!bytes) return {std::nullopt, "não deu para ler: " + bytes.erro()};
  std::string texto = std::move(bytes).valor();
  if (!utf8_valido(texto)) return {std::nullopt, "não é texto UTF-8"};
  if (texto.starts_with("\xEF\xBB\xBF"))
    return {std::nullopt, "começa com a marca de ordem de bytes (BOM), que JSON não admite"};
  if (texto.find_first_not_of(" \t\r\n") == std::string::npos)
    return {std::nullopt, texto.empty() ? "está vazio" : "só tem espaços"};
  std::optional<std::size_t> parou;
  auto lido = ler_json_externo(texto, {}, &parou);
  if (!lido) {
    // Where a crash or a full disk cut it, the text ends before the value does.
    if (parou && *parou >= texto.size()) return {std::nullopt, "acaba no meio do JSON (cortado?)"};
    return {std::nullopt, curto("não é JSON: " + lido.erro())};
  }
  return {std::move(lido).valor(), std::nullopt};
}

namespace {

struct DefeitosAnotados {
  std::mutex trava;
  std::map<fs::path, std::string> por_arquivo;
};

DefeitosAnotados& DEFEITOS() {
  static DefeitosAnotados d;
  return d;
}

}  // namespace

void anotar_defeito(const fs::path& p, const Defeito& defeito) {
  auto& d = DEFEITOS();
  {
    std::lock_guard t(d.trava);
    if (!defeito) {
      d.por_arquivo.erase(p);
      return;
    }
    auto [it, novo] = d.por_arquivo.try_emplace(p, *defeito);
    if (!novo && it->second == *defeito) return;
    it->second = *defeito;
  }
  registrar("ajustes: " + p.string() + " vale como ausente: " + *defeito);
}

namespace {

// "20260501-153012": the local time, for a name a person reads.
std::string carimbo_de_agora() {
  std::time_t agora = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm local{};
  ::localtime_r(&agora, &local);
  char texto[32];
  std::strftime(texto, sizeof texto, "%Y%m%d-%H%M%S", &local);
  return texto;
}

// Whether a hard link cannot be made here at all (the file system has none, or the system's
// link protection refuses one to a file of someone else), so moving is the way left.
bool sem_link(int erro) {
  return erro == EPERM || erro == EMLINK || erro == EOPNOTSUPP || erro == EXDEV;
}

// Keeps the entry at `destino` under a free name beside it: a hard link, so the file stays in
// place until the new one replaces it, or, where there can be none, the entry moved. Neither
// follows a link nor takes a name that is already there.
Resultado<fs::path> guardar_ilegivel(const fs::path& destino, mode_t modo, bool modo_exato) {
  using R = Resultado<fs::path>;
  const std::string base = destino.string() + ".ilegivel-" + carimbo_de_agora();
  for (int n = 1; n <= 1000; ++n) {
    fs::path guardado = n == 1 ? base : base + "-" + std::to_string(n);
    int r = ::linkat(AT_FDCWD, destino.c_str(), AT_FDCWD, guardado.c_str(), 0);
    if (r != 0 && sem_link(errno))
      r = ::renameat2(AT_FDCWD, destino.c_str(), AT_FDCWD, guardado.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == EEXIST) continue;
    if (r != 0) return R::erro(texto_erro_sistema(errno));
    // A private file's kept copy is as private as the file is meant to be.
    Descritor fd(
        ::open(guardado.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st;
    if (modo_exato && fd.aberto() && ::fstat(fd.fd(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_mode & 07777 & ~modo) != 0) {
      (void)::fchmod(fd.fd(), st.st_mode & modo & 07777);
    }
    return guardado;
  }
  return R::erro(texto_erro_sistema(EEXIST));
}

}  // namespace

Falha gravar_ajuste(const fs::path& destino, std::string_view conteudo,
                    const std::function<Defeito()>& defeito_atual, mode_t modo, bool modo_exato) {
  std::lock_guard trava(TRAVA_AJUSTES());
  struct stat st;
  if (::lstat(destino.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return destino.string() + " é uma pasta, não um arquivo: não gravo por cima dela.";
    if (auto defeito = defeito_atual()) {
      auto guardado = guardar_ilegivel(destino, modo, modo_exato);
      if (!guardado)
        return "Não consegui guardar " + destino.string() + " (" + *defeito +
               ") antes de gravar por cima: " + guardado.erro();
      registrar("ajustes: " + destino.string() + " não era legível (" + *defeito +
                "); guardado como " + guardado->string() + " antes de gravar o novo");
    }
  }
  return gravar_atomico(destino, conteudo, modo, modo_exato);
}

namespace {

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

std::pair<std::optional<ConfigApp>, Defeito> config_app_do_arquivo() {
  auto [j, defeito] = ler_json_de_ajuste(arquivo_app());
  if (!j) return {std::nullopt, defeito};
  if (!j->is_object()) return {std::nullopt, "não é um objeto JSON"};
  auto central = j->find("central");
  if (central == j->end() || !central->is_string())
    return {std::nullopt, "não tem o texto \"central\""};
  ConfigApp c;
  c.central = central->get<std::string>();
  auto porta = j->find("hookPort");
  if (porta != j->end() && porta->is_string()) c.hookPort = porta->get<std::string>();
  auto configurado = j->find("configurado");
  if (configurado != j->end() && configurado->is_boolean())
    c.configurado = configurado->get<bool>();
  return {c, std::nullopt};
}

std::optional<ConfigApp> ler_arquivo_config_app() {
  auto [config, defeito] = config_app_do_arquivo();
  anotar_defeito(arquivo_app(), defeito);
  return config;
}

}  // namespace

std::optional<ConfigApp> ler_config_app() {
  return lembrado(&Lembrados::config, ler_arquivo_config_app);
}

Falha gravar_config_app(const ConfigApp& c) {
  std::lock_guard trava(TRAVA_AJUSTES());
  if (auto e = criar_pasta_vantora()) return e;
  json j = {{"central", c.central}, {"configurado", c.configurado}, {"hookPort", c.hookPort}};
  auto falha =
      gravar_ajuste(arquivo_app(), json_compacto(j), [] { return config_app_do_arquivo().second; });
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

namespace {

// Items that are not texts are left out, as the collector does.
std::pair<std::vector<std::string>, Defeito> pastas_do_arquivo() {
  std::vector<std::string> pastas;
  auto [j, defeito] = ler_json_de_ajuste(arquivo_pastas());
  if (!j) return {pastas, defeito};
  if (!j->is_object()) return {pastas, "não é um objeto JSON"};
  auto lista = j->find("pastas");
  if (lista == j->end() || !lista->is_array()) return {pastas, "não tem a lista \"pastas\""};
  for (const auto& item : *lista)
    if (item.is_string()) pastas.push_back(item.get<std::string>());
  return {pastas, std::nullopt};
}

}  // namespace

std::vector<std::string> ler_arquivo_pastas() {
  auto [pastas, defeito] = pastas_do_arquivo();
  anotar_defeito(arquivo_pastas(), defeito);
  return pastas;
}

Falha gravar_arquivo_pastas(const std::vector<std::string>& pastas) {
  std::lock_guard trava(TRAVA_AJUSTES());
  if (auto e = criar_pasta_vantora()) return e;
  json j = {{"pastas", pastas}};
  return gravar_ajuste(arquivo_pastas(), json_recuado(j),
                       [] { return pastas_do_arquivo().second; });
}

// ---- pastas-ignoradas.json -------------------------------------------------------------------

namespace {

std::pair<std::vector<std::string>, Defeito> ignoradas_do_arquivo() {
  std::vector<std::string> nomes;
  auto [j, defeito] = ler_json_de_ajuste(arquivo_pastas_ignoradas());
  if (!j) return {nomes, defeito};
  if (!j->is_array()) return {nomes, "não é uma lista JSON"};
  for (const auto& item : *j) {
    if (!item.is_string()) return {{}, "tem um item que não é texto"};
    nomes.push_back(item.get<std::string>());
  }
  return {nomes, std::nullopt};
}

}  // namespace

std::vector<std::string> ler_pastas_ignoradas() {
  auto [nomes, defeito] = ignoradas_do_arquivo();
  anotar_defeito(arquivo_pastas_ignoradas(), defeito);
  return nomes;
}

Falha gravar_pastas_ignoradas(const std::vector<std::string>& nomes) {
  std::lock_guard trava(TRAVA_AJUSTES());
  if (auto e = criar_pasta_vantora()) return e;
  return gravar_ajuste(arquivo_pastas_ignoradas(), json_compacto(json(nomes)),
                       [] { return ignoradas_do_arquivo().second; });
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
      // Only its presence counts: whatever a person wrote in it stays, and a pipe put in its
      // place never holds this thread.
      int fd = ::open(flag.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
      if (fd >= 0) ::close(fd);
    }
  }
  esquecer_ajustes_lidos();
}

}  // namespace vantora
