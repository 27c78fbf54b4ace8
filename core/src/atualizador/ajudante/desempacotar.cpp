// Unpacking a release archive into a new folder beside the application folder (libarchive);
// run by the update helper, never by the application itself.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <set>

#include "atualizador/atualizador.hpp"
#include "atualizador/atualizador_interno.hpp"

namespace vantora::atualizador {

namespace fs = std::filesystem;
using interno::criar_pasta_ao_lado;
using interno::executaveis_presentes;
using interno::partir;
using interno::PastaTemporaria;
using interno::remover_restos;

namespace {

struct FechaLeitura {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct FechaEscrita {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string texto_archive(archive* a) {
  const char* t = archive_error_string(a);
  return t ? t : "unknown error";
}

// The components of an archive path, without "" and "."; none when it must be refused.
struct CaminhoPacote {
  std::vector<std::string> partes;
};

Resultado<CaminhoPacote> ler_caminho(std::string_view nome) {
  using R = Resultado<CaminhoPacote>;
  if (!nome.empty() && nome.front() == '/') {
    return R::erro("the update archive holds an absolute path: " + std::string(nome));
  }
  CaminhoPacote c;
  for (auto p : partir(nome, '/')) {
    if (p.empty() || p == ".") continue;
    if (p == "..")
      return R::erro("the update archive holds a path with `..`: " + std::string(nome));
    c.partes.emplace_back(p);
  }
  return c;
}

std::string juntar(const std::vector<std::string>& partes, std::size_t desde) {
  std::string t;
  for (std::size_t i = desde; i < partes.size(); ++i) {
    if (!t.empty()) t += "/";
    t += partes[i];
  }
  return t;
}

// Whether a link at `dentro` (components inside the new folder) pointing at `alvo` stays inside.
bool link_fica_dentro(std::vector<std::string> dentro, std::string_view alvo) {
  if (alvo.empty() || alvo.front() == '/') return false;
  dentro.pop_back();  // the link's own name
  for (auto p : partir(alvo, '/')) {
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (dentro.empty()) return false;
      dentro.pop_back();
    } else {
      dentro.emplace_back(p);
    }
  }
  return true;
}

// The links of one archive, to refuse a link whose target runs through another: each is checked
// as text, and `x/y -> ..` then `z -> x/y/..` would each look inside while `z` resolves above
// the folder. Paths are relative to the new folder.
class LinksDoPacote {
 public:
  // Records the symbolic link at `dentro` to `alvo` (already known to stay inside as text);
  // false when its target runs through a link of the archive or an earlier target ran through
  // the place it takes.
  bool simbolico(const std::vector<std::string>& dentro, std::string_view alvo) {
    auto caminho = juntar(dentro, 0);
    if (percorridos_.count(caminho)) return false;
    std::vector<std::string> atual(dentro.begin(), dentro.end() - 1);
    if (!percorrer(atual, partir(alvo, '/'))) return false;
    links_.insert(std::move(caminho));
    return true;
  }
  // A hard link's target (components inside the new folder) may not run through one either.
  bool fisico(const std::vector<std::string>& alvo) {
    std::vector<std::string> atual;
    std::vector<std::string_view> partes(alvo.begin(), alvo.end());
    return percorrer(atual, partes);
  }

 private:
  template <class Partes>
  bool percorrer(std::vector<std::string>& atual, const Partes& partes) {
    for (auto p : partes) {
      if (p.empty() || p == ".") continue;
      if (p == "..") {
        if (!atual.empty()) atual.pop_back();
        continue;
      }
      atual.emplace_back(p);
      auto ate_aqui = juntar(atual, 0);
      if (links_.count(ate_aqui)) return false;
      percorridos_.insert(std::move(ate_aqui));
    }
    return true;
  }

