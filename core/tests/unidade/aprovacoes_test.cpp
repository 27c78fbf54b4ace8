// Approval decisions sent to the collector's hook server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <thread>

#include "ajuda.hpp"
#include "comum/processo.hpp"
#include "nucleo/acoes.hpp"
#include "nucleo/aprovacoes.hpp"
#include "nucleo/log.hpp"

namespace vantora {
namespace {

using nlohmann::json;
using teste::escrever_arquivo;
using teste::ler_arquivo;
using Relogio = std::chrono::steady_clock;

// Sixty-four characters: 32 'a' followed by 32 '0'. The live collector is handed this same text on
// its stdin, so a request carrying it passes the collector's key check.
const std::string CHAVE = std::string(32, 'a') + std::string(32, '0');

// Only the id varies between requests. The session is built from it, so pedido("req-1") gets
// session "sessao-req-1", while the tool and summary stay fixed.
Pedido pedido(const std::string& id) {
  Pedido p;
  p.id = id;
  p.sessao = "sessao-" + id;
  p.ferramenta = "Bash";
  p.resumo = "rm -rf build";
  return p;
}

// Returns the ids of the pending requests in snapshot order, so a test can see which ones a
// decision removed and which it kept.
std::vector<std::string> ids(App& app) {
  std::vector<std::string> r;
  for (const auto& p : ler_estado(app).pedidos) r.push_back(p.id);
  return r;
}

// The stand-in collector running supervised, its hook server on a free port; killed at the end.
class ColetorVivo {
 public:
  // The healthy scenario is written before the start so the child finds it at once. The token line
  // and the key line go to stdin, and stdin is then closed. The first stdout line is parsed, and
  // its hookPort becomes the port the tests connect to.
  ColetorVivo(const teste::HomeTemporaria& home, const std::string& chave) : home_(home) {
    cenario("null");
    std::filesystem::create_directories(home / ".vantora");
    auto f =
        iniciar_filho({VANTORA_COLETOR_EXE,
                       {"--central", "https://c.exemplo", "--hook-port", "0", "--status-stdout"},
                       home / ".vantora",
                       {{"HOME", home.pasta().string()}}});
    // If the start fails or no status line arrives, the constructor throws, so the destructor
    // never runs on a half-built object.
    if (!f) throw std::runtime_error(f.erro());
    filho_.emplace(std::move(f.valor()));
    (void)escrever_tudo(filho_->entrada.fd(), "vt_0123abcd_abcdefghijklmnopqrst\n" + chave + "\n");
    filho_->entrada.fechar();
    // The first line must be JSON with an integer hookPort; otherwise json::parse or get<int>
    // throws out of the constructor.
    LeitorLinhas linhas(filho_->saida.fd());
    auto l = linhas.proxima();
    if (!l) throw std::runtime_error("o coletor não mandou a linha de status");
    porta_ = json::parse(*l).at("hookPort").get<int>();
  }
  // Kill first, then wait, so the child is reaped and never outlives the test that owns it.
  ~ColetorVivo() {
    (void)filho_->filho.matar();
    filho_->filho.esperar();
  }
  int porta() const { return porta_; }
  // The hook server's behaviour from now on ("null": the healthy one).
  void cenario(const std::string& decidir) {
    // The decidir text is spliced into the JSON raw, so callers must pass valid JSON, as in "null"
    // or {"status":403,"erro":"x"}.
    escrever_arquivo(home_ / "coletor-cenario.json",
                     R"({"supervisionado":{"porta_livre":true,"ficar":true,)"
                     R"("linhas":["{\"type\":\"status\",\"hookPort\":{porta}}\n"]},"decidir":)" +
                         decidir + "}");
  }
  // What the hook server heard, in order.
  std::vector<json> ouvidos() const { return teste::linhas_json(home_ / "coletor-eventos.jsonl"); }

