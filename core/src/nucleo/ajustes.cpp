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
  std::optional<Lido<std::optional<ConfigApp>>> config;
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

EntradaLida entrada_de(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size,
          static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

JsonDeAjuste ler_json_de_ajuste(const fs::path& p) {
  auto falho = [](std::string defeito, std::optional<EntradaLida> entrada = std::nullopt) {
    return JsonDeAjuste{std::nullopt, {entrada, std::move(defeito)}};
  };
  struct stat st;
  // Only a regular file is read: a device or a pipe in its place could give bytes forever.
  if (::stat(p.c_str(), &st) != 0) {
    const int erro = errno;
    if (nada_ali(p)) return {};
    if (erro == ENOENT) return falho("é um link para um caminho que não existe");
    return falho("não abre: " + texto_erro_sistema(erro));
  }
  if (S_ISDIR(st.st_mode)) return falho("é uma pasta");
  if (!S_ISREG(st.st_mode)) return falho("não é um arquivo comum");
  // Non-blocking in case it was swapped for a pipe since the look above.
  Descritor fd(::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.aberto()) {
    const int erro = errno;
    if (nada_ali(p)) return {};
    return falho("não abre: " + texto_erro_sistema(erro));
  }
  if (::fstat(fd.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return falho("não é um arquivo comum");
  const EntradaLida entrada = entrada_de(st);
  auto bytes = ler_tudo(fd.fd());
  if (!bytes) return falho("não deu para ler: " + bytes.erro(), entrada);
  std::string texto = std::move(bytes).valor();
  if (!utf8_valido(texto)) return falho("não é texto UTF-8", entrada);
  if (texto.starts_with("\xEF\xBB\xBF"))
    return falho("começa com a marca de ordem de bytes (BOM), que JSON não admite", entrada);
  if (texto.find_first_not_of(" \t\r\n") == std::string::npos)
    return falho(texto.empty() ? "está vazio" : "só tem espaços", entrada);
  std::optional<std::size_t> parou;
  auto lido = ler_json_externo(texto, {}, &parou);
  if (!lido) {
    // Where a crash or a full disk cut it, the text ends before the value does.
    if (parou && *parou >= texto.size()) return falho("acaba no meio do JSON (cortado?)", entrada);
    return falho(curto("não é JSON: " + lido.erro()), entrada);
  }
  return {std::move(lido).valor(), {entrada, std::nullopt}};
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

// A hidden name beside `destino` that no other writer of this process or another one picks at
// the same moment: ".<name>.<tipo>-<pid>-<n>".
fs::path nome_escondido(const fs::path& destino, std::string_view tipo) {
  static std::atomic<unsigned> contador{0};
  // Built by appending: "." + a temporary string trips GCC's -Wrestrict at -O3.
  std::string nome = ".";
  nome += destino.filename().string();
  nome += '.';
  nome += tipo;
  nome += '-';
  nome += std::to_string(::getpid());
  nome += '-';
  nome += std::to_string(contador.fetch_add(1));
  return destino.parent_path() / nome;
}

// Where the entry at `destino` went under another name beside it.
struct PostoAoLado {
  fs::path caminho;
  bool movido = false;  // moved, not linked: nothing is left at `destino`
};

// Puts the entry at `destino` under the first free name of `nome(1)`, `nome(2)`…: a hard link,
// so the file stays in place, or, where there can be none or when `mover`, the entry moved.
// Neither follows a link nor takes a name that is already there.
Resultado<PostoAoLado> por_ao_lado(const fs::path& destino,
                                   const std::function<fs::path(int)>& nome, bool mover) {
  using R = Resultado<PostoAoLado>;
  for (int n = 1; n <= 1000; ++n) {
    const fs::path outro = nome(n);
    int r = mover ? -1 : ::linkat(AT_FDCWD, destino.c_str(), AT_FDCWD, outro.c_str(), 0);
    const bool movido = mover || (r != 0 && sem_link(errno));
    if (movido)
      r = ::renameat2(AT_FDCWD, destino.c_str(), AT_FDCWD, outro.c_str(), RENAME_NOREPLACE);
    if (r != 0 && errno == EEXIST) continue;
    if (r != 0) return R::erro(texto_erro_sistema(errno));
    return PostoAoLado{outro, movido};
  }
  return R::erro(texto_erro_sistema(EEXIST));
}

// Keeps the entry at `destino` beside itself as "<name>.ilegivel-<date>", as private as the file
// is meant to be when `modo_exato`.
Resultado<PostoAoLado> guardar_ilegivel(const fs::path& destino, mode_t modo, bool modo_exato) {
  const std::string base = destino.string() + ".ilegivel-" + carimbo_de_agora();
  auto guardado = por_ao_lado(
      destino, [&](int n) { return fs::path(n == 1 ? base : base + "-" + std::to_string(n)); },
      false);
  if (!guardado) return guardado;
  Descritor fd(
      ::open(guardado->caminho.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st;
  if (modo_exato && fd.aberto() && ::fstat(fd.fd(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 07777 & ~modo) != 0) {
    (void)::fchmod(fd.fd(), st.st_mode & modo & 07777);
  }
  return guardado;
}

// Why the entry at `destino` (there, and not a folder) is kept before a change replaces or
// deletes it; none when it is the file `lido` read well, unchanged.
std::optional<std::string> motivo_para_guardar(const fs::path& destino, const Visto& lido) {
  if (lido.defeito) return "não era legível (" + *lido.defeito + ")";
  struct stat st;
  if (lido.entrada && ::stat(destino.c_str(), &st) == 0 && entrada_de(st) == *lido.entrada)
    return std::nullopt;
  return std::string("mudou depois de lido");
}

// Keeps the entry at `destino` beside itself when `lido` does not vouch for it, before `acao`
// (the log's words for what comes next); none when it needs no keeping.
Resultado<std::optional<PostoAoLado>> guardar_se_preciso(const fs::path& destino, const Visto& lido,
                                                         mode_t modo, bool modo_exato,
                                                         const char* acao) {
  using R = Resultado<std::optional<PostoAoLado>>;
  auto motivo = motivo_para_guardar(destino, lido);
  if (!motivo) return std::optional<PostoAoLado>();
  auto guardado = guardar_ilegivel(destino, modo, modo_exato);
  if (!guardado)
    return R::erro("Não consegui guardar " + destino.string() + ", que " + *motivo + ", antes de " +
                   acao + ": " + guardado.erro());
  registrar("ajustes: " + destino.string() + " " + *motivo + "; guardado como " +
            guardado->caminho.string() + " antes de " + acao);
  return std::optional<PostoAoLado>(std::move(guardado).valor());
}

// Puts `anterior` back at `destino`, over what is there; with no `anterior`, leaves nothing there.
Falha voltar_ao_anterior(const fs::path& destino, const fs::path& anterior) {
  if (anterior.empty()) {
    if (::unlink(destino.c_str()) != 0 && errno != ENOENT)
      return "Não consegui apagar " + destino.string() + ": " + texto_erro_sistema(errno);
    return std::nullopt;
  }
  if (::rename(anterior.c_str(), destino.c_str()) != 0)
    return "Não consegui pôr " + destino.string() + " de volta: " + texto_erro_sistema(errno);
  // Two links of one file (the write never replaced it): the rename leaves both.
  (void)::unlink(anterior.c_str());
  return std::nullopt;
}

std::optional<EntradaLida> entrada_em(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return entrada_de(st);
}

}  // namespace

Troca::Troca(Troca&& outra) noexcept
    : destino_(std::move(outra.destino_)),
      anterior_(std::move(outra.anterior_)),
      anterior_e_copia_(outra.anterior_e_copia_),
      deixada_(outra.deixada_),
      ativa_(std::exchange(outra.ativa_, false)) {}

Troca& Troca::operator=(Troca&& outra) noexcept {
  if (this != &outra) {
    soltar();
    destino_ = std::move(outra.destino_);
    anterior_ = std::move(outra.anterior_);
    anterior_e_copia_ = outra.anterior_e_copia_;
    deixada_ = outra.deixada_;
    ativa_ = std::exchange(outra.ativa_, false);
  }
  return *this;
}

Troca::~Troca() {
  soltar();
}

void Troca::soltar() {
  if (auto e = desfazer()) registrar("ajustes: " + *e);
}

void Troca::manter() {
  if (!std::exchange(ativa_, false)) return;
  if (!anterior_.empty() && !anterior_e_copia_) (void)::unlink(anterior_.c_str());
}

Falha Troca::desfazer() {
  if (!std::exchange(ativa_, false)) return std::nullopt;
  std::lock_guard trava(TRAVA_AJUSTES());
  // Never over a newer change made since.
  if (entrada_em(destino_) != deixada_) {
    return destino_.string() + " mudou depois desta mudança e ficou como está" +
           (anterior_.empty() ? std::string() : "; o anterior está em " + anterior_.string());
  }
  auto e = voltar_ao_anterior(destino_, anterior_);
  esquecer_ajustes_lidos();
  return e;
}

Falha Troca::por_de_lado(const Visto& lido, mode_t modo, bool modo_exato, Anterior anterior) {
  const char* acao = anterior == Anterior::movido ? "apagá-lo" : "gravar o novo";
  auto guardado = guardar_se_preciso(destino_, lido, modo, modo_exato, acao);
  if (!guardado) return guardado.erro();
  if (guardado.valor() && guardado.valor()->movido) {
    anterior_ = guardado.valor()->caminho;
    anterior_e_copia_ = true;
    return std::nullopt;
  }
  if (anterior == Anterior::nenhum) return std::nullopt;
  auto posto = por_ao_lado(
      destino_, [&](int) { return nome_escondido(destino_, "anterior"); },
      anterior == Anterior::movido);
  if (!posto)
    return "Não consegui guardar " + destino_.string() + " antes de " + acao + ": " + posto.erro();
  anterior_ = posto->caminho;
  return std::nullopt;
}

Resultado<Troca> Troca::substituir(const fs::path& destino, std::string_view conteudo,
                                   const Visto& lido, mode_t modo, bool modo_exato,
                                   Anterior anterior) {
  using R = Resultado<Troca>;
  std::lock_guard trava(TRAVA_AJUSTES());
  Troca t;
  t.destino_ = destino;
  struct stat st;
  if (::lstat(destino.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return R::erro(destino.string() + " é uma pasta, não um arquivo: não gravo por cima dela.");
    if (auto e = t.por_de_lado(lido, modo, modo_exato, anterior)) return R::erro(*e);
  }
  if (auto e = gravar_atomico(destino, conteudo, modo, modo_exato)) {
    // Nothing was written over: an entry moved aside goes back, a second link goes.
    if (!t.anterior_.empty()) {
      if (auto v = voltar_ao_anterior(destino, t.anterior_)) registrar("ajustes: " + *v);
    }
    return R::erro(*e);
  }
  t.deixada_ = entrada_em(destino);
  t.ativa_ = true;
  esquecer_ajustes_lidos();
  return t;
}

Resultado<Troca> trocar_ajuste(const fs::path& destino, std::string_view conteudo,
                               const Visto& lido, mode_t modo, bool modo_exato) {
  // The file there stays reachable, linked, until the change is kept or taken back.
  return Troca::substituir(destino, conteudo, lido, modo, modo_exato, Troca::Anterior::ligado);
}

Resultado<Troca> tirar_ajuste(const fs::path& destino, const Visto& lido, mode_t modo,
                              bool modo_exato) {
  using R = Resultado<Troca>;
  std::lock_guard trava(TRAVA_AJUSTES());
  Troca t;
  t.destino_ = destino;
  struct stat st;
  if (::lstat(destino.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return t;
    return R::erro("Não consegui apagar " + destino.string() + ": " + texto_erro_sistema(errno));
  }
  if (S_ISDIR(st.st_mode))
    return R::erro(destino.string() + " é uma pasta, não um arquivo: não a apago.");
  // Moved aside, not unlinked, until the change is kept or taken back.
  if (auto e = t.por_de_lado(lido, modo, modo_exato, Troca::Anterior::movido)) return R::erro(*e);
  t.ativa_ = true;
  esquecer_ajustes_lidos();
  return t;
}

Falha gravar_de_vez(Resultado<Troca> troca) {
  if (!troca) return troca.erro();
  troca->manter();
  return std::nullopt;
}

std::string erro_ao_gravar(const fs::path& arquivo, const std::string& erro) {
  return "Não consegui gravar " + arquivo.filename().string() + ": " + erro;
}

Falha gravar_ajuste(const fs::path& destino, std::string_view conteudo, const Visto& lido,
                    mode_t modo, bool modo_exato) {
  // Nothing to take back: the old file needs no second name.
  return gravar_de_vez(
      Troca::substituir(destino, conteudo, lido, modo, modo_exato, Troca::Anterior::nenhum));
}

namespace {

std::string json_compacto(const json& j) {
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string json_recuado(const json& j) {
  return j.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace

Falha gravar_atomico(const fs::path& destino, std::string_view conteudo, mode_t modo,
                     bool modo_exato) {
  fs::path pasta = destino.parent_path();
  fs::path temporario;
  Descritor fd;
  for (int tentativa = 0; tentativa < 100 && !fd.aberto(); ++tentativa) {
    temporario = nome_escondido(destino, "tmp");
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

using LidoConfig = Lido<std::optional<ConfigApp>>;

LidoConfig config_app_do_arquivo() {
  return ler_de_ajuste<std::optional<ConfigApp>>(
      arquivo_app(), [](const json& j, std::optional<ConfigApp>& config) -> Defeito {
        if (!j.is_object()) return "não é um objeto JSON";
        auto central = j.find("central");
        if (central == j.end() || !central->is_string()) return "não tem o texto \"central\"";
        ConfigApp& c = config.emplace();
        c.central = central->get<std::string>();
        auto porta = j.find("hookPort");
        if (porta != j.end() && porta->is_string()) c.hookPort = porta->get<std::string>();
        auto configurado = j.find("configurado");
        if (configurado != j.end() && configurado->is_boolean())
          c.configurado = configurado->get<bool>();
        return std::nullopt;
      });
}

LidoConfig ler_arquivo_config_app() {
  auto lido = config_app_do_arquivo();
  anotar_defeito(arquivo_app(), lido.visto.defeito);
  return lido;
}

}  // namespace

Lido<std::optional<ConfigApp>> ler_config_app_com_visto() {
  return lembrado(&Lembrados::config, ler_arquivo_config_app);
}

std::optional<ConfigApp> ler_config_app() {
  return ler_config_app_com_visto().valor;
}

Resultado<Troca> trocar_config_app(const ConfigApp& c, const Visto& lido) {
  std::lock_guard trava(TRAVA_AJUSTES());
  if (auto e = criar_pasta_vantora()) return Resultado<Troca>::erro(*e);
  json j = {{"central", c.central}, {"configurado", c.configurado}, {"hookPort", c.hookPort}};
  return trocar_ajuste(arquivo_app(), json_compacto(j), lido);
}

Falha gravar_config_app(const ConfigApp& c, const std::optional<Visto>& lido) {
  std::lock_guard trava(TRAVA_AJUSTES());
  return gravar_de_vez(trocar_config_app(c, lido ? *lido : config_app_do_arquivo().visto));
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
Lido<std::vector<std::string>> pastas_do_arquivo() {
  return ler_de_ajuste<std::vector<std::string>>(
      arquivo_pastas(), [](const json& j, std::vector<std::string>& pastas) -> Defeito {
        if (!j.is_object()) return "não é um objeto JSON";
        auto lista = j.find("pastas");
        if (lista == j.end() || !lista->is_array()) return "não tem a lista \"pastas\"";
        for (const auto& item : *lista)
          if (item.is_string()) pastas.push_back(item.get<std::string>());
        return std::nullopt;
      });
}

}  // namespace

Lido<std::vector<std::string>> ler_arquivo_pastas_com_visto() {
  auto lido = pastas_do_arquivo();
  anotar_defeito(arquivo_pastas(), lido.visto.defeito);
  return lido;
}

std::vector<std::string> ler_arquivo_pastas() {
  return ler_arquivo_pastas_com_visto().valor;
}

Resultado<Troca> trocar_arquivo_pastas(const std::vector<std::string>& pastas, const Visto& lido) {
  std::lock_guard trava(TRAVA_AJUSTES());
  if (auto e = criar_pasta_vantora()) return Resultado<Troca>::erro(*e);
  json j = {{"pastas", pastas}};
  return trocar_ajuste(arquivo_pastas(), json_recuado(j), lido);
}

Falha gravar_arquivo_pastas(const std::vector<std::string>& pastas) {
  std::lock_guard trava(TRAVA_AJUSTES());
  return gravar_de_vez(trocar_arquivo_pastas(pastas, pastas_do_arquivo().visto));
}

// ---- pastas-ignoradas.json -------------------------------------------------------------------

namespace {

Lido<std::vector<std::string>> ignoradas_do_arquivo() {
  return ler_de_ajuste<std::vector<std::string>>(
      arquivo_pastas_ignoradas(), [](const json& j, std::vector<std::string>& nomes) -> Defeito {
        if (!j.is_array()) return "não é uma lista JSON";
        for (const auto& item : j) {
          if (!item.is_string()) return "tem um item que não é texto";
          nomes.push_back(item.get<std::string>());
        }
        return std::nullopt;
      });
}

Lido<std::vector<std::string>> ler_ignoradas_com_visto() {
  auto lido = ignoradas_do_arquivo();
  anotar_defeito(arquivo_pastas_ignoradas(), lido.visto.defeito);
  return lido;
}

Falha gravar_ignoradas(const std::vector<std::string>& nomes, const Visto& lido) {
  std::lock_guard trava(TRAVA_AJUSTES());
  if (auto e = criar_pasta_vantora()) return e;
  return gravar_ajuste(arquivo_pastas_ignoradas(), json_compacto(json(nomes)), lido);
}

}  // namespace

std::vector<std::string> ler_pastas_ignoradas() {
  return ler_ignoradas_com_visto().valor;
}

Falha gravar_pastas_ignoradas(const std::vector<std::string>& nomes) {
  std::lock_guard trava(TRAVA_AJUSTES());
  return gravar_ignoradas(nomes, ignoradas_do_arquivo().visto);
}

Resultado<std::vector<std::string>> marcar_pasta_ignorada(const std::string& nome, bool ignorar) {
  std::lock_guard trava(TRAVA_AJUSTES());
  auto lidas = ler_ignoradas_com_visto();
  auto& nomes = lidas.valor;
  std::erase(nomes, nome);
  if (ignorar) nomes.push_back(nome);
  if (auto e = gravar_ignoradas(nomes, lidas.visto)) {
    return Resultado<std::vector<std::string>>::erro(*e);
  }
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
