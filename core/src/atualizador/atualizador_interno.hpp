#pragma once
// What the files of the updater share among themselves (not part of its interface).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comum/resultado.hpp"

namespace vantora::atualizador::interno {

// Splits at every separator, keeping empty parts.
std::vector<std::string_view> partir(std::string_view s, char sep);

struct RequisicaoHttp {
  std::string url;
  const char* aceita;
  std::size_t limite;
  const char* o_que;  // "response" or "download", for the size text
  const std::filesystem::path* ca;
  std::chrono::seconds prazo_conexao;
  std::chrono::seconds prazo_total;
};

struct RespostaHttp {
  long status = 0;
  std::vector<unsigned char> corpo;
};

// ---- HTTPS (the helper's library, libcurl) -----------------------------------------------------
void iniciar_curl();
// The scheme of a URL, lower case; an error text for a URL that has none.
Resultado<std::string> esquema_de(const std::string& url);
// One GET with the request's limits; redirects are followed by hand and must stay on https.
Resultado<RespostaHttp> obter(const RequisicaoHttp& p);

// ---- the update helper --------------------------------------------------------------------------
// The transfers and the unpacking run in `vantora-atualizador`, a short-lived child, so that the
// application never loads libcurl or libarchive. Its answer is one "ok <value>" or
// "erro <text>" on standard output (the value or text runs to the end, less one final newline).

// A transfer of the helper: "buscar" (the manifest) or "baixar" (the release archive).
Resultado<RespostaHttp> obter_pelo_ajudante(const std::filesystem::path& ajudante,
                                            const char* comando, const RequisicaoHttp& p);
// Unpacks through the helper; the new folder it names is checked to be one made beside the
// application folder.
Resultado<std::filesystem::path> desempacotar_pelo_ajudante(const std::filesystem::path& ajudante,
                                                            std::span<const unsigned char> arquivo,
                                                            const std::filesystem::path& pasta_app,
                                                            std::uint64_t limite_bytes,
                                                            std::uint64_t limite_entradas);

// ---- the application folder ---------------------------------------------------------------------

// A folder removed when dropped, unless kept.
class PastaTemporaria {
 public:
  explicit PastaTemporaria(std::filesystem::path p) : p_(std::move(p)) {}
  PastaTemporaria(PastaTemporaria&& o) noexcept : p_(o.soltar()) {}
  PastaTemporaria(const PastaTemporaria&) = delete;
  PastaTemporaria& operator=(const PastaTemporaria&) = delete;
  ~PastaTemporaria();
  const std::filesystem::path& caminho() const { return p_; }
  std::filesystem::path soltar() { return std::exchange(p_, {}); }

 private:
  std::filesystem::path p_;
};

// A new empty folder ".<app><sufixo>-XXXXXX" beside the application folder.
Resultado<std::filesystem::path> criar_pasta_ao_lado(const std::filesystem::path& pasta_app,
                                                     const char* sufixo);
// Folders an install that did not finish left beside the application folder.
void remover_restos(const std::filesystem::path& pasta_app);
// Whether a folder holds every executable of the application, as regular executable files.
Falha executaveis_presentes(const std::filesystem::path& pasta);

}  // namespace vantora::atualizador::interno