 private:
  // Held by reference: the HomeTemporaria must outlive this object.
  const teste::HomeTemporaria& home_;
  // Empty only until the constructor's start succeeds; the destructor can dereference it because a
  // failed start throws before then.
  std::optional<FilhoIniciado> filho_;
  int porta_ = -1;
};

// The listening window is opened before each test so the refreshes that follow a decision are
// recorded in plataforma->eventos.
class Decisao : public teste::ComAppELog {
 protected:
  void SetUp() override { teste::abrir_janela_que_ouve(*plataforma); }
  // Writes the port, the key and the requests straight into the shared situation under its lock,
  // as a status line would. The port is an optional 64-bit value, so nullopt (no port) and 65536
  // (out of range) can both be stored.
  void ligar(std::optional<std::uint64_t> porta, const std::string& chave,
             std::vector<Pedido> pedidos) {
    std::lock_guard t(app->shared.situacao_trava);
    app->shared.situacao.estado.hookPort = porta;
    app->shared.situacao.chave_app = chave;
    app->shared.situacao.estado.pedidos = std::move(pedidos);
  }
  // Copied under the platform lock because dialogs may be added from another thread.
  std::vector<std::pair<std::string, std::string>> mensagens() {
    std::lock_guard t(plataforma->trava);
    return plataforma->mensagens;
  }
};

TEST_F(Decisao, AprovarPeloMenuChegaAoColetorETiraOPedido) {
  ColetorVivo coletor(home, CHAVE);
  // req-1 appears twice, and one approval removes both copies: three entries become one, "req-2".
  ligar(coletor.porta(), CHAVE, {pedido("req-1"), pedido("req-2"), pedido("req-1")});
  ao_clicar_menu(*app, "aprovar:req-1");
  // The effect of a click is polled rather than checked at once.
  ASSERT_TRUE(plataforma->esperar_ate([&] { return ids(*app).size() == 1; }));
  EXPECT_EQ(ids(*app), std::vector<std::string>{"req-2"});
  auto ouvidos = coletor.ouvidos();
  ASSERT_EQ(ouvidos.size(), 1u);
  EXPECT_EQ(ouvidos[0]["corpo"], R"({"decision":"allow","id":"req-1"})");
  EXPECT_EQ(ouvidos[0]["caminho"], "/app/decidir");
  EXPECT_EQ(ouvidos[0]["chave"], CHAVE);
  EXPECT_TRUE(ouvidos[0]["chave_ok"].get<bool>());
  // The refresh that follows sends the snapshot without the answered request.
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    // The last event carries the snapshot JSON; its "pedidos" array must be down to one entry.
    return !plataforma->eventos.empty() &&
           json::parse(plataforma->eventos.back().second)["pedidos"].size() == 1;
  }));
  EXPECT_TRUE(mensagens().empty());
}

// A refusal's own error text ("x") becomes the return value, the dialog body and the log line
// "app: x". The request stays pending.
TEST_F(Decisao, RecusaDoColetorApareceNoDialogo) {
  ColetorVivo coletor(home, CHAVE);
  coletor.cenario(R"({"status":403,"erro":"x"})");
  ligar(coletor.porta(), CHAVE, {pedido("req-1")});
  tratar_item_menu(*app, "negar:req-1");
  EXPECT_EQ(mensagens(), (std::vector<std::pair<std::string, std::string>>{{"Vantora", "x"}}));
  EXPECT_EQ(ler_arquivo(arquivo_log()), "app: x\n");
  EXPECT_EQ(ids(*app), std::vector<std::string>{"req-1"});
  EXPECT_EQ(coletor.ouvidos().at(0)["corpo"], R"({"decision":"deny","id":"req-1"})");
}

