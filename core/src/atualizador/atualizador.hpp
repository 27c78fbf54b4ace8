#pragma once
// The self-update library: release manifest, HTTPS transfers, minisign signatures, and the
// replacement of the application folder. Portable C++ (libsodium); no toolkit. The transfers
// (libcurl) and the unpacking (libarchive) run in the update helper `vantora-atualizador`, a
// child started for one job, so that the application never loads those libraries; `desempacotar`
// is the helper's own step. Its error texts are English, as the manifest's publishers read them.
//
// The application folder holds `vantora`, `vantora-janelas`, `vantora-atualizador`,
// `vantora-collector` and `icons/`. A release is a
// gzip-compressed tar archive holding one top folder with that content; the manifest's
// "signature" is the base64 form of the whole .minisig file made over the archive's bytes, and
// the public key is the base64 form of the whole minisign .pub file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "atualizador/versao.hpp"
#include "comum/resultado.hpp"

namespace vantora::atualizador {

// The manifest's platform keys for the machine we run on, in the order they are tried.
std::vector<std::string> chaves_plataforma();

// ---- versions ---------------------------------------------------------------------------------
// A strict semantic version ("1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; no leading "v").
std::optional<VersaoSemantica> ler_versao(std::string_view texto);
// Orders major, minor and patch numerically, then the pre-release (none ranks above any), then
// the build metadata (none ranks below any), identifier by identifier. <0, 0 or >0.
int comparar_versoes(const VersaoSemantica& a, const VersaoSemantica& b);

// ---- the manifest -----------------------------------------------------------------------------
// One release as the manifest offers it for this platform.
struct Atualizacao {
  std::string versao;  // the manifest's text
  VersaoSemantica versao_lida;
  std::string url;
  std::string assinatura;  // base64 of the .minisig file
  std::optional<std::string> notas;
  std::optional<std::string> data;  // "pub_date", an RFC 3339 date-time
  std::string plataforma;           // the key used; empty when the manifest has no "platforms"
  // The parsed version follows from the text, so the texts decide.
  bool operator==(const Atualizacao& o) const {
    return versao == o.versao && url == o.url && assinatura == o.assinatura && notas == o.notas &&
           data == o.data && plataforma == o.plataforma;
  }
};

// Reads a manifest; `chaves` are the platform keys to try in order.
Resultado<Atualizacao> ler_manifesto(std::string_view json, const std::vector<std::string>& chaves);
// Whether a text is an RFC 3339 date-time ("2026-05-01T12:00:00Z", "…T09:00:00.5-03:00").
bool data_rfc3339(std::string_view texto);

// ---- signatures -------------------------------------------------------------------------------
// Checks minisign's "Ed" (the bytes) and prehashed "ED" (their BLAKE2b-512) signatures, then
// the global signature over the signature and the trusted comment. The key id is compared first.
Falha verificar_assinatura(std::span<const unsigned char> dados, std::string_view assinatura_b64,
                           std::string_view chave_publica_b64);

// ---- the application folder -------------------------------------------------------------------
// A new folder swapped in for the application folder; the old one waits beside it until the
// swap is kept (removed) or undone.
class Troca {
 public:
  Troca(std::filesystem::path pasta_app, std::filesystem::path antiga)
      : pasta_app_(std::move(pasta_app)), antiga_(std::move(antiga)) {}
  Troca(Troca&&) = default;
  Troca& operator=(Troca&&) = default;
  const std::filesystem::path& antiga() const { return antiga_; }
  // Puts the old folder back in place (the new one is removed).
  Falha desfazer();
  // Removes the old folder; errors are ignored (the swap itself stands).
  void manter();

 private:
  std::filesystem::path pasta_app_, antiga_;
};

struct LimitesPacote {
  std::uint64_t bytes = 1ull << 30;  // unpacked bytes of all files together
  std::uint64_t entradas = 100'000;
};

// Unpacks a release archive into a new folder beside `pasta_app` and checks it. Refuses
// absolute paths, "..", links that leave the folder, device and other special files, more than
// one top folder, and a folder without both executables. On failure nothing is left behind and
// the application folder is untouched. Returns the new folder.
Resultado<std::filesystem::path> desempacotar(std::span<const unsigned char> arquivo,
                                              const std::filesystem::path& pasta_app,
                                              const LimitesPacote& limites = {});
// Swaps the unpacked folder in for the application folder (one atomic exchange where the file
// system allows it). On failure the application folder is as it was and `nova` is removed.
Resultado<Troca> trocar_pastas(const std::filesystem::path& nova,
                               const std::filesystem::path& pasta_app);
// Whether restarting `executavel` runs the new version in `pasta_app`: it must be that
// folder's `vantora`, a regular file we may execute.
Falha verificar_reinicio(const std::filesystem::path& executavel,
                         const std::filesystem::path& pasta_app);

// ---- the updater ------------------------------------------------------------------------------
// The update helper of the application folder whose executable is `executavel`: the
// `vantora-atualizador` beside it.
std::filesystem::path ajudante_ao_lado(const std::filesystem::path& executavel);

struct ConfigAtualizador {
  std::vector<std::string> endpoints;  // each must be https
  std::string chave_publica;           // base64 of the minisign .pub file
  std::vector<std::string> plataformas = chaves_plataforma();
  VersaoSemantica versao_atual;
  bool aceitar_qualquer_versao = false;  // offer any other version, older ones too
  std::filesystem::path ca;              // CA bundle for TLS; empty: the system's
  // The update helper; empty: the one beside the running executable (`ajudante_ao_lado`).
  std::filesystem::path ajudante;
  std::size_t limite_manifesto = 1u << 20;
  std::size_t limite_download = 256u << 20;
  LimitesPacote limites_pacote;
  std::chrono::seconds prazo_conexao{30};
  std::chrono::seconds prazo_verificacao{120};  // the whole check
  // The whole download: the collector is stopped while it runs.
  std::chrono::seconds prazo_download{1800};
};

// A release archive whose signature the configured key verified. Only `Atualizador::verificar`
// makes one, and `instalar` takes nothing else, so no road installs bytes that were not checked.
// It owns its bytes, so what is installed is what was checked.
class PacoteVerificado {
 public:
  std::span<const unsigned char> dados() const { return dados_; }

 private:
  friend class Atualizador;
  explicit PacoteVerificado(std::vector<unsigned char> dados) : dados_(std::move(dados)) {}
  std::vector<unsigned char> dados_;
};

class Atualizador {
 public:
  // Parses every endpoint; one that is not https is refused here.
  static Resultado<Atualizador> criar(ConfigAtualizador config);

  // Asks each endpoint in turn (the first answer counts). None: no release is offered (status
  // 204, or a version not above the running one).
  Resultado<std::optional<Atualizacao>> procurar() const;
  // Downloads the release archive into memory (https only, redirects too; size-capped).
  Resultado<std::vector<unsigned char>> baixar(const Atualizacao& u) const;
  // Checks the archive's signature against the release's with the configured public key.
  Resultado<PacoteVerificado> verificar(std::vector<unsigned char> dados,
                                        const Atualizacao& u) const;
  // Unpacks a verified archive, checks the folder it holds and swaps it in.
  Resultado<Troca> instalar(const PacoteVerificado& pacote,
                            const std::filesystem::path& pasta_app) const;

  const ConfigAtualizador& config() const { return config_; }

 private:
  explicit Atualizador(ConfigAtualizador c) : config_(std::move(c)) {}
  ConfigAtualizador config_;
};

// "404 Not Found": a status the way HTTP libraries write it.
std::string texto_status_http(long status);

}  // namespace vantora::atualizador
