// The stand-in collector's agent tools and folder sub-commands: diagnostico, hooks, pastas.
//
// It never touches the agents' own settings nor installs software on the developer's computer:
// what it "installs" is recorded in its own files in ~/.vantora (hooks-instalados.json,
// itens-instalados.json) and shows in its later reports. The folder lists are real: `pastas`
// changes pastas.json, or the prédio's link in ligacoes.json, as the application relies on.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "coletor.hpp"

namespace coletor {

namespace fs = std::filesystem;
using OJson = nlohmann::ordered_json;

namespace {

constexpr const char* VERDE = "\x1b[32m";
constexpr const char* VERMELHO = "\x1b[31m";
constexpr const char* AMARELO = "\x1b[33m";
constexpr const char* NORMAL = "\x1b[0m";

// The only ids `hooks` accepts in --so; `relatorio_hooks` looks these ids up in the record, with
// "claude" feeding two report keys.
constexpr const char* HOOKS[] = {"claude", "statusline", "codex", "agy", "vscode"};

// Prints the message in red on standard error and returns 1, so a mode can end with `return
// falhar(...)` and exit with failure.
int falhar(const std::string& texto) {
  std::cerr << VERMELHO << "\u2717 " << texto << NORMAL << "\n" << std::flush;
  return 1;
}

// Success lines go to standard output without a flush; each caller flushes std::cout before it
// returns.
void pronto(const std::string& texto) {
  std::cout << VERDE << "\u2713" << NORMAL << " " << texto << "\n";
}

// Matches a whole argument at any position in args.
bool tem(const Execucao& e, const std::string& opcao) {
  return std::find(e.args.begin(), e.args.end(), opcao) != e.args.end();
}

// The value is the argument right after the first match; an option in last place has none, e.g.
// args {"hooks","--so"} gives nullopt.
std::optional<std::string> valor_de(const Execucao& e, const std::string& opcao) {
  for (std::size_t i = 0; i + 1 < e.args.size(); ++i)
    if (e.args[i] == opcao) return e.args[i + 1];
  return std::nullopt;
}

// Keeps empty pieces: "a,,b" gives {"a","","b"}, "" gives {""} and "a," gives {"a",""}; `no_path`
// skips empty pieces and `hooks` rejects an empty id as unknown.
std::vector<std::string> separar(const std::string& texto, char sep) {
  std::vector<std::string> r;
  std::size_t i = 0;
  for (;;) {
    std::size_t f = texto.find(sep, i);
    r.push_back(texto.substr(i, f == std::string::npos ? std::string::npos : f - i));
    if (f == std::string::npos) return r;
    i = f + 1;
  }
}

fs::path pasta_vantora(const Execucao& e) {
  return fs::path(e.home) / ".vantora";
}

// ---- files -------------------------------------------------------------------------------

std::optional<Json> ler_json(const fs::path& p) {
  // An unopenable, empty or malformed file comes back as nullopt; parsing without exceptions means
  // a bad file never aborts the run.
  std::ifstream f(p, std::ios::binary);
  if (!f) return std::nullopt;
  Json j = Json::parse(f, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// The whole file replaced at once (a temporary file beside it, renamed over it), with exactly
// `modo` from its creation; the error is the system's text.
std::optional<std::string> gravar(const fs::path& destino, const std::string& texto, mode_t modo) {
  std::error_code ec;
  // Creates ~/.vantora and any missing parent first, so the first write works on a fresh HOME.
  fs::create_directories(destino.parent_path(), ec);
  if (ec) return ec.message();
  fs::path temp = destino;
  // The temporary name carries the process id, so two collectors writing the same file at once do
  // not share a temporary.
  temp += ".tmp-" + std::to_string(::getpid());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, modo);
  if (fd < 0) return std::string(std::strerror(errno));
  int erro = 0;
  // `passo` keeps only the first failing step's errno, using EIO when the call left errno at zero
  // (a write that returned 0), and passes the step's result through.
  auto passo = [&](bool feito) {
    if (!feito && erro == 0) erro = errno ? errno : EIO;
    return feito;
  };
  errno = 0;
  // fchmod sets the mode exactly, because the mode given to open is reduced by the umask; with
  // umask 077, 0644 would otherwise become 0600.
  bool ok = passo(::fchmod(fd, modo) == 0);
  for (std::size_t feito = 0; ok && feito < texto.size();) {
    ssize_t n = ::write(fd, texto.data() + feito, texto.size() - feito);
    // An interrupted write is retried and does not count as a failure.
    if (n < 0 && errno == EINTR) continue;
    ok = passo(n > 0);
    if (ok) feito += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the rename makes it visible under the real name.
  ok = ok && passo(::fsync(fd) == 0);
  // close is written before `&& ok` so the descriptor is released even after an earlier step
  // failed.
  ok = passo(::close(fd) == 0) && ok;
  // rename swaps the file in one step: a reader sees the old contents or the whole new ones, never
  // a partial write.
  ok = ok && passo(::rename(temp.c_str(), destino.c_str()) == 0);
  if (ok) return std::nullopt;
  ::unlink(temp.c_str());
  return std::string(std::strerror(erro));
}

// Two-space indentation; invalid UTF-8 in strings is replaced instead of throwing.
std::string recuado(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Returns the string entries of the array under `chave` and drops other entries; a missing,
// unreadable or differently shaped file gives an empty list, so the first install starts from
// nothing.
std::vector<std::string> lista_registrada(const fs::path& p, const char* chave) {
  std::vector<std::string> r;
  auto j = ler_json(p);
  if (!j || !j->is_object() || !j->contains(chave) || !(*j)[chave].is_array()) return r;
  for (const auto& i : (*j)[chave])
    if (i.is_string()) r.push_back(i.get<std::string>());
  return r;
}

// ---- what is on this computer ----------------------------------------------------------------

bool no_path(const std::string& programa) {
  // Without PATH nothing counts as found.
  const char* path = std::getenv("PATH");
  if (!path) return false;
  // Empty PATH entries are skipped rather than taken as the current directory.
  for (const auto& pasta : separar(path, ':')) {
    if (pasta.empty()) continue;
    fs::path p = fs::path(pasta) / programa;
    struct stat st;
    // A program counts only as a regular file (stat follows links) that this process may execute.
    if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0)
      return true;
  }
  return false;
}

// One row of the diagnosis: `programa` and then `outro_programa` are looked up on PATH, `sem_ele`
// is the estado when neither is found nor recorded as installed, and `entrar` is added to the item
// only when set.
struct Item {
  const char* id;
  const char* nome;
  const char* programa;
  const char* outro_programa;  // or null
  const char* para;
  const char* entrar;   // or null
  const char* sem_ele;  // state when missing
};

// The order here is the order of "items" in the report.
constexpr Item ITENS[] = {
    {"claude", "Claude Code", "claude", nullptr, "agente de código no terminal e no VS Code",
     "rode claude no terminal e entre com a sua conta", "falta"},
    {"codex", "Codex", "codex", nullptr, "agente de código no terminal e no VS Code",
     "rode codex no terminal e entre com a sua conta", "falta"},
    {"agy", "Antigravity", "agy", nullptr, "agente de código no terminal",
     "rode agy no terminal e entre com a sua conta", "falta"},
    {"copilot", "Copilot", "copilot", nullptr, "agente de código no terminal",
     "rode copilot no terminal e entre com a sua conta", "opcional"},
    {"git", "Git", "git", nullptr, "os agentes guardam e comparam o código com ele", nullptr,
     "falta"},
    {"gh", "GitHub CLI", "gh", nullptr, "abrir pull requests pelos agentes", "rode gh auth login",
     "opcional"},
    {"python", "Python 3", "python3", "python", "a status line e os hooks rodam com ele", nullptr,
     "aviso"},
};

// Linear search by id; an unknown id gives null, which `diagnostico` rejects before recording
// anything.
const Item* item_de(const std::string& id) {
  for (const auto& i : ITENS)
    if (id == i.id) return &i;
  return nullptr;
}

fs::path arquivo_itens(const Execucao& e) {
  return pasta_vantora(e) / "itens-instalados.json";
}
fs::path arquivo_hooks(const Execucao& e) {
  return pasta_vantora(e) / "hooks-instalados.json";
}

// An item is "ok" when found on PATH or recorded by an earlier --instalar; the detail prefers
// "encontrado no PATH" when both hold. Each item not ok gets the command line that installs it
// through this same sub-command.
OJson diagnosticar(const Execucao& e) {
  auto instalados = lista_registrada(arquivo_itens(e), "itens");
  // ordered_json keeps insertion order, so each item prints id, estado, nome, detalhe, para, then
  // entrar and instalar when present.
  OJson itens = OJson::array();
  bool python = false;
  for (const auto& i : ITENS) {
    bool achado = no_path(i.programa) || (i.outro_programa && no_path(i.outro_programa));
    bool pelo_coletor = std::find(instalados.begin(), instalados.end(), i.id) != instalados.end();
    bool ok = achado || pelo_coletor;
    // The top-level "python" mirrors the python item, e.g. true when only "python" and not
    // "python3" is on PATH.
    if (std::string(i.id) == "python") python = ok;
    OJson item = {{"id", i.id},
                  {"estado", ok ? "ok" : i.sem_ele},
                  {"nome", i.nome},
                  {"detalhe", achado         ? std::string("encontrado no PATH")
                              : pelo_coletor ? std::string("instalado pelo coletor de teste")
                                             : std::string("não encontrado")},
                  {"para", i.para}};
    if (i.entrar) item["entrar"] = i.entrar;
    if (!ok) {
      item["instalar"] = {{"auto", true},
                          {"cmd", std::string("vantora-collector diagnostico --instalar --sim "
                                              "--so ") +
                                      i.id}};
    }
    itens.push_back(std::move(item));
  }
  // "os" first: the application looks for the line that begins with it.
  return OJson{{"os", "linux"}, {"arch", "x86_64"}, {"python", python}, {"items", itens}};
}

}  // namespace

// diagnostico [--json] [--instalar --sim --so ID]
int diagnostico(const Execucao& e) {
  // Installing only appends the id to itens-instalados.json; the diagnosis that follows then
  // reports it as installed by the collector.
  if (tem(e, "--instalar")) {
    auto id = valor_de(e, "--so");
    // Checked before --sim, so an unknown id fails even when confirmed; a missing --so reports an
    // empty name.
    if (!id || !item_de(*id)) return falhar("não sei instalar: " + id.value_or(""));
    if (!tem(e, "--sim")) return falhar("confirme com --sim");
    auto itens = lista_registrada(arquivo_itens(e), "itens");
    // An id already recorded is not added twice, so repeating an install rewrites the same list.
    if (std::find(itens.begin(), itens.end(), *id) == itens.end()) itens.push_back(*id);
    if (auto erro = gravar(arquivo_itens(e), recuado(Json{{"itens", itens}}), 0644))
      return falhar("não consegui gravar: " + *erro);
    pronto(std::string(item_de(*id)->nome) + " instalado");
  }
  OJson d = diagnosticar(e);
  // This warning line comes first in both output forms, before the JSON line.
  std::cout << AMARELO << "aviso:" << NORMAL << " diagnóstico do coletor de teste\n";
  if (tem(e, "--json")) {
    // Indent -1 prints the whole report on one line.
    std::cout << d.dump(-1, ' ', false, OJson::error_handler_t::replace) << "\n";
  } else {
    for (const auto& i : d["items"]) {
      std::cout << (i["estado"] == "ok" ? "\u2713 " : "\u2717 ") << i["nome"].get<std::string>()
                << ": " << i["detalhe"].get<std::string>() << "\n";
    }
  }
  std::cout << std::flush;
  return 0;
}

// hooks [--sim] --so ID[,ID...] --hook-port PORT
int hooks(const Execucao& e) {
  // --so takes a comma list: "claude,codex" becomes two ids, and every id is checked against HOOKS
  // before the port or anything else.
  auto so = valor_de(e, "--so");
  if (!so) return falhar("diga quais hooks com --so");
  auto ids = separar(*so, ',');
  for (const auto& id : ids) {
    if (std::find(std::begin(HOOKS), std::end(HOOKS), id) == std::end(HOOKS))
      return falhar("hook desconhecido: " + id);
  }
  std::string porta = valor_de(e, "--hook-port").value_or("");
  char* fim = nullptr;
  // The port must be digits to the string's end and within 1..65535: "80x" and "0" fail, and an
  // absent --hook-port gives an empty text that fails too.
  long n = std::strtol(porta.c_str(), &fim, 10);
  if (porta.empty() || *fim != '\0' || n < 1 || n > 65535)
    return falhar("porta do hook inválida: " + porta);
  // Without --sim it only says what it would do and exits 0, writing nothing.
  if (!tem(e, "--sim")) {
    std::cout << "gravaria os hooks " << *so << " na porta " << porta << "; confirme com --sim\n";
    return 0;
  }
  // New ids are merged into those installed earlier; the single "porta" stored is the latest one,
  // kept as the text given.
  auto instalados = lista_registrada(arquivo_hooks(e), "hooks");
  for (const auto& id : ids)
    if (std::find(instalados.begin(), instalados.end(), id) == instalados.end())
      instalados.push_back(id);
  if (auto erro =
          gravar(arquivo_hooks(e), recuado(Json{{"hooks", instalados}, {"porta", porta}}), 0644))
    return falhar("não consegui gravar os hooks: " + *erro);
  for (const auto& id : ids) pronto("hook " + id + " gravado na porta " + porta);
  std::cout << std::flush;
  return 0;
}

// Both claude keys follow the one "claude" hook; codexCli, agyCli and vscode come from PATH, not
// from the record.
Json relatorio_hooks(const Execucao& e) {
  auto instalados = lista_registrada(arquivo_hooks(e), "hooks");
  auto tem_hook = [&](const char* id) {
    return std::find(instalados.begin(), instalados.end(), id) != instalados.end();
  };
  return Json{{"claudePermission", tem_hook("claude")},
              {"claudePreTool", tem_hook("claude")},
              {"statusLine", tem_hook("statusline") ? "vantora" : "none"},
              {"codexCli", no_path("codex")},
              {"codex", tem_hook("codex")},
              {"agyCli", no_path("agy")},
              {"agy", tem_hook("agy")},
              {"vscode", no_path("code")},
              {"vscodeBridge", tem_hook("vscode")}};
}

// ---- pastas [--predio ID] add PATH | remove PATH | limpar ------------------------------------

namespace {

// A folder as the lists keep it: no trailing "/" (the root stays "/").
std::string normalizar(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// True when a equals b or lies under b on a path boundary: "/a/b" is inside "/a" and inside "/",
// while "/ab" is not inside "/a".
bool dentro(const std::string& a, const std::string& b) {
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 &&
                    (b == "/" || a[b.size()] == '/'));
}

// The folders of one link, in either form the application reads ({"pastas"} or [id, c, p]).
Json* pastas_do_link(Json& link) {
  // The object form {"pastas":[...]} is tried first.
  if (link.is_object() && link.contains("pastas") && link["pastas"].is_array())
    return &link["pastas"];
  // The array form counts only with exactly three elements and an array in the third.
  if (link.is_array() && link.size() == 3 && link[2].is_array()) return &link[2];
  return nullptr;
}

// A missing or non-string id gives an empty string.
std::string id_do_link(const Json& link) {
  const Json* id = link.is_object() && link.contains("id") ? &link["id"]
                   : link.is_array() && !link.empty()      ? &link[0]
                                                           : nullptr;
  return id && id->is_string() ? id->get<std::string>() : std::string();
}

// The one list of folders of a computer in a single prédio.
int mudar_lista_unica(const fs::path& arquivo, const std::string& acao, const std::string& pasta) {
  // A missing file starts an empty list; "limpar" (any action other than add and remove) empties
  // it.
  std::vector<std::string> lista = lista_registrada(arquivo, "pastas");
  auto achada = std::find(lista.begin(), lista.end(), pasta);
  if (acao == "add") {
    if (achada != lista.end()) return falhar("essa pasta já está na lista: " + pasta);
    lista.push_back(pasta);
  } else if (acao == "remove") {
    if (achada == lista.end()) return falhar("essa pasta não está na lista: " + pasta);
    lista.erase(achada);
  } else {
    lista.clear();
  }
  if (auto erro = gravar(arquivo, recuado(Json{{"pastas", lista}}), 0644))
    return falhar("não consegui gravar a lista de pastas: " + *erro);
  return 0;
}

// The folders of one prédio's link, changed in place in `links` (the caller writes the file).
int mudar_pastas_do_predio(Json* links, const std::string& predio, const std::string& acao,
                           const std::string& pasta) {
  // Picks the first link whose id matches and that has a folder list; `links` is null when
  // ligacoes.json has no "ligacoes" array, and then every prédio is unknown.
  Json* link = nullptr;
  if (links) {
    for (auto& l : *links)
      if (id_do_link(l) == predio && pastas_do_link(l)) {
        link = &l;
        break;
      }
  }
  if (!link) return falhar("este computador não está no prédio " + predio);
  Json& lista = *pastas_do_link(*link);
  auto achada = std::find(lista.begin(), lista.end(), Json(pasta));
  if (acao == "add") {
    if (achada != lista.end()) return falhar("essa pasta já está na lista: " + pasta);
    // One folder shows its sessions to one prédio only.
    for (auto& outro : *links) {
      if (&outro == link || !pastas_do_link(outro)) continue;
      for (const auto& p : *pastas_do_link(outro)) {
        if (!p.is_string()) continue;
        std::string q = normalizar(p.get<std::string>());
        if (dentro(pasta, q) || dentro(q, pasta))
          return falhar("a pasta " + pasta + " e a pasta " + q +
                        " são de prédios diferentes e uma está dentro da outra");
      }
    }
    lista.push_back(pasta);
  } else {
    if (achada == lista.end()) return falhar("essa pasta não está na lista: " + pasta);
    // Removal refuses to leave a prédio with an empty list.
    if (lista.size() == 1) return falhar("cada prédio precisa de pelo menos uma pasta");
    lista.erase(achada);
  }
  return 0;
}

}  // namespace

int pastas(const Execucao& e) {
  std::optional<std::string> predio;
  std::vector<std::string> resto;
  // args[0] is skipped; "--predio" followed by a value may appear anywhere among the other
  // arguments, and everything else goes to `resto` in order.
  for (std::size_t i = 1; i < e.args.size(); ++i) {
    if (e.args[i] == "--predio" && i + 1 < e.args.size()) {
      predio = e.args[++i];
    } else {
      resto.push_back(e.args[i]);
    }
  }
  const std::string acao = resto.empty() ? "" : resto[0];
  // Accepted shapes: "limpar" alone, or "add" or "remove" with exactly one folder.
  if (!((acao == "limpar" && resto.size() == 1) ||
        ((acao == "add" || acao == "remove") && resto.size() == 2))) {
    return falhar("uso: pastas [--predio ID] add PASTA | remove PASTA | limpar");
  }
  // Trailing slashes go before any check or comparison, e.g. "/home/x/" becomes "/home/x".
  std::string pasta = acao == "limpar" ? "" : normalizar(resto[1]);
  if (acao == "add") {
    // Only add needs an absolute path that exists as a directory now; remove accepts a folder that
    // is gone.
    if (pasta.empty() || pasta[0] != '/')
      return falhar("use o caminho completo da pasta: " + pasta);
    std::error_code ec;
    if (!fs::is_directory(pasta, ec)) return falhar("essa pasta não existe: " + pasta);
  }

  const fs::path arquivo_ligacoes = pasta_vantora(e) / "ligacoes.json";
  auto ligacoes = ler_json(arquivo_ligacoes);
  Json* links = ligacoes && ligacoes->is_object() && ligacoes->contains("ligacoes") &&
                        (*ligacoes)["ligacoes"].is_array()
                    ? &(*ligacoes)["ligacoes"]
                    : nullptr;

  // Without --predio the single list in pastas.json changes, refused when ligacoes.json lists two
  // or more links.
  if (!predio) {
    if (links && links->size() >= 2) return falhar("com mais de um prédio, diga qual com --predio");
    if (int r = mudar_lista_unica(pasta_vantora(e) / "pastas.json", acao, pasta)) return r;
  } else {
    if (acao == "limpar") return falhar("com mais de um prédio, cada um vê só as pastas dele");
    // The folders are changed inside `ligacoes`, so writing *ligacoes saves them; reaching the
    // write means a link was found, so `ligacoes` holds a value.
    if (int r = mudar_pastas_do_predio(links, *predio, acao, pasta)) return r;
    // The links file holds the machine's link to each prédio: private from its creation.
    if (auto erro = gravar(arquivo_ligacoes, recuado(*ligacoes), 0600))
      return falhar("não consegui gravar as ligações: " + *erro);
  }
  pronto(acao == "add"      ? "Pasta adicionada: " + pasta
         : acao == "remove" ? "Pasta removida: " + pasta
                            : "O prédio volta a ver todas as pastas");
  std::cout << std::flush;
  return 0;
}

}  // namespace coletor