// One live collector serves every case; only the scenario file and the state change between them.
// A 201 fails even with a JSON body. A 403 whose "error" is a number falls back to the generic
// text, while an empty "error" string comes back as "", which is still a failure. An empty key is
// refused by the collector just as a wrong one is.
TEST_F(Decisao, RespostasQueNaoSaoSucesso) {
  ColetorVivo coletor(home, CHAVE);
  struct Caso {
    std::string cenario, chave, esperado;
  } casos[] = {
      {R"({"status":500,"corpo":"não é JSON"})", CHAVE, "O coletor não aceitou."},
      {R"({"status":403,"corpo":"{\"error\":5}"})", CHAVE, "O coletor não aceitou."},
      {R"({"status":403,"corpo":"{\"error\":\"\"}"})", CHAVE, ""},
      {R"({"status":201,"corpo":"{\"ok\":true}"})", CHAVE, "O coletor não aceitou."},
      {R"({"fechar":true})", CHAVE, "O coletor não aceitou."},
      // The collector checks the key: a stale one is refused with its own words.
      {"null", std::string(64, 'f'), "chave do app inválida"},
      {"null", "", "chave do app inválida"},
  };
  for (const auto& c : casos) {
    coletor.cenario(c.cenario);
    ligar(coletor.porta(), c.chave, {pedido("req-1")});
    EXPECT_EQ(decidir_pedido(*app, "req-1", "allow"), c.esperado) << c.cenario;
    // Every failure keeps req-1 pending.
    EXPECT_EQ(ids(*app), std::vector<std::string>{"req-1"});
  }
}

// The collector stays silent for 9 s. The decision gives up between 4.9 s and 7 s, so the read
// deadline, not the silence, ends it.
TEST_F(Decisao, ColetorCaladoEsgotaOPrazoDeLeitura) {
  ColetorVivo coletor(home, CHAVE);
  coletor.cenario(R"({"silencio":true,"silencio_ms":9000})");
  ligar(coletor.porta(), CHAVE, {pedido("req-1")});
  auto inicio = Relogio::now();
  EXPECT_EQ(decidir_pedido(*app, "req-1", "allow"), "O coletor não aceitou.");
  auto passou = Relogio::now() - inicio;
  EXPECT_GE(passou, std::chrono::milliseconds(4900));
  EXPECT_LT(passou, std::chrono::milliseconds(7000));
}

// None of these three cases has a collector. Without a port, the dialog and the log both get the
// "not connected" text. Port 65536 lies beyond the 16-bit TCP range and is reported as an invalid
// port.
TEST_F(Decisao, SemPortaPortaInvalidaENinguemOuvindo) {
  ligar(std::nullopt, CHAVE, {pedido("req-1")});
  tratar_item_menu(*app, "aprovar:req-1");
  EXPECT_EQ(mensagens(), (std::vector<std::pair<std::string, std::string>>{
                             {"Vantora", "O coletor não está ligado."}}));
  EXPECT_EQ(ler_arquivo(arquivo_log()), "app: O coletor não está ligado.\n");

  ligar(65536, CHAVE, {pedido("req-1")});
  EXPECT_EQ(decidir_pedido(*app, "req-1", "allow"), "porta inválida");

  // A port that was free a moment ago: the connection is refused.
  Descritor s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Binding loopback to port 0 makes the kernel pick a free port, and getsockname reads it back.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(::bind(s.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &n), 0);
  int livre = ntohs(a.sin_port);
  // Once the socket is closed nothing listens on that port, so the connect is refused.
  s.fechar();
  ligar(livre, CHAVE, {pedido("req-1")});
  EXPECT_EQ(decidir_pedido(*app, "req-1", "allow"),
            "Não consegui falar com o coletor: Connection refused (os error 111)");
  EXPECT_EQ(ids(*app), std::vector<std::string>{"req-1"});
}

