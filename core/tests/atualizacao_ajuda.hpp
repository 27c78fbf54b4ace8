#pragma once
// Helpers of the self-update tests: a test certificate authority and a local HTTPS server,
// minisign keys and signatures made by the minisign program, and release archives built in
// memory (good ones and hostile ones).
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ajuda.hpp"
#include "base64.hpp"
#include "comum/processo.hpp"

namespace vantora::teste {

// Runs a program to its end; fails the test when it does not exit with 0.
inline std::string rodar_ok(const fs::path& programa, std::vector<std::string> argumentos,
                            std::optional<fs::path> pasta = std::nullopt) {
  auto r = rodar_ate_o_fim({programa, std::move(argumentos), std::move(pasta), {}});
  EXPECT_TRUE(r.ok()) << r.erro();
  if (!r.ok()) return {};
  EXPECT_EQ(r->codigo, 0) << programa << ": " << r->erro;
  return r->saida;
}

inline std::vector<unsigned char> bytes_de(const std::string& s) {
  return std::vector<unsigned char>(s.begin(), s.end());
}

// A minisign key pair made by the minisign program (no password).
struct ChaveMinisign {
  fs::path secreta, publica;
  std::string publica_b64;  // base64 of the .pub file, as the configuration holds it

  explicit ChaveMinisign(const fs::path& pasta) {
    fs::create_directories(pasta);
    secreta = pasta / "chave.sec";
    publica = pasta / "chave.pub";
    rodar_ok("/usr/bin/minisign", {"-G", "-W", "-p", publica.string(), "-s", secreta.string()});
    publica_b64 = para_base64(ler_arquivo(publica));
  }

  // The .minisig text for a file; prehashed unless `legado`.
  std::string assinar(const fs::path& arquivo, bool legado = false,
                      const std::string& comentario = "versão de teste") const {
    auto sig = arquivo.string() + ".minisig";
    std::vector<std::string> args = {"-S", "-s", secreta.string(), "-m", arquivo.string(), "-x",
                                     sig,  "-t", comentario};
    if (legado) args.push_back("-l");
    rodar_ok("/usr/bin/minisign", args);
    return ler_arquivo(sig);
  }
};

// A test certificate authority and a certificate for 127.0.0.1 signed by it.
struct AutoridadeTeste {
  fs::path ca, certificado, chave;

  explicit AutoridadeTeste(const fs::path& pasta) {
    fs::create_directories(pasta);
    ca = pasta / "ca.pem";
    certificado = pasta / "servidor.pem";
    chave = pasta / "servidor.key";
    const std::string openssl = "/usr/bin/openssl";
    rodar_ok(openssl, {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                       "-nodes", "-keyout", (pasta / "ca.key").string(), "-out", ca.string(),
                       "-days", "2", "-subj", "/CN=Vantora Teste CA"});
    rodar_ok(openssl, {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                       "-keyout", chave.string(), "-out", (pasta / "servidor.csr").string(),
                       "-subj", "/CN=127.0.0.1"});
    escrever_arquivo(pasta / "ext.cnf",
                     "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
    rodar_ok(openssl,
             {"x509", "-req", "-in", (pasta / "servidor.csr").string(), "-CA", ca.string(),
              "-CAkey", (pasta / "ca.key").string(), "-CAcreateserial", "-out",
              certificado.string(), "-days", "2", "-extfile", (pasta / "ext.cnf").string()});
  }
};

// The HTTPS server of servidor_https.py, answering from a routes table.
class ServidorHttps {
 public:
  ServidorHttps(const AutoridadeTeste& a, fs::path pasta) : pasta_(std::move(pasta)) {
    fs::create_directories(pasta_);
    rotas(nlohmann::json::object());
    auto f = iniciar_filho({"/usr/bin/python3",
                            {std::string(VANTORA_PASTA_TESTES) + "/servidor_https.py",
                             a.certificado.string(), a.chave.string(), pasta_.string()},
                            std::nullopt,
                            {}});
    if (!f.ok()) {
      ADD_FAILURE() << f.erro();
      return;
    }
    filho_.emplace(std::move(f.valor()));
    LeitorLinhas l(filho_->saida.fd());
    auto linha = l.proxima();
    if (!linha) {
      ADD_FAILURE() << "o servidor de teste não começou";
      return;
    }
    porta_ = std::stoi(*linha);
  }
  ~ServidorHttps() {
    if (!filho_) return;
    filho_->entrada.fechar();
    (void)filho_->filho.matar();
    (void)filho_->filho.esperar();
  }

  std::string url(const std::string& caminho) const {
    return "https://127.0.0.1:" + std::to_string(porta_) + caminho;
  }
  std::string base() const { return url(""); }
  const fs::path& pasta() const { return pasta_; }
  void rotas(const nlohmann::json& r) { escrever_arquivo(pasta_ / "rotas.json", r.dump()); }
  void arquivo(const std::string& nome, const std::string& conteudo) {
    escrever_arquivo(pasta_ / nome, conteudo);
  }
  // "path<TAB>Accept" for each request so far.
  std::vector<std::string> pedidos() const {
    std::vector<std::string> ls;
    std::ifstream f(pasta_ / "pedidos.log");
    for (std::string l; std::getline(f, l);) ls.push_back(l);
    return ls;
  }

