// The status refresh: header, state word, change key, icon, title and tooltip; the small texts.
#include <thread>

#include "ajuda.hpp"
#include "nucleo/bandeja.hpp"
#include "nucleo/comandos.hpp"
#include "nucleo/imagens.hpp"
#include "nucleo/log.hpp"
#include "nucleo/pastas_mac.hpp"
#include "nucleo/textos.hpp"

namespace vantora {
namespace {

namespace fs = std::filesystem;

class Bandeja_ : public teste::ComApp {
 protected:
  // Each test starts with a tray present and a window open; without a window the refresh sends no
  // state event, as SemJanelaAbertaOEstadoNaoEEnviado shows.
  Bandeja_() {
    fs::create_directories(home / ".local/state/vantora");
    app->shared.bandeja = Bandeja{"vantora", "", "", 0};
    teste::abrir_janela_que_ouve(*plataforma);
  }
  template <class F>
  void mudar(F f) {
    std::lock_guard t(app->shared.situacao_trava);
    f(app->shared.situacao.estado);
  }
  std::vector<std::string> linhas_do_log() {
    std::vector<std::string> r;
    std::istringstream in(teste::ler_arquivo(arquivo_log()));
    for (std::string l; std::getline(in, l);) r.push_back(l);
    return r;
  }
  // The heading is the first menu item's text; it is empty while no menu has been set yet.
  std::string cabeca() {
    std::lock_guard t(plataforma->trava);
    return plataforma->menu.empty() ? "" : plataforma->menu.front().texto;
  }
  // Counts how many times the platform was handed a menu, which is how the tests see a rebuild.
  std::size_t menus() {
    std::lock_guard t(plataforma->trava);
    return plataforma->menus_definidos;
  }
};

TEST_F(Bandeja_, CabecaPalavraTituloDicaEIcone) {
  // 71 characters, one over the limit: the expected heading is 69 x plus "…", 70 characters, as
  // encurtar(…, 70) gives.
  const std::string longo(71, 'x');
  struct Caso {
    const char* nome;
    std::function<void(Estado&)> montar;
    std::string cabeca, palavra;
    std::optional<std::string> titulo;
    std::string dica;
    bool ativo;
  } casos[] = {
      {"pausado com fim",
       [](Estado& e) {
         // The pause outranks everything else set here: the error, the connection and aprovacao 2
         // leave no trace, with no title and the idle icon.
         e.pausado = true;
         e.pausadoAte = "6:00";
         e.erro = "falhou";
         e.conectado = true;
         e.aprovacao = 2;
       },
       "Pausado até 6:00", "pausado", std::nullopt, "Vantora: pausado", false},
      {"pausado sem fim", [](Estado& e) { e.pausado = true; }, "Pausado até você retomar",
       "pausado", std::nullopt, "Vantora: pausado", false},
      {"conectado com erro",
       [&](Estado& e) {
         // The title is "3" from aprovacao, though there is one pedido only; in the next case,
         // with aprovacao left at its default, the title is "2", the number of pedidos.
         e.conectado = true;
         e.erro = longo;
         e.aprovacao = 3;
         e.pedidos = {Pedido{"p1", "s", "Bash", "", "", std::nullopt}};
       },
       std::string(69, 'x') + "…", "erro", "3", "Vantora: conectado", true},
      {"conectado com máquina",
       [](Estado& e) {
         e.conectado = true;
         // The scheme is dropped from the central ("central.exemplo"), and 1 session takes the
         // singular "sessão".
         e.central = "https://central.exemplo";
         e.maquina = "Mac da Ana";
         e.sessoes = 1;
         e.pedidos = {Pedido{"p1", "s", "", "", "", std::nullopt},
                      Pedido{"p2", "s", "", "", "", std::nullopt}};
       },
       "Conectado a central.exemplo · Mac da Ana · 1 sessão", "conectado", "2",
       "Vantora: conectado", true},
      {"conectado por http sem máquina",
       [](Estado& e) {
         e.conectado = true;
         e.central = "http://https://h";
         e.sessoes = 2;
       },
       "Conectado a https://h · esta máquina · 2 sessões", "conectado", std::nullopt,
       "Vantora: conectado", true},
      {"cabeça longa cortada",
       [](Estado& e) {
         e.conectado = true;
         // "Conectado a " is 12 characters, so 57 c plus "…" brings the heading to the
         // 70-character limit.
         e.central = "https://" + std::string(80, 'c');
       },
       "Conectado a " + std::string(57, 'c') + "…", "conectado", std::nullopt, "Vantora: conectado",
       true},
      {"desconectado com pedidos",
       [](Estado& e) {
         // Not connected: neither aprovacao 4 nor the pedido gives a title, and the icon stays
         // idle.
         e.aprovacao = 4;
         e.pedidos = {Pedido{"p1", "s", "", "", "", std::nullopt}};
       },
       "Conectando à central…", "conectando", std::nullopt, "Vantora: sem conexão", false},
  };
  for (const auto& c : casos) {
    mudar([&](Estado& e) {
      // Reset to a default state first, so no field from an earlier case leaks into this one.
      e = Estado{};
      c.montar(e);
    });
    // Called on the main thread, the refresh applies to the tray inline, so the checks below see
    // it at once.
    atualizar_bandeja(*app);
    SCOPED_TRACE(c.nome);
    EXPECT_EQ(cabeca(), c.cabeca);
    // The tray lock before the platform's, as a refresh takes them.
    std::lock_guard tb(app->shared.bandeja_trava);
    EXPECT_EQ(app->shared.bandeja->ultimo_estado, c.palavra);
    std::lock_guard t(plataforma->trava);
    EXPECT_EQ(plataforma->titulo, c.titulo);
    EXPECT_EQ(plataforma->dica, c.dica);
    auto img = c.ativo ? imagem_ativa() : imagem_ociosa();
    EXPECT_EQ(plataforma->imagem, std::vector<unsigned char>(img.begin(), img.end()));
    // The modelo flag is set whichever icon is shown.
    EXPECT_TRUE(plataforma->modelo);
  }
}

TEST_F(Bandeja_, ImagemQueFalhaAindaMarcaOModelo) {
  // Even when setting the image fails, the refresh still marks modelo.
  plataforma->falhar("bandeja_imagem", "imagem inválida");
  atualizar_bandeja(*app);
  std::lock_guard t(plataforma->trava);
  EXPECT_TRUE(plataforma->modelo);
}

TEST_F(Bandeja_, PalavraDeEstadoSoVaiAoLogQuandoMuda) {
  // Two refreshes of the same state write "conectando" only once.
  atualizar_bandeja(*app);
  atualizar_bandeja(*app);
  // The log keeps the full error, well past the 70 characters a heading would show.
  mudar([](Estado& e) { e.erro = "Primeiro erro, com " + std::string(80, 'e'); });
  atualizar_bandeja(*app);
  // The word is still "erro", so this new text writes no line.
  mudar([](Estado& e) { e.erro = "Segundo erro"; });
  atualizar_bandeja(*app);
  mudar([](Estado& e) {
    e.erro.reset();
    e.conectado = true;
  });
  atualizar_bandeja(*app);
  EXPECT_EQ(linhas_do_log(), (std::vector<std::string>{
                                 "app: conectando",
                                 "app: Primeiro erro, com " + std::string(80, 'e'),
                                 "app: conectado",
                             }));
}

// After this setup and two refreshes of the same state, the menu was set once.
TEST_F(Bandeja_, MenuSoERefeitoQuandoAChaveMuda) {
  mudar([](Estado& e) {
    e.conectado = true;
    e.pedidos = {Pedido{"p1", "s", "Bash", "ls", "T", std::nullopt}};
  });
  atualizar_bandeja(*app);
  atualizar_bandeja(*app);
  EXPECT_EQ(menus(), 1u);

  struct Caso {
    const char* nome;
    std::function<void(Estado&)> mudanca;
    bool refaz;
  } casos[] = {
      {"resumo de um pedido", [](Estado& e) { e.pedidos[0].resumo = "rm"; }, false},
      {"contagens", [](Estado& e) { e.aprovacao = 5, e.suaVez = 2; }, false},
      {"id novo de pedido",
       [](Estado& e) {
         // A new pedido id changes the key, while the earlier change to a pedido's resumo did not.
         e.pedidos.push_back({"p2", "s", "", "", "", std::nullopt});
       },
       true},
      {"modo", [](Estado& e) { e.modo = "on"; }, true},
      {"versão nova", [](Estado& e) { e.versaoNova = "0.2.0"; }, true},
      {"custo", [](Estado& e) { e.custoHoje = 1.25; }, true},
      {"custo igual depois do arredondamento", [](Estado& e) { e.custoHoje = 1.2501; }, false},
      {"título de sessão",
       [](Estado& e) {
         // Session titles are part of the key; the next case renames one and rebuilds too.
         e.pedem = {{"s1", "T", "ready"}};
       },
       true},
      {"só o título de sessão", [](Estado& e) { e.pedem[0].titulo = "T renomeada"; }, true},
      {"prédio sem máquina vs máquina vazia",
       [](Estado& e) {
         // A prédio whose maquina is absent and one whose maquina is "" give different keys, as
         // the next case shows.
         e.predios = {
             PredioEstado{"a", "", false, std::nullopt, std::nullopt, {}, std::nullopt, ""}};
       },
       true},
      {"máquina vazia", [](Estado& e) { e.predios[0].maquina = ""; }, true},
      {"segundo prédio, sem conexão e com erro",
       [](Estado& e) {
         // A second prédio, not connected and with an error of its own; changing only that error
         // rebuilds as well.
         e.predios.push_back(
             PredioEstado{"b", "", false, std::nullopt, std::nullopt, {}, "Sem rede", ""});
       },
       true},
      {"só o erro do prédio sem conexão", [](Estado& e) { e.predios[1].erro = "Token revogado"; },
       true},
      {"build da central diferente", [](Estado& e) { e.buildCentral = "b2"; }, true},
      {"build igual", [](Estado& e) { e.build = "b2"; }, true},
      {"máquina da cabeça", [](Estado& e) { e.maquina = "M"; }, true},
      // Paused, the heading hides the error, but not the item that unlocks the keychain.
      {"pausado", [](Estado& e) { e.pausado = true; }, true},
      {"cofre trancado sob a pausa", [](Estado& e) { e.erro = TEXTO_COFRE_TRANCADO; }, true},
      {"outro erro sob a pausa", [](Estado& e) { e.erro = "Sem rede"; }, true},
      {"outro erro ainda", [](Estado& e) { e.erro = "Token revogado"; }, false},
  };
  // Starts at 1 for the menu set by the setup refreshes; each case with refaz adds one.
  std::size_t esperado = 1;
  for (const auto& c : casos) {
    mudar(c.mudanca);
    atualizar_bandeja(*app);
    // A case without refaz must leave the count alone: custoHoje 1.2501 after 1.25 rounds to the
    // same cents, and under the pause a second error that is not TEXTO_COFRE_TRANCADO is hidden,
    // as the first one was.
    if (c.refaz) ++esperado;
    EXPECT_EQ(menus(), esperado) << c.nome;
  }

  // The blocked folders are part of what the menu shows.
  {
    // The blocked-folder list is shared, so it is set under its lock and cleared right after the
    // refresh, before the check, so later tests do not see it.
    auto& l = PASTAS_BLOQUEADAS();
    std::lock_guard t(l.trava);
    l.nomes = {"Documentos"};
  }
  atualizar_bandeja(*app);
  {
    auto& l = PASTAS_BLOQUEADAS();
    std::lock_guard t(l.trava);
    l.nomes.clear();
  }
  EXPECT_EQ(menus(), esperado + 1);
}

TEST_F(Bandeja_, MenuQueFalhaFicaOAntigoETentaDeNovo) {
  // The first refresh sets the "Conectando" menu, which must survive the failures below.
  atualizar_bandeja(*app);
  plataforma->falhar("bandeja_menu", "sem menu");
  mudar([](Estado& e) { e.conectado = true; });
  // Both failing refreshes try again instead of giving up, and each writes a log line, hence the
  // count of 2.
  atualizar_bandeja(*app);
  atualizar_bandeja(*app);
  EXPECT_EQ(cabeca(), "Conectando à central…");
  plataforma->nao_falhar("bandeja_menu");
  atualizar_bandeja(*app);
  // With an empty central the heading has two spaces after "a", "esta máquina" and "0 sessões".
  EXPECT_EQ(cabeca(), "Conectado a  · esta máquina · 0 sessões");
  auto l = linhas_do_log();
  EXPECT_EQ(std::count(l.begin(), l.end(), "app: não consegui montar o menu: sem menu"), 2);
}

TEST_F(Bandeja_, AntesDaBandejaSoOEvento) {
  {
    std::lock_guard t(app->shared.bandeja_trava);
    // With no tray, a refresh only emits the serialized state and makes no tray call.
    app->shared.bandeja.reset();
  }
  atualizar_bandeja(*app);
  std::lock_guard t(plataforma->trava);
  ASSERT_EQ(plataforma->eventos.size(), 1u);
  EXPECT_EQ(plataforma->eventos[0].first, "estado");
  EXPECT_EQ(plataforma->eventos[0].second, serializar_estado(Estado{}));
  EXPECT_TRUE(plataforma->chamadas.empty());
}

TEST_F(Bandeja_, DeOutraThreadNaoEsperaEUmaCopiaVelhaNaoTrocaUmaNova) {
  mudar([](Estado& e) { e.erro = "velho"; });
  // From another thread the event goes out at once, and the tray work is only posted.
  std::thread([&] { atualizar_bandeja(*app); }).join();
  {
    // The event went out at once; the tray waits for the main thread.
    std::lock_guard t(plataforma->trava);
    EXPECT_EQ(plataforma->eventos.size(), 1u);
    EXPECT_EQ(plataforma->menus_definidos, 0u);
  }
  mudar([](Estado& e) { e.erro = "novo"; });
  atualizar_bandeja(*app);  // on the main thread: inline
  EXPECT_EQ(cabeca(), "novo");
  // Draining runs the posted refresh with the "velho" copy, which must not replace the newer
  // heading.
  plataforma->drenar();
  EXPECT_EQ(cabeca(), "novo");
  // "velho" never reached the tray, so it never reached the log.
  EXPECT_EQ(linhas_do_log(), std::vector<std::string>{"app: novo"});
}

// A flood of refreshes from another thread while the main thread is busy leaves one refresh
// waiting for it, not one per line, and that one shows the newest copy.
TEST_F(Bandeja_, EnxurradaDeOutraThreadDeixaUmSoRefrescoPendenteComACopiaMaisNova) {
  std::thread([&] {
    // Each of the 1000 refreshes follows its own change; they share one pending slot, so the drain
    // runs only one.
    for (int i = 1; i <= 1000; ++i) {
      mudar([i](Estado& e) { e.erro = "erro " + std::to_string(i); });
      atualizar_bandeja(*app);
    }
  }).join();
  EXPECT_EQ(plataforma->drenar(), 1u);
  EXPECT_EQ(cabeca(), "erro 1000");
  // The slot is free again: the next refresh from another thread is posted anew.
  mudar([](Estado& e) { e.erro = "depois"; });
  std::thread([&] { atualizar_bandeja(*app); }).join();
  EXPECT_EQ(plataforma->drenar(), 1u);
  EXPECT_EQ(cabeca(), "depois");
}

TEST_F(Bandeja_, RefrescoQueNaoMudaNadaNaoChamaABandeja) {
  mudar([](Estado& e) {
    e.conectado = true;
    e.aprovacao = 2;
  });
  atualizar_bandeja(*app);
  {
    std::lock_guard t(plataforma->trava);
    // Clears the record of platform calls so the next check sees only what the second refresh
    // does.
    plataforma->chamadas.clear();
  }
  // The same state again makes no tray call at all.
  atualizar_bandeja(*app);
  {
    std::lock_guard t(plataforma->trava);
    EXPECT_TRUE(plataforma->chamadas.empty()) << plataforma->chamadas.front();
  }
  // A change of the count alone sets the title alone.
  mudar([](Estado& e) { e.aprovacao = 3; });
  atualizar_bandeja(*app);
  std::lock_guard t(plataforma->trava);
  ASSERT_EQ(plataforma->chamadas.size(), 1u);
  EXPECT_EQ(plataforma->titulo, "3");
}

TEST_F(Bandeja_, SemJanelaAbertaOEstadoNaoEEnviado) {
  {
    std::lock_guard t(plataforma->trava);
    // With no windows, refreshes from both threads still update the tray but emit nothing.
    plataforma->janelas.clear();
  }
  mudar([](Estado& e) { e.conectado = true; });
  atualizar_bandeja(*app);
  std::thread([&] { atualizar_bandeja(*app); }).join();
  plataforma->drenar();
  EXPECT_EQ(cabeca(), "Conectado a  · esta máquina · 0 sessões");
  {
    std::lock_guard t(plataforma->trava);
    EXPECT_TRUE(plataforma->eventos.empty());
    // Once a window is open, the unchanged state goes out, because no window has received it yet.
    plataforma->janelas["entrar"] = plataforma::ConfigJanela{"entrar", "index.html"};
  }
  atualizar_bandeja(*app);
  std::lock_guard t(plataforma->trava);
  ASSERT_EQ(plataforma->eventos.size(), 1u);
  EXPECT_EQ(plataforma->eventos[0].first, "estado");
}

// An unchanged snapshot is not sent again: the page would take it as news.
TEST_F(Bandeja_, EstadoIgualNaoVaiDeNovoAsJanelas) {
  mudar([](Estado& e) { e.erro = "Entre para conectar esta máquina."; });
  atualizar_bandeja(*app);
  atualizar_bandeja(*app);
  std::thread([&] { atualizar_bandeja(*app); }).join();
  mudar([](Estado& e) { e.conectado = true; });
  atualizar_bandeja(*app);
  std::lock_guard t(plataforma->trava);
  ASSERT_EQ(plataforma->eventos.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(plataforma->eventos[1].second)["conectado"], true);
}

TEST_F(Bandeja_, RefrescosDeDuasThreadsChegamAsJanelasNaOrdemDasCopias) {
  // Each refresh follows a change of its own; the count only grows, so a later copy never
  // shows fewer sessions than an earlier one. The pages must see it never go back.
  constexpr int POR_THREAD = 3000;
  // Both threads bump sessoes under the lock and refresh, so copies taken later never hold fewer
  // sessions.
  auto refrescar = [&] {
    for (int i = 0; i < POR_THREAD; ++i) {
      mudar([](Estado& e) { ++e.sessoes; });
      atualizar_bandeja(*app);
    }
  };
  std::thread a(refrescar), b(refrescar);
  a.join();
  b.join();
  plataforma->drenar();
  std::vector<std::uint64_t> vistos;
  {
    std::lock_guard t(plataforma->trava);
    for (const auto& [nome, texto] : plataforma->eventos) {
      ASSERT_EQ(nome, "estado");
      // Collects the session counts in the order the windows got them.
      vistos.push_back(nlohmann::json::parse(texto)["sessoes"].get<std::uint64_t>());
    }
  }
  ASSERT_FALSE(vistos.empty());
  // Finds the first count lower than the one before it; the end means they never went back.
  auto volta = std::is_sorted_until(vistos.begin(), vistos.end());
  EXPECT_EQ(volta, vistos.end()) << "um estado de " << *(volta - 1) << " sessões chegou antes de "
                                 << (volta == vistos.end() ? 0 : *volta);
  // The newest copy is never the one dropped.
  EXPECT_EQ(vistos.back(), 2u * POR_THREAD);
  // The state was never marked connected, so the heading stays "Conectando à central…".
  EXPECT_EQ(cabeca(), "Conectando à central…");
}

// A collector thread that waits for room in the windows channel, inside `emitir`, holds up no
// one on the main thread: neither a refresh, which still shows its copy in the tray at once,
// nor `info`. What they send leaves after the stuck event, in the order of the copies.
TEST_F(Bandeja_, RefrescoNaPrincipalNaoEsperaUmaThreadPresaNoEmitir) {
  // From now on emitir blocks until soltar_emitir, so the collector thread sticks inside it.
  plataforma->prender_emitir();
  mudar([](Estado& e) { e.erro = "velho"; });
  std::thread coletor([&] { atualizar_bandeja(*app); });
  // Waits up to 10 s for the collector to be stuck inside emitir before the main thread acts.
  auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (plataforma->esperando_emitir() == 0 && std::chrono::steady_clock::now() < prazo) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(plataforma->esperando_emitir(), 1u);
  // Before the mend the main thread would wait here for good: a watchdog frees the channel
  // after a while, and says so.
  std::atomic<bool> feito{false}, solto_pelo_vigia{false};
  // Releases emitir after 5 s if the main thread has not finished, and notes that it had to.
  std::thread vigia([&] {
    auto fim = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!feito && std::chrono::steady_clock::now() < fim) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!feito) {
      solto_pelo_vigia = true;
      plataforma->soltar_emitir();
    }
  });
  mudar([](Estado& e) { e.erro = "novo"; });
  atualizar_bandeja(*app);
  bool respondeu = false;
  // info answers through the callback, which records its reply as an event so its place in the
  // order can be checked.
  ASSERT_TRUE(tratar_comando(*app, "info", nlohmann::json::object(), "configurar",
                             [&](plataforma::Resposta r) {
                               std::lock_guard t(plataforma->trava);
                               plataforma->eventos.emplace_back("info", escrever_json(r.valor));
                               respondeu = true;
                             }));
  feito = true;
  vigia.join();
  EXPECT_FALSE(solto_pelo_vigia) << "a thread principal esperou a outra sair do emitir";
  EXPECT_EQ(cabeca(), "novo");