// A bare loopback server for one connection: `atender` gets the accepted socket.
class ServidorCru {
 public:
  // Binds loopback port 0, listens, and reads back the chosen port. If any of these calls fails,
  // the constructor throws before the thread starts.
  explicit ServidorCru(std::function<void(int)> atender) {
    escuta_ = Descritor(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(escuta_.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(escuta_.fd(), 4) != 0 ||
        ::getsockname(escuta_.fd(), reinterpret_cast<sockaddr*>(&a), &n) != 0) {
      throw std::runtime_error("servidor de teste");
    }
    porta_ = ntohs(a.sin_port);
    thread_ = std::thread([this, atender = std::move(atender)] {
      pollfd p{escuta_.fd(), POLLIN, 0};
      // If nobody connects within 10 s, the thread ends without calling atender, so the
      // destructor's join still returns.
      if (::poll(&p, 1, 10000) != 1) return;
      Descritor c(::accept(escuta_.fd(), nullptr, nullptr));
      if (c.aberto()) atender(c.fd());
    });
  }
  // The join blocks until the single connection has been handled. Tests put the server in an inner
  // block so results they capture are complete once the block ends.
  ~ServidorCru() { thread_.join(); }
  int porta() const { return porta_; }

 private:
  Descritor escuta_;
  int porta_ = 0;
  std::thread thread_;
};

// Reads the request head and its Content-Length bytes of body, then whatever else arrives
// within a short while (which must be nothing).
std::string ler_pedido(int fd) {
  std::string r;
  char buf[4096];
  // Stays npos until both the end of the head and a Content-Length header have been seen.
  std::size_t total = std::string::npos;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // Once the whole declared length is in, the next wait shrinks to 200 ms, only long enough to
    // catch stray extra bytes. Until then each wait is 5 s.
    int espera = (total != std::string::npos && r.size() >= total) ? 200 : 5000;
    if (::poll(&p, 1, espera) != 1) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A return of 0 (peer closed) or an error ends the read.
    if (n <= 0) break;
    r.append(buf, static_cast<std::size_t>(n));
    auto fim = r.find("\r\n\r\n");
    auto cl = r.find("Content-Length: ");
    if (fim != std::string::npos && cl != std::string::npos && total == std::string::npos) {
      // stoul reads the digits after the 16-character "Content-Length: " prefix and stops at "\r".
      // If the head ends at index 100 and the length is 30, then total = 100 + 4 + 30 = 134.
      total = fim + 4 + std::stoul(r.substr(cl + 16));
    }
  }
  return r;
}

// MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE, and the
// result is ignored.
void enviar(int fd, const std::string& s) {
  (void)::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
}

