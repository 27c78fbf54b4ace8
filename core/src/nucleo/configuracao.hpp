#pragma once
// The build configuration compiled into the executable.
#include <cstdint>
#include <string>
#include <vector>

#include "atualizador/versao.hpp"

namespace vantora {

inline constexpr const char* NOME_PRODUTO = "Vantora";
inline constexpr const char* TEXTO_VERSAO = "0.1.29";
extern const VersaoSemantica VERSAO;
inline constexpr const char* IDENTIFICADOR = "br.com.vantora.desktop";
inline constexpr const char* NOME_PACOTE = "vantora-desktop";
inline constexpr const char* DESCRICAO_PACOTE = "App do coletor do Vantora na barra do sistema";
inline constexpr const char* AUTORES_PACOTE = "";
// The word the command `info` answers as `plataforma`.
inline constexpr const char* PLATAFORMA = "linux";

// The pages' security policy before the script hashes are added (58 characters).
inline constexpr const char* POLITICA_BASE =
    "default-src 'self'; style-src 'self'; img-src 'self' data:";

// The one capability: which windows may use which platform operations.
struct Capacidade {
  std::vector<std::string> janelas;
  std::vector<std::string> operacoes;
};
const Capacidade& CAPACIDADE();

// The update public key: base64 of a two-line minisign public-key file (152 characters).
const char* chave_publica_atualizacao();

// Bundle settings mapped to the application folder.
extern const std::vector<std::string> ICONES_PACOTE;

}  // namespace vantora