  // Only now is the collector let out; what the main thread sent leaves after its event.
  plataforma->soltar_emitir();
  coletor.join();
  ASSERT_TRUE(plataforma->esperar_ate([&] {
    std::lock_guard t(plataforma->trava);
    return respondeu;
  }));
  std::lock_guard t(plataforma->trava);
  std::vector<std::string> recebidos;
  for (const auto& [nome, texto] : plataforma->eventos) {
    auto j = nlohmann::json::parse(texto);
    // info carries the state under "estado", so its error is read one level deeper.
    recebidos.push_back(nome + " " + (nome == "info" ? j["estado"] : j)["erro"].get<std::string>());
  }
  EXPECT_EQ(recebidos, (std::vector<std::string>{"estado velho", "estado novo", "info novo"}));
}

TEST(TextosDaBandeja, EncurtarContarJuntarDolaresModo) {
  // encurtar counts characters, not bytes: "ação" is 4 and stays whole, "ações" is 5 and becomes 3
  // plus "…".
  EXPECT_EQ(encurtar("ação", 4), "ação");
  EXPECT_EQ(encurtar("ações", 4), "açõ…");
  EXPECT_EQ(encurtar(std::string(71, 'a'), 70), std::string(69, 'a') + "…");
  EXPECT_EQ(encurtar(std::string(70, 'a'), 70), std::string(70, 'a'));
  // Spaces are kept, not trimmed.
  EXPECT_EQ(encurtar("  espaços  ", 20), "  espaços  ");

  // Only 1 takes the singular; 0 is plural.
  EXPECT_EQ(contar(1, "espera você", "esperam você"), "1 espera você");
  EXPECT_EQ(contar(2, "espera você", "esperam você"), "2 esperam você");
  EXPECT_EQ(contar(0, "sessão", "sessões"), "0 sessões");

  // "e" goes before the last name, commas between the others.
  EXPECT_EQ(juntar_nomes({"Mesa"}), "Mesa");
  EXPECT_EQ(juntar_nomes({"Documentos", "Mesa"}), "Documentos e Mesa");
  EXPECT_EQ(juntar_nomes({"Documentos", "Mesa", "Downloads"}), "Documentos, Mesa e Downloads");

  // Comma decimals, rounded to two places, no thousands separator, and the minus sign after "US$
  // ".
  EXPECT_EQ(formatar_dolares(0), "US$ 0,00");
  EXPECT_EQ(formatar_dolares(12.5), "US$ 12,50");
  EXPECT_EQ(formatar_dolares(234.567), "US$ 234,57");
  EXPECT_EQ(formatar_dolares(-1.5), "US$ -1,50");
  EXPECT_EQ(formatar_dolares(1234567.891), "US$ 1234567,89");

  // Only the exact "off" and "on" have names of their own; anything else, "" and "ON" included, is
  // "Automático".
  EXPECT_EQ(nome_do_modo("off"), "Só no computador");
  EXPECT_EQ(nome_do_modo("on"), "Sempre pelo Vantora");
  EXPECT_EQ(nome_do_modo("auto"), "Automático");
  EXPECT_EQ(nome_do_modo(""), "Automático");
  EXPECT_EQ(nome_do_modo("ON"), "Automático");
  EXPECT_EQ(nada_pedindo(), "Nada pedindo você");
}

TEST(TextosDaBandeja, AgoraAntesDe1970EZero) {
  plataforma::PlataformaTeste p;
  App app(p);
  // A wall clock before 1970 is clamped to 0; other values pass through unchanged.
  p.parede_ms = -5;
  EXPECT_EQ(agora_ms(app), 0u);
  p.parede_ms = 1'700'000'000'123;
  EXPECT_EQ(agora_ms(app), 1'700'000'000'123u);
}

}  // namespace
}  // namespace vantora