// The whole request must match byte for byte. In the first id, the quote and backslash are
// JSON-escaped, while é is sent as raw UTF-8.
TEST_F(Decisao, BytesExatosDoPedido) {
  auto pedido_http = [](const std::string& chave, const std::string& corpo) {
    return "POST /app/decidir HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "X-Vantora-App: " +
           chave + "\r\nContent-Length: " + std::to_string(corpo.size()) +
           "\r\nConnection: close\r\n\r\n" + corpo;
  };
  struct Caso {
    std::string item, chave, esperado;
  } casos[] = {
      {"aprovar:r\"1\\é", CHAVE,
       pedido_http(CHAVE, "{\"decision\":\"allow\",\"id\":\"r\\\"1\\\\é\"}")},
      // An empty id and no running child (empty key) are still sent.
      {"negar:", "", pedido_http("", "{\"decision\":\"deny\",\"id\":\"\"}")},
  };
  for (const auto& c : casos) {
    std::string recebido;
    {
      ServidorCru s([&](int fd) {
        recebido = ler_pedido(fd);
        enviar(fd, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
      });
      // No requests are pending; only the bytes sent matter here.
      ligar(s.porta(), c.chave, {});
      tratar_item_menu(*app, c.item);
    }
    EXPECT_EQ(recebido, c.esperado);
  }
  EXPECT_TRUE(mensagens().empty());
}

// The second word of the status line is read as a number: "+200" and "0200" succeed. Without the
// "HTTP/" word, "OK" is second and the reply fails. 70000 fails, an empty reply fails, and so does
// a 200 followed by a \xff byte. On 409, the body stops at the next blank line, so "resto" is
// ignored. A body that is not an object with an "error" string gets the generic text.
TEST_F(Decisao, SoOSegundoPalavraDecideOSucesso) {
  struct Caso {
    std::string resposta;
    Falha esperado;
  } casos[] = {
      {"HTTP/1.1 200 OK\r\n\r\n", std::nullopt},
      {"HTTP/1.0 +200 Tudo certo", std::nullopt},
      {"HTTP/1.1 0200 OK\r\n\r\n{\"error\":\"ignorado\"}", std::nullopt},
      {"200 OK\r\n\r\n", "O coletor não aceitou."},
      {"HTTP/1.1 70000 OK\r\n\r\n", "O coletor não aceitou."},
      {"", "O coletor não aceitou."},
      {"HTTP/1.1 200 OK\r\n\r\n\xff", "O coletor não aceitou."},
      // The body ends at the next empty line.
      {"HTTP/1.1 409 Conflict\r\nX: y\r\n\r\n{\"error\":\"já respondido\"}\r\n\r\nresto",
       "já respondido"},
      {"HTTP/1.1 409 Conflict\r\n\r\n[\"error\"]", "O coletor não aceitou."},
  };
  for (const auto& c : casos) {
    ligar(std::nullopt, CHAVE, {pedido("req-1"), pedido("req-2")});
    Falha r;
    {
      ServidorCru s([&](int fd) {
        ler_pedido(fd);
        enviar(fd, c.resposta);
      });
      // The list is reset to two requests before each attempt; success leaves one and failure
      // leaves both.
      ligar(s.porta(), CHAVE, {pedido("req-1"), pedido("req-2")});
      r = decidir_pedido(*app, "req-1", "allow");
    }
    EXPECT_EQ(r, c.esperado) << c.resposta;
    EXPECT_EQ(ids(*app).size(), c.esperado ? 2u : 1u) << c.resposta;
  }
}

TEST_F(Decisao, RespostaSemFimNaoPrendeOClique) {
  // A flood that never closes: reading stops at the cap and the status line still counts.
  {
    // Set only after the decision returns; until then the server thread keeps looping, and the
    // destructor's join would wait forever.
    std::atomic<bool> parar{false};
    ServidorCru s([&](int fd) {
      ler_pedido(fd);
      enviar(fd, "HTTP/1.1 200 OK\r\n\r\n");
      // 64 blocks of 65,536 bytes make 4 MiB. Returning success in under 4 s shows that reading
      // stops at a cap instead of draining the whole flood.
      std::string bloco(65536, 'x');
      for (int i = 0; i < 64 && !parar; ++i) enviar(fd, bloco);
      while (!parar) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    ligar(s.porta(), CHAVE, {pedido("req-1")});
    auto inicio = Relogio::now();
    EXPECT_EQ(decidir_pedido(*app, "req-1", "allow"), std::nullopt);
    // Reading to the end, the click would wait for the read's five seconds at least.
    EXPECT_LT(Relogio::now() - inicio, std::chrono::seconds(4));
    parar = true;
  }
  // A trickle of one byte at a time never lets the per-read limit expire: the overall deadline
  // ends it.
  {
    std::atomic<bool> parar{false};
    ServidorCru s([&](int fd) {
      ler_pedido(fd);
      // One byte every 50 ms keeps each single read from timing out.
      while (!parar) {
        enviar(fd, "x");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    ligar(s.porta(), CHAVE, {pedido("req-1")});
    LimitesDecisao l;
    // Only the overall deadline is shortened, to 800 ms; the measured time must fall between 750
    // ms and 3 s.
    l.total = std::chrono::milliseconds(800);
    auto inicio = Relogio::now();
    EXPECT_EQ(decidir_pedido(*app, "req-1", "allow", l), "O coletor não aceitou.");
    auto passou = Relogio::now() - inicio;
    EXPECT_GE(passou, std::chrono::milliseconds(750));
    EXPECT_LT(passou, std::chrono::milliseconds(3000));
    parar = true;
  }
}

}  // namespace
}  // namespace vantora