 private:
  fs::path pasta_;
  std::optional<FilhoIniciado> filho_;
  int porta_ = 0;
};

// One entry of a tar archive: 'f' file, 'd' folder, 'l' symbolic link, 'h' hard link,
// 'c' character device, 'p' named pipe.
struct Entrada {
  std::string nome{};
  char tipo = 'f';
  std::string conteudo{};
  std::string alvo{};  // links
  int modo = 0644;
};

// A gzip-compressed tar archive built in memory.
inline std::string montar_pacote(const std::vector<Entrada>& entradas) {
  std::string saida;
  std::unique_ptr<archive, decltype(&archive_write_free)> a(archive_write_new(),
                                                            archive_write_free);
  archive_write_add_filter_gzip(a.get());
  archive_write_set_format_pax_restricted(a.get());
  auto escrever = [](archive*, void* dados, const void* bloco, size_t n) -> la_ssize_t {
    static_cast<std::string*>(dados)->append(static_cast<const char*>(bloco), n);
    return static_cast<la_ssize_t>(n);
  };
  archive_write_open(a.get(), &saida, nullptr, escrever, nullptr);
  for (const auto& e : entradas) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> en(archive_entry_new(),
                                                                     archive_entry_free);
    archive_entry_set_pathname(en.get(), e.nome.c_str());
    archive_entry_set_perm(en.get(), e.modo);
    switch (e.tipo) {
      case 'd':
        archive_entry_set_filetype(en.get(), AE_IFDIR);
        break;
      case 'l':
        archive_entry_set_filetype(en.get(), AE_IFLNK);
        archive_entry_set_symlink(en.get(), e.alvo.c_str());
        break;
      case 'h':
        archive_entry_set_filetype(en.get(), AE_IFREG);
        archive_entry_set_hardlink(en.get(), e.alvo.c_str());
        break;
      case 'c':
        archive_entry_set_filetype(en.get(), AE_IFCHR);
        archive_entry_set_rdev(en.get(), makedev(1, 3));
        break;
      case 'p':
        archive_entry_set_filetype(en.get(), AE_IFIFO);
        break;
      default:
        archive_entry_set_filetype(en.get(), AE_IFREG);
        archive_entry_set_size(en.get(), static_cast<la_int64_t>(e.conteudo.size()));
    }
    EXPECT_EQ(archive_write_header(a.get(), en.get()), ARCHIVE_OK) << e.nome;
    if (e.tipo == 'f' && !e.conteudo.empty()) {
      archive_write_data(a.get(), e.conteudo.data(), e.conteudo.size());
    }
  }
  archive_write_close(a.get());
  return saida;
}

inline const std::string SCRIPT_NOVO = "#!/bin/sh\necho \"versão nova\"\n";

// The entries of a good release: one top folder with the executables and the icons.
inline std::vector<Entrada> pacote_bom(const std::string& topo = "Vantora") {
  return {
      {topo + "/", 'd', "", "", 0755},
      {topo + "/vantora", 'f', SCRIPT_NOVO, "", 0755},
      {topo + "/vantora-janelas", 'f', "#!/bin/sh\nexit 0\n", "", 0755},
      {topo + "/vantora-atualizador", 'f', "#!/bin/sh\nexit 0\n", "", 0755},
      {topo + "/vantora-collector", 'f', "#!/bin/sh\nexit 0\n", "", 0755},
      {topo + "/icons/", 'd', "", "", 0755},
      {topo + "/icons/32x32.png", 'f', "png novo", "", 0644},
  };
}

// An application folder as the build makes it, with a file that a release does not have.
inline fs::path criar_pasta_app(const fs::path& onde) {
  auto p = onde / "Vantora";
  escrever_arquivo(p / "vantora", "#!/bin/sh\necho \"versão velha\"\n");
  escrever_arquivo(p / "vantora-janelas", "#!/bin/sh\nexit 0\n");
  escrever_arquivo(p / "vantora-atualizador", "#!/bin/sh\nexit 0\n");
  escrever_arquivo(p / "vantora-collector", "#!/bin/sh\nexit 0\n");
  escrever_arquivo(p / "icons" / "32x32.png", "png velho");
  escrever_arquivo(p / "so-na-velha.txt", "x");
  fs::permissions(p / "vantora", fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
  fs::permissions(p / "vantora-janelas", fs::perms::owner_all);
  fs::permissions(p / "vantora-atualizador", fs::perms::owner_all);
  fs::permissions(p / "vantora-collector", fs::perms::owner_all);
  return p;
}

// Every file below a folder with its content, to compare a folder before and after.
inline std::map<std::string, std::string> conteudo_da_pasta(const fs::path& p) {
  std::map<std::string, std::string> m;
  for (const auto& e : fs::recursive_directory_iterator(p)) {
    auto rel = fs::relative(e.path(), p).string();
    m[rel] = e.is_regular_file() ? ler_arquivo(e.path()) : std::string("<pasta>");
  }
  return m;
}

// The names in a folder (to see that nothing was left beside the application folder).
inline std::set<std::string> nomes_em(const fs::path& p) {
  std::set<std::string> s;
  for (const auto& e : fs::directory_iterator(p)) s.insert(e.path().filename().string());
  return s;
}

}  // namespace vantora::teste
