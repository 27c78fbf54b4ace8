#include "nucleo/adocao.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>

#include "comum/descritor.hpp"
#include "comum/processo.hpp"
#include "nucleo/ajustes.hpp"
#include "nucleo/app.hpp"
#include "nucleo/cofre.hpp"
#include "nucleo/coletor.hpp"
#include "nucleo/log.hpp"
#include "nucleo/supervisor.hpp"

namespace vantora {

namespace {

// A program found through our own PATH, as a shell would find it.
Resultado<std::filesystem::path> achar_no_path(const std::string& nome) {
  using R = Resultado<std::filesystem::path>;
  const char* path = std::getenv("PATH");
  std::string_view resto = path ? path : "/bin:/usr/bin";
  int erro = ENOENT;
  for (;;) {
    auto fim = resto.find(':');
    std::string_view pasta = resto.substr(0, fim);
    std::filesystem::path candidato =
        std::filesystem::path(pasta.empty() ? "." : std::string(pasta)) / nome;
    struct stat st;
    if (::stat(candidato.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::access(candidato.c_str(), X_OK) == 0) return candidato;
      erro = EACCES;
    }
    if (fim == std::string_view::npos) break;
    resto.remove_prefix(fim + 1);
  }
  return R::erro(texto_erro_sistema(erro));
}

// A regular file of this user that is small enough to be a token file.
std::optional<std::string> motivo_para_nao_tocar(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return "o caminho não é um arquivo comum";
  if (st.st_uid != ::geteuid()) return "o arquivo não é deste usuário";
  if (st.st_size < 0 || static_cast<std::size_t>(st.st_size) > TAMANHO_MAXIMO_ARQUIVO_TOKEN)
    return "o arquivo é grande demais para ser um token";
  return std::nullopt;
}

// Deletes the agent's token file, but never a link, a device or a file that is not ours.
void apagar_arquivo_token(const std::string& caminho) {
  struct stat st;
  if (::lstat(caminho.c_str(), &st) != 0 || motivo_para_nao_tocar(st)) return;
  (void)::unlink(caminho.c_str());
}

}  // namespace

Resultado<std::string> ler_arquivo_token_do_comando(const std::string& caminho) {
  using R = Resultado<std::string>;
  // Not following a link and not blocking on a pipe or a device put in the file's place.
  Descritor fd(::open(caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd.aberto()) {
    int erro = errno;
    struct stat st;
    if (erro == ELOOP && ::lstat(caminho.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      return R::erro("o caminho é um link, não um arquivo comum");
    return R::erro(texto_erro_sistema(erro));
  }
  struct stat st;
  if (::fstat(fd.fd(), &st) != 0) return R::erro(texto_erro_sistema(errno));
  if (auto motivo = motivo_para_nao_tocar(st)) return R::erro(*motivo);
  auto lido = ler_tudo(fd.fd(), TAMANHO_MAXIMO_ARQUIVO_TOKEN);
  if (!lido) return R::erro(lido.erro());
  std::string texto = std::move(lido).valor();
  // The file may have grown since fstat.
  if (texto.size() > TAMANHO_MAXIMO_ARQUIVO_TOKEN)
    return R::erro("o arquivo é grande demais para ser um token");
  if (!utf8_valido(texto)) return R::erro("o conteúdo não é texto UTF-8 válido");
  return texto;
}

Falha desativar_agente_do_comando(const AgenteDoComando& agente) {
  auto id = achar_no_path("id");
  if (!id) return id.erro();
  auto rodado = rodar_ate_o_fim({id.valor(), {"-u"}, std::nullopt, {}});
  if (!rodado) return rodado.erro();
  const std::string uid = aparar_brancos(utf8_com_substituicao(rodado->saida));

  // An agent that is not loaded, or a system without launchctl, is fine.
  if (!agente.label.empty()) {
    if (auto launchctl = achar_no_path("launchctl")) {
      (void)rodar_ate_o_fim(
          {launchctl.valor(), {"bootout", "gui/" + uid + "/" + agente.label}, std::nullopt, {}});
    }
  }

  const auto arquivo = arquivo_agente_do_comando();
  std::string nome = arquivo.filename().string();
  if (nome.empty() || !utf8_valido(nome)) nome = "coletor";
  const auto desativado = arquivo.parent_path() / (nome + ".desativado");
  if (std::rename(arquivo.c_str(), desativado.c_str()) != 0)
    return "Não consegui desativar " + arquivo.string() + ": " + texto_erro_sistema(errno);

  if (agente.arquivo_token) apagar_arquivo_token(*agente.arquivo_token);
  return std::nullopt;
}

namespace {

// `erro`, and that the file change could not be taken back when so.
std::string com_o_desfazer(std::string erro, Troca& troca) {
  if (auto e = troca.desfazer()) {
    registrar("app: " + *e);
    if (!erro.ends_with('.')) erro += '.';
    erro += " " + *e;
  }
  return erro;
}

// A connection's store: the token in the default entry, app.json as `config` makes it from what
// the file held, the command-line agent retired (the one given, or the one set up by then), in
// that order, since a retired agent's token file is gone for good; each step that fails takes the
// ones before it back.
Falha guardar_conexao(App& app, const std::string& token,
                      const std::function<ConfigApp(const std::optional<ConfigApp>&)>& config,
                      std::optional<AgenteDoComando> agente) {
  std::lock_guard conexao(app.conexao_trava);
  auto antes = lembrar_entrada(app, conta_cofre());
  if (!antes) return antes.erro();
  if (auto e = guardar_token(app, token)) return desfazer_no_cofre(app, antes.valor(), *e);
  Resultado<Troca> troca = Troca();
  {
    // app.json is read, changed and written as one step.
    std::lock_guard trava(TRAVA_AJUSTES());
    auto lido = ler_config_app_com_visto();
    troca = trocar_config_app(config(lido.valor), lido.visto);
  }
  if (!troca)
    return desfazer_no_cofre(app, antes.valor(), erro_ao_gravar(arquivo_app(), troca.erro()));
  if (!agente) agente = ler_agente_do_comando();
  if (agente) {
    if (auto e = desativar_agente_do_comando(*agente))
      return desfazer_no_cofre(app, antes.valor(), com_o_desfazer(*e, troca.valor()));
  }
  troca->manter();
  religar_coletor(app);
  return std::nullopt;
}

}  // namespace

Falha salvar_conexao(App& app, const std::string& central, const std::string& token) {
  return guardar_conexao(
      app, token,
      [&](const std::optional<ConfigApp>& antigo) {
        return ConfigApp{central, antigo ? antigo->hookPort : PORTA_HOOK_PADRAO,
                         antigo ? antigo->configurado : false};
      },
      std::nullopt);
}

Falha adotar_conexao_do_comando(App& app, const AgenteDoComando& agente, const std::string& central,
                                const std::string& porta, const std::string& token) {
  return guardar_conexao(
      app, token,
      [&](const std::optional<ConfigApp>&) {
        return ConfigApp{central, porta, false};
      },
      agente);
}

Falha ligar_outro_predio(App& app, const std::string& central, const Adicionar& adicionar,
                         const std::string& id, const std::string& token) {
  std::lock_guard conexao(app.conexao_trava);
  auto incluido = incluir_predio(app, adicionar, id, central);
  if (!incluido) return incluido.erro();
  const std::string conta = conta_cofre_predio(id);
  auto antes = lembrar_entrada(app, conta);
  if (!antes) return antes.erro();
  if (auto e = app.plataforma.cofre_gravar(SERVICO_COFRE, conta, token)) {
    return desfazer_no_cofre(app, antes.valor(),
                             "Não consegui guardar o token no cofre de senhas do sistema: " + *e);
  }
  auto troca = trocar_ligacoes(incluido->ligacoes, incluido->ligacoes_visto);
  if (!troca)
    return desfazer_no_cofre(app, antes.valor(), erro_ao_gravar(arquivo_ligacoes(), troca.erro()));
  troca->manter();
  if (auto pastas = tirar_ajuste(arquivo_pastas(), incluido->pastas_visto)) {
    pastas->manter();
  } else {
    registrar("app: " + pastas.erro());
  }
  registrar("app: mais um prédio neste computador");
  religar_coletor(app);
  return std::nullopt;
}

}  // namespace vantora