  std::set<std::string> links_, percorridos_;
};

// What the unpacking has seen so far.
struct Percurso {
  std::optional<std::string> topo;  // the archive's one top folder
  LinksDoPacote links;
  std::uint64_t bytes = 0, entradas = 0;
};

std::string texto_grande_demais(const LimitesPacote& limites) {
  return "the update is larger than " + std::to_string(limites.bytes) + " bytes once unpacked";
}

// Checks one entry and points it into the new folder. False when it stands for nothing to write
// (the archive's own "./", the top folder); an error text when it may not be unpacked.
Resultado<bool> conferir_entrada(archive_entry* e, Percurso& p, const fs::path& nova,
                                 const LimitesPacote& limites) {
  using R = Resultado<bool>;
  if (++p.entradas > limites.entradas) {
    return R::erro("the update archive holds more than " + std::to_string(limites.entradas) +
                   " entries");
  }
  const char* nome_c = archive_entry_pathname(e);
  if (!nome_c) return R::erro("the update archive holds an entry without a readable name");
  std::string nome = nome_c;
  auto caminho = ler_caminho(nome);
  if (!caminho) return R::erro(caminho.erro());
  auto& partes = caminho->partes;
  if (partes.empty()) return false;  // the archive's own "./"
  if (!p.topo) p.topo = partes[0];
  if (partes[0] != *p.topo) return R::erro("the update archive must hold a single top folder");

  const char* ligacao = archive_entry_hardlink(e);
  auto tipo = archive_entry_filetype(e);
  if (partes.size() == 1) {
    if (ligacao || tipo != AE_IFDIR) {
      return R::erro("the update archive must hold a single top folder");
    }
    return false;  // the new folder stands for it
  }
  if (ligacao) {
    auto alvo = ler_caminho(ligacao);
    if (!alvo) return R::erro(alvo.erro());
    if (alvo->partes.size() < 2 || alvo->partes[0] != *p.topo) {
      return R::erro("the update archive holds a link that leaves its folder: " + nome);
    }
    if (!p.links.fisico({alvo->partes.begin() + 1, alvo->partes.end()})) {
      return R::erro("the update archive holds a link through another link: " + nome);
    }
    archive_entry_set_hardlink(e, (nova / juntar(alvo->partes, 1)).c_str());
  } else if (tipo == AE_IFLNK) {
    const char* alvo = archive_entry_symlink(e);
    std::vector<std::string> dentro(partes.begin() + 1, partes.end());
    if (!alvo || !link_fica_dentro(dentro, alvo)) {
      return R::erro("the update archive holds a link that leaves its folder: " + nome);
    }
    if (!p.links.simbolico(dentro, alvo)) {
      return R::erro("the update archive holds a link through another link: " + nome);
    }
  } else if (tipo != AE_IFREG && tipo != AE_IFDIR) {
    return R::erro("the update archive holds a device or other special file: " + nome);
  }
  if (tipo == AE_IFREG && !ligacao) {
    auto tam = archive_entry_size(e);
    if (tam < 0 || static_cast<std::uint64_t>(tam) > limites.bytes - p.bytes) {
      return R::erro(texto_grande_demais(limites));
    }
  }
  // Never set-id bits, never writable by others; the owner can always read and write.
  auto perm = archive_entry_perm(e) & 0755;
  archive_entry_set_perm(e, perm | (tipo == AE_IFDIR ? 0700 : 0600));
  archive_entry_set_pathname(e, (nova / juntar(partes, 1)).c_str());
  return true;
}

// Writes one checked entry and copies its data, counting the bytes against the limit.
Falha copiar_entrada(archive* a, archive* w, archive_entry* e, Percurso& p,
                     const LimitesPacote& limites) {
  if (archive_write_header(w, e) < ARCHIVE_WARN) {
    return "the update cannot be unpacked: " + texto_archive(w);
  }
  for (;;) {
    const void* bloco = nullptr;
    std::size_t tam = 0;
    la_int64_t desloc = 0;
    int rb = archive_read_data_block(a, &bloco, &tam, &desloc);
    if (rb == ARCHIVE_EOF) break;
    if (rb < ARCHIVE_WARN) return "the update archive cannot be read: " + texto_archive(a);
    if (tam > limites.bytes - p.bytes) return texto_grande_demais(limites);
    p.bytes += tam;
    if (archive_write_data_block(w, bloco, tam, desloc) < ARCHIVE_WARN) {
      return "the update cannot be unpacked: " + texto_archive(w);
    }
  }
  if (archive_write_finish_entry(w) < ARCHIVE_WARN) {
    return "the update cannot be unpacked: " + texto_archive(w);
  }
  return std::nullopt;
}

}  // namespace

Resultado<fs::path> desempacotar(std::span<const unsigned char> dados, const fs::path& pasta_app,
                                 const LimitesPacote& limites) {
  using R = Resultado<fs::path>;
  std::error_code ec;
  auto app = fs::canonical(pasta_app, ec);
  if (ec) return R::erro("the application folder cannot be found: " + pasta_app.string());
  remover_restos(app);
  auto criada = criar_pasta_ao_lado(app, ".nova");
  if (!criada) return R::erro(criada.erro());
  PastaTemporaria nova(criada.valor());

  std::unique_ptr<archive, FechaLeitura> leitura(archive_read_new());
  std::unique_ptr<archive, FechaEscrita> escrita(archive_write_disk_new());
  if (!leitura || !escrita) std::abort();
  archive* a = leitura.get();
  archive* w = escrita.get();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  archive_write_disk_set_options(w, ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                        ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                        ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_memory(a, dados.data(), dados.size()) != ARCHIVE_OK) {
    return R::erro("the update archive cannot be read: " + texto_archive(a));
  }

  Percurso percurso;
  archive_entry* e = nullptr;
  for (;;) {
    int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return R::erro("the update archive cannot be read: " + texto_archive(a));
    auto escrever = conferir_entrada(e, percurso, nova.caminho(), limites);
    if (!escrever) return R::erro(escrever.erro());
    if (!escrever.valor()) continue;
    if (auto f = copiar_entrada(a, w, e, percurso, limites)) return R::erro(*f);
  }
  if (archive_write_close(w) < ARCHIVE_WARN) {
    return R::erro("the update cannot be unpacked: " + texto_archive(w));
  }
  if (!percurso.topo) return R::erro("the update archive is empty");
  if (auto f = executaveis_presentes(nova.caminho())) return R::erro(*f);
  // The new folder gets the permission bits of the one it replaces.
  struct stat st {};
  if (::stat(app.c_str(), &st) == 0) ::chmod(nova.caminho().c_str(), st.st_mode & 07777);
  return nova.soltar();
}

}  // namespace vantora::atualizador
