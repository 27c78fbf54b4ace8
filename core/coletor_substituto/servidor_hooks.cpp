// The stand-in collector's local hook server (decisions on approval requests).
//
// Scenario section "decidir" (read again for every request, so a test can change it while the
// collector runs): {"status":N, "erro":"text"} answers N with {"error":"text"};
// {"status":N, "corpo":"raw"} answers N with that body; {"fechar":true} closes without an
// answer; {"silencio":true, "silencio_ms":N} holds the connection without a word;
// "atraso_ms" delays the answer. Without it, a valid decision with the right key gets 200.
// Every request is recorded in the events file (when a test asked for one) with the body exactly
// as received.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include "coletor.hpp"

namespace coletor {

namespace {

constexpr std::size_t MAXIMO_CABECALHO = 64 * 1024;
constexpr std::size_t MAXIMO_CORPO = 1024 * 1024;

struct Conexao {
  int fd;
  explicit Conexao(int f) : fd(f) {}
  Conexao(const Conexao&) = delete;
  Conexao& operator=(const Conexao&) = delete;
  ~Conexao() { ::close(fd); }
};

std::string minusculas(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string aparar(const std::string& s) {
  auto i = s.find_first_not_of(" \t");
  if (i == std::string::npos) return {};
  return s.substr(i, s.find_last_not_of(" \t") - i + 1);
}

bool enviar(int fd, const std::string& dados) {
  std::size_t feito = 0;
  while (feito < dados.size()) {
    ssize_t n = ::send(fd, dados.data() + feito, dados.size() - feito, MSG_NOSIGNAL);
    if (n <= 0) return false;
    feito += static_cast<std::size_t>(n);
  }
  return true;
}

std::string razao(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

void responder(int fd, int status, const std::string& corpo) {
  enviar(fd, "HTTP/1.1 " + std::to_string(status) + " " + razao(status) +
                 "\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(corpo.size()) + "\r\nConnection: close\r\n\r\n" + corpo);
}

std::string erro_json(const std::string& texto) {
  return Json({{"error", texto}}).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The scenario as it stands now (the file may have changed since the start).
Json cenario_decidir(const Execucao& e) {
  std::ifstream f(e.home + "/coletor-cenario.json");
  if (f) {
    auto c = Json::parse(f, nullptr, false);
    if (!c.is_discarded() && c.is_object() && c.contains("decidir")) return c["decidir"];
    if (!c.is_discarded()) return nullptr;
  }
  return secao(e, "decidir");
}

struct Requisicao {
  std::string metodo, caminho, corpo;
  std::map<std::string, std::string> cabecalhos;  // names in lower case
};

// Reads one request: the head up to the empty line, then Content-Length bytes of body.
std::optional<Requisicao> ler_requisicao(int fd) {
  std::string dados;
  char buf[4096];
  std::size_t fim_cabecalho;
  while ((fim_cabecalho = dados.find("\r\n\r\n")) == std::string::npos) {
    if (dados.size() > MAXIMO_CABECALHO) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    dados.append(buf, static_cast<std::size_t>(n));
  }
  Requisicao r;
  std::string cabeca = dados.substr(0, fim_cabecalho);
  std::size_t i = cabeca.find("\r\n");
  std::string linha = cabeca.substr(0, i);
  auto e1 = linha.find(' ');
  auto e2 = linha.find(' ', e1 == std::string::npos ? e1 : e1 + 1);
  if (e1 == std::string::npos || e2 == std::string::npos) return std::nullopt;
  r.metodo = linha.substr(0, e1);
  r.caminho = linha.substr(e1 + 1, e2 - e1 - 1);
  while (i != std::string::npos) {
    std::size_t j = cabeca.find("\r\n", i + 2);
    std::string h = cabeca.substr(i + 2, j == std::string::npos ? std::string::npos : j - i - 2);
    if (auto dp = h.find(':'); dp != std::string::npos) {
      r.cabecalhos[minusculas(h.substr(0, dp))] = aparar(h.substr(dp + 1));
    }
    i = j;
  }
  std::size_t tamanho = 0;
  if (auto it = r.cabecalhos.find("content-length"); it != r.cabecalhos.end()) {
    tamanho = std::strtoul(it->second.c_str(), nullptr, 10);
  }
  if (tamanho > MAXIMO_CORPO) return std::nullopt;
  r.corpo = dados.substr(fim_cabecalho + 4);
  while (r.corpo.size() < tamanho) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    r.corpo.append(buf, static_cast<std::size_t>(n));
  }
  r.corpo.resize(tamanho);
  return r;
}

void atender(const Execucao& e, int fd, const std::string& chave) {
  Conexao c(fd);
  auto r = ler_requisicao(fd);
  if (!r) return;
  std::string recebida;
  bool tem_chave = false;
  if (auto it = r->cabecalhos.find("x-vantora-app"); it != r->cabecalhos.end()) {
    recebida = it->second;
    tem_chave = true;
  }
  // A collector that was given no key accepts nothing.
  bool chave_ok = tem_chave && !chave.empty() && recebida == chave;
  registrar_evento(e, {{"tipo", "decisao"},
                       {"metodo", r->metodo},
                       {"caminho", r->caminho},
                       {"chave", recebida},
                       {"chave_ok", chave_ok},
                       {"corpo", r->corpo}});
  if (r->metodo != "POST" || r->caminho != "/app/decidir") {
    responder(fd, 404, erro_json("rota desconhecida"));
    return;
  }
  if (!chave_ok) {
    responder(fd, 403, erro_json("chave do app inválida"));
    return;
  }
  auto d = Json::parse(r->corpo, nullptr, false);
  if (!d.is_object() || !d.contains("id") || !d["id"].is_string() || !d.contains("decision") ||
      (d["decision"] != "allow" && d["decision"] != "deny")) {
    responder(fd, 400, erro_json("decisão inválida"));
    return;
  }
  Json s = cenario_decidir(e);
  if (!s.is_object()) {
    responder(fd, 200, R"({"ok":true})");
    return;
  }
  if (long atraso = s.value("atraso_ms", 0L); atraso > 0) esperar_ms(atraso);
  if (s.value("silencio", false)) {
    esperar_ms(s.value("silencio_ms", 30000L));
    return;
  }
  if (s.value("fechar", false)) return;
  int status = s.value("status", 200);
  std::string corpo = R"({"ok":true})";
  if (s.contains("erro") && s["erro"].is_string()) {
    corpo = erro_json(s["erro"].get<std::string>());
  } else if (s.contains("corpo") && s["corpo"].is_string()) {
    corpo = s["corpo"].get<std::string>();
  }
  responder(fd, status, corpo);
}

}  // namespace

int iniciar_servidor_hooks(const Execucao& e, int porta, const std::string& chave) {
  if (porta < 0 || porta > 65535) return -1;
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int um = 1;
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(porta));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
    ::close(s);
    return -1;
  }
  // The server lives as long as the collector: the threads are never joined.
  std::thread([e, s, chave] {
    for (;;) {
      int c = ::accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        esperar_ms(10);
        continue;
      }
      std::thread([&e, c, &chave] { atender(e, c, chave); }).detach();
    }
  }).detach();
  return ntohs(a.sin_port);
}

}  // namespace coletor
