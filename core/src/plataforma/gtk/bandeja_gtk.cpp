// The status item: an AppIndicator whose menu is realised from the core's menu model.
//
// AppIndicator takes its image by icon name from a theme folder, so each image is written once
// as a PNG file named by a hash of its bytes into a private folder of this process: a new image
// gets a new name, which is what makes the desktop's tray load it again. The folder is in the
// runtime folder, which cleaners empty: an image whose file is gone is written again before the
// item names it.
//
// The item is made once the session bus connection is there: AppIndicator watches the tray's
// registry and fetches the bus each on its own, and when the registry's answer comes first it
// builds its proxy on a connection it does not have yet (a critical warning, and an item that
// never registers).
//
// A template image (only its alpha counts; the system picks the colour) gets a name ending in
// "-symbolic", the mark of the icons that trays recolour for their panel; a tray that draws the
// image as it is shows the image's own neutral grey, drawn to read on light and dark panels.
#include <fcntl.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "comum/descritor.hpp"
#include "comum/invariante.hpp"
#include "comum/mais_novo.hpp"
#include "plataforma/canal/agendar_glib.hpp"
#include "plataforma/gtk/gtk_interna.hpp"
#include "plataforma/gtk/instancia_gtk.hpp"
#include "plataforma/ponteiros_glib.hpp"

namespace vantora::plataforma {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOME_ACESSIVEL = "Vantora";

// The frame of the status item: the panel hears of it at most this often.
constexpr int QUADRO_MS = 16;

// A realised menu: ours to destroy (a GtkMenu lives in a popup window of its own, so dropping
// the last reference is not enough).
struct DestroiMenu {
  void operator()(GtkWidget* m) const {
    if (!m) return;
    gtk_widget_destroy(m);
    g_object_unref(m);
  }
};
using MenuG = std::unique_ptr<GtkWidget, DestroiMenu>;

struct Clique {
  PlataformaGtk* plataforma;
  std::string id;
};

void ao_ativar(GtkMenuItem*, gpointer dados) {
  auto* c = static_cast<Clique*>(dados);
  auto& m = c->plataforma->manipuladores();
  if (m.clique_menu) m.clique_menu(c->id);
}

void apagar_clique(gpointer dados, GClosure*) {
  std::unique_ptr<Clique> dono(static_cast<Clique*>(dados));
}

// The widgets of a realised menu, in the model's order, so that a later menu of the same
// shape is shown by changing them in place.
struct Realizado {
  GtkWidget* widget;
  std::vector<Realizado> itens;  // a submenu's items
};

GtkWidget* realizar(PlataformaGtk& p, const Menu& menu, std::vector<Realizado>& realizados);

// Appends the model's items to `raiz`, a menu.
void preencher(PlataformaGtk& p, GtkWidget* raiz, const Menu& menu,
               std::vector<Realizado>& realizados) {
  for (const auto& item : menu) {
    auto& r = realizados.emplace_back(Realizado{nullptr, {}});
    GtkWidget* w = nullptr;
    switch (item.tipo) {
      case TipoItem::separador:
        w = gtk_separator_menu_item_new();
        break;
      case TipoItem::submenu:
        w = gtk_menu_item_new_with_label(item.texto.c_str());
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), realizar(p, item.itens, r.itens));
        break;
      case TipoItem::marcavel:
        w = gtk_check_menu_item_new_with_label(item.texto.c_str());
        // Set before the handler is connected: GTK raises "activate" when the state changes,
        // and the state we set is not a click.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.marcado);
        break;
      case TipoItem::item:
        w = gtk_menu_item_new_with_label(item.texto.c_str());
        break;
    }
    if (item.tipo == TipoItem::item || item.tipo == TipoItem::marcavel) {
      auto c = std::make_unique<Clique>(Clique{&p, item.id});
      g_signal_connect_data(w, "activate", G_CALLBACK(ao_ativar), c.release(), apagar_clique,
                            GConnectFlags(0));
    }
    if (item.tipo != TipoItem::separador) gtk_widget_set_sensitive(w, item.habilitado);
    gtk_menu_shell_append(GTK_MENU_SHELL(raiz), w);
    r.widget = w;
  }
  gtk_widget_show_all(raiz);
}

GtkWidget* realizar(PlataformaGtk& p, const Menu& menu, std::vector<Realizado>& realizados) {
  GtkWidget* raiz = gtk_menu_new();
  preencher(p, raiz, menu, realizados);
  return raiz;
}

// Takes every item out of a realised menu (each one destroyed, its submenu with it).
void esvaziar(GtkWidget* raiz) {
  GList* itens = gtk_container_get_children(GTK_CONTAINER(raiz));
  for (GList* l = itens; l; l = l->next) gtk_widget_destroy(GTK_WIDGET(l->data));
  g_list_free(itens);
}

// Same items, kinds, ids and submenus: only texts and states differ. A changed text with "_"
// is the exception: the tray's export escapes the underscores of a label only when it builds
// the item, so a label changed later would show them as mnemonics.
bool cabe_no_lugar(const Menu& a, const Menu& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
    return x.tipo == y.tipo && x.id == y.id &&
           (x.texto == y.texto || y.texto.find('_') == std::string::npos) &&
           cabe_no_lugar(x.itens, y.itens);
  });
}

// Changes only what differs from what is shown, so the tray hears of the changed properties
// alone.
void atualizar_no_lugar(const Menu& antes, const Menu& depois,
                        const std::vector<Realizado>& realizados) {
  for (std::size_t i = 0; i < depois.size(); ++i) {
    const auto &a = antes[i], &d = depois[i];
    GtkWidget* w = realizados[i].widget;
    if (d.tipo == TipoItem::separador) continue;
    if (a.texto != d.texto) gtk_menu_item_set_label(GTK_MENU_ITEM(w), d.texto.c_str());
    if (a.habilitado != d.habilitado) gtk_widget_set_sensitive(w, d.habilitado);
    // A tick is compared with the widget, not the old model: GTK flips it on the click
    // itself, and an action that then fails leaves the model as it was.
    if (d.tipo == TipoItem::marcavel &&
        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != d.marcado) {
      // GTK raises "activate" when the state changes, and the state we set is not a click.
      g_signal_handlers_block_matched(w, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                      reinterpret_cast<gpointer>(ao_ativar), nullptr);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), d.marcado);
      g_signal_handlers_unblock_matched(w, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                        reinterpret_cast<gpointer>(ao_ativar), nullptr);
    }
    if (d.tipo == TipoItem::submenu) atualizar_no_lugar(a.itens, d.itens, realizados[i].itens);
  }
}

Falha decodificar(std::span<const unsigned char> png) {
  if (png.empty()) return std::string("não consegui ler a imagem: ela está vazia");
  RefG<GdkPixbufLoader> leitor(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!leitor) return std::string("sem leitor de PNG");
  GError* erro = nullptr;
  bool ok = gdk_pixbuf_loader_write(leitor.get(), png.data(), png.size(), &erro);
  // A loader is always closed, also after a failed write (its error is the one reported).
  GError* erro_fecho = nullptr;
  ok = gdk_pixbuf_loader_close(leitor.get(), ok ? &erro : &erro_fecho) && ok;
  if (erro_fecho) g_error_free(erro_fecho);
  if (!ok) {
    std::string texto = erro ? erro->message : "imagem inválida";
    if (erro) g_error_free(erro);
    return "não consegui ler a imagem: " + texto;
  }
  return std::nullopt;
}

std::string nome_da_imagem(std::span<const unsigned char> png) {
  if (sodium_init() < 0) invariante_quebrada("libsodium");
  unsigned char h[crypto_generichash_BYTES_MIN];
  crypto_generichash(h, sizeof h, png.data(), png.size(), nullptr, 0);
  static const char* hex = "0123456789abcdef";
  std::string nome = "vantora-";
  for (std::size_t i = 0; i < 6; ++i) {
    nome += hex[h[i] >> 4];
    nome += hex[h[i] & 15];
  }
  return nome;
}

}  // namespace

// What the item is to show. A field left empty asks for no change; a later field takes the
// place of a waiting one.
struct ItemDesejado {
  std::optional<std::string> icone{};   // the name of a stored image
  std::optional<std::string> titulo{};  // the title beside the image ("" clears it)
  std::optional<std::string> dica{};    // the tooltip
  std::optional<Menu> menu{};
};

void juntar_desejado(ItemDesejado& esperando, ItemDesejado&& novo) {
  if (novo.icone) esperando.icone = std::move(novo.icone);
  if (novo.titulo) esperando.titulo = std::move(novo.titulo);
  if (novo.dica) esperando.dica = std::move(novo.dica);
  if (novo.menu) esperando.menu = std::move(novo.menu);
}

struct ParteBandeja {
  RefG<AppIndicator> app_indicator;
  MenuG menu;
  Menu modelo_menu;  // what `menu` shows
  std::vector<Realizado> realizados;
  // What the panel shows now (none: not set yet).
  std::string icone;
  std::optional<std::string> titulo, dica;
  // The item asked for by `criar_bandeja`, made once the session bus is known: its id, and what
  // was asked of it until then.
  std::string id;
  bool pedida = false;
  std::optional<ItemDesejado> antes_do_item;
  fs::path pasta;  // the images, removed at the end of the process
  // The names of the images stored in `pasta`, and the bytes of those found to decode, by the
  // hash of their bytes: each image is decoded once and written once, however often the item
  // flips between them, and again only when its file went away.
  std::set<std::string> guardadas;
  std::map<std::string, std::vector<unsigned char>, std::less<>> decodificadas;
  bool falha_contada = false;  // a write that failed at presentation, told once
  bool modelo = false;
  std::vector<unsigned char> imagem;  // the last image asked for, for a change of the template flag
  ContasBandeja contas;
  std::optional<std::chrono::steady_clock::time_point> ultima_apresentacao;
  PlataformaGtk* plataforma = nullptr;
  // The changes of one refresh come as one call per field on the same turn of the main loop:
  // they gather here and reach the pacing together when the turn ends, so the item is never
  // shown with a new menu and the old tooltip.
  std::optional<ItemDesejado> desta_volta;
  guint fonte_da_volta = 0;

  void pedir(ItemDesejado d) {
    if (!app_indicator) {
      if (antes_do_item) {
        juntar_desejado(*antes_do_item, std::move(d));
      } else {
        antes_do_item = std::move(d);
      }
      return;
    }
    if (desta_volta) {
      juntar_desejado(*desta_volta, std::move(d));
      return;
    }
    desta_volta = std::move(d);
    fonte_da_volta = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE,
        +[](gpointer dados) -> gboolean {
          auto* b = static_cast<ParteBandeja*>(dados);
          b->fonte_da_volta = 0;
          if (auto d = std::exchange(b->desta_volta, std::nullopt)) b->compasso.por(std::move(*d));
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }

  // The session bus the item is exported on, once known (the AppIndicator asks for it too).
  RefG<GDBusConnection> barramento;
  // For the bus's callbacks, which may come after the item is gone: null from then on.
  std::shared_ptr<ParteBandeja*> eu = std::make_shared<ParteBandeja*>(this);

  // Each change of the item (its icon, title, tooltip or menu) makes the desktop's tray read it
  // again over the bus. The item is state: the per-field changes go into the wanted item, and
  // the panel gets the newest one at most once a frame, the first change at once and those
  // that come within the frame together when it ends; and never while what the last one sent
  // has not left for the bus (see `esperar_saida`). Declared last, so that it goes first.
  Compasso<ItemDesejado> compasso{
      {std::chrono::milliseconds(QUADRO_MS), Compasso<ItemDesejado>::SEM_LIMITE},
      agendar_glib(),
      [this](ItemDesejado d) {
        apresentar(std::move(d));
        esperar_saida();
      },
      juntar_desejado};
  ~ParteBandeja() {
    *eu = nullptr;
    if (fonte_da_volta) g_source_remove(fonte_da_volta);
    if (pasta.empty()) return;
    std::error_code ec;
    fs::remove_all(pasta, ec);
  }

  using Eu = std::shared_ptr<ParteBandeja*>;

  // Learns the session bus without waiting for it, then makes the item; without a bus, the
  // item is made all the same (AppIndicator falls back to the legacy tray).
  void pedir_barramento() {
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        +[](GObject*, GAsyncResult* r, gpointer d) {
          std::unique_ptr<Eu> eu(static_cast<Eu*>(d));
          RefG<GDBusConnection> c(g_bus_get_finish(r, nullptr));
          ParteBandeja* b = **eu;
          if (!b) return;
          b->barramento = std::move(c);
          b->criar_item();
        },
        std::make_unique<Eu>(eu).release());
  }

  // The item, with the newest of what was asked before it existed.
  void criar_item() {
    ItemDesejado d = std::move(*std::exchange(antes_do_item, std::nullopt));
    repor(*d.icone);
    app_indicator.reset(app_indicator_new_with_path(
        id.c_str(), d.icone->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS, pasta.c_str()));
    if (!app_indicator) {
      std::fprintf(stderr, "vantora: não consegui criar o ícone da barra\n");
      return;
    }
    ++contas.itens;
    icone = *std::exchange(d.icone, std::nullopt);
    trocar_menu(*std::exchange(d.menu, std::nullopt));
    app_indicator_set_status(app_indicator.get(), APP_INDICATOR_STATUS_ACTIVE);
    if (d.titulo || d.dica) pedir(std::move(d));
  }

  // A presentation is done once what it sent has left for the bus. The D-Bus connection keeps
  // whatever the bus does not take, without bound: with the bus stopped, a change a frame would
  // pile up every frame's signals here. So the next change waits for the last one's to leave,
  // the newest kept meanwhile, and goes when the bus takes messages again. The menu's export
  // sends its signals from idle callbacks, added while the item changed: the flush is asked
  // for after them.
  void esperar_saida() {
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        +[](gpointer d) -> gboolean {
          ParteBandeja* b = **static_cast<Eu*>(d);
          if (!b) return G_SOURCE_REMOVE;
          if (!b->barramento) {
            b->compasso.pronto();
            return G_SOURCE_REMOVE;
          }
          g_dbus_connection_flush(
              b->barramento.get(), nullptr,
              +[](GObject* o, GAsyncResult* r, gpointer d) {
                std::unique_ptr<Eu> eu(static_cast<Eu*>(d));
                // A connection that closed meanwhile takes nothing more: done all the same.
                (void)g_dbus_connection_flush_finish(G_DBUS_CONNECTION(o), r, nullptr);
                if (ParteBandeja* b = **eu) b->compasso.pronto();
              },
              std::make_unique<Eu>(b->eu).release());
          return G_SOURCE_REMOVE;
        },
        std::make_unique<Eu>(eu).release(),
        +[](gpointer d) { std::unique_ptr<Eu> fim(static_cast<Eu*>(d)); });
  }

  // Stores the image under the name that the template flag calls for, when it is new or its
  // file went away, and answers that name.
  Resultado<std::string> guardar(std::span<const unsigned char> png) {
    std::string base = nome_da_imagem(png);
    std::string nome = base + (modelo ? "-symbolic" : "");
    if (!decodificadas.contains(base)) {
      ++contas.decodificacoes;
      if (auto e = decodificar(png)) return Resultado<std::string>::erro(*e);
      decodificadas.emplace(base, std::vector<unsigned char>(png.begin(), png.end()));
    }
    if (guardadas.contains(nome) && existe(nome)) return nome;
    if (auto e = escrever(nome, png)) return Resultado<std::string>::erro(*e);
    return nome;
  }

  // Whether the image's file is there now (a cleaner may have removed it, or its folder).
  bool existe(const std::string& nome) const {
    struct stat st {};
    return !pasta.empty() && ::lstat((pasta / (nome + ".png")).c_str(), &st) == 0;
  }

  // Writes a stored image again when its file went away (a cleaner emptied the runtime folder),
  // before the item names it. A failure here leaves the item as it is, told once.
  void repor(const std::string& nome) {
    if (existe(nome)) return;
    std::string_view base(nome);
    if (base.ends_with("-symbolic")) base.remove_suffix(std::string_view("-symbolic").size());
    auto bytes = decodificadas.find(base);
    if (bytes == decodificadas.end()) return;
    if (auto e = escrever(nome, bytes->second)) {
      if (!std::exchange(falha_contada, true)) {
        std::fprintf(stderr, "vantora: não consegui escrever a imagem %s: %s\n", nome.c_str(),
                     e->c_str());
      }
    }
  }

  // The images' folder: made on the first image, and made again at the same place (the item's
  // theme path) when it went away.
  Falha garantir_pasta() {
    if (!pasta.empty()) {
      struct stat st {};
      if (::lstat(pasta.c_str(), &st) == 0) return std::nullopt;
      if (auto f = criar_pasta_so_nossa(pasta.parent_path())) return f;
      return criar_pasta_so_nossa(pasta);
    }
    auto raiz = pasta_de_execucao();
    if (!raiz) return raiz.erro();
    std::string modelo_pasta = (raiz.valor() / "vantora-icones-XXXXXX").string();
    if (!::mkdtemp(modelo_pasta.data())) {
      return "não consegui criar a pasta das imagens: " + texto_erro_sistema(errno);
    }
    pasta = modelo_pasta;
    return std::nullopt;
  }

  // Writes the image under its name: whole, or not at all (a temporary file renamed over it).
  Falha escrever(const std::string& nome, std::span<const unsigned char> png) {
    if (auto f = garantir_pasta()) return f;
    fs::path arquivo = pasta / (nome + ".png");
    fs::path temporario = pasta / (nome + ".tmp");
    ++contas.escritas;
    Descritor fd(::open(temporario.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.aberto()) return texto_erro_sistema(errno);
    std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
    if (auto e = escrever_tudo(fd.fd(), bytes)) return e;
    fd.fechar();
    if (::rename(temporario.c_str(), arquivo.c_str()) != 0) return texto_erro_sistema(errno);
    guardadas.insert(nome);
    falha_contada = false;
    return std::nullopt;
  }

  // Stores the image and asks for it under the name that its template flag calls for.
  Falha pedir_imagem(std::span<const unsigned char> png) {
    auto nome = guardar(png);
    if (!nome) return nome.erro();
    if (!std::ranges::equal(imagem, png)) imagem.assign(png.begin(), png.end());
    pedir(ItemDesejado{.icone = std::move(nome.valor())});
    return std::nullopt;
  }

  // Sets on the panel what differs from what it shows. Nothing here can fail once the item
  // exists, so a change asked for is a change that will be shown.
  void apresentar(ItemDesejado d) {
    auto agora = std::chrono::steady_clock::now();
    ++contas.apresentacoes;
    if (ultima_apresentacao) {
      contas.menor_intervalo = std::min(contas.menor_intervalo, agora - *ultima_apresentacao);
    }
    ultima_apresentacao = agora;
    if (d.icone) repor(*d.icone);
    if (d.icone && *d.icone != icone) {
      app_indicator_set_icon_full(app_indicator.get(), d.icone->c_str(), NOME_ACESSIVEL);
      ++contas.campos;
      icone = std::move(*d.icone);
    }
    if (d.titulo && d.titulo != titulo) {
      app_indicator_set_label(app_indicator.get(), d.titulo->c_str(), "");
      ++contas.campos;
      titulo = std::move(d.titulo);
    }
    if (d.dica && d.dica != dica) {
      app_indicator_set_title(app_indicator.get(), d.dica->c_str());
      ++contas.campos;
      dica = std::move(d.dica);
    }
    // The menu goes even when its model is unchanged: a click may have flipped a tick that
    // the model (an action that failed) keeps as it was.
    if (d.menu) trocar_menu(*d.menu);
  }

  void trocar_menu(const Menu& m) {
    if (menu && cabe_no_lugar(modelo_menu, m)) {
      atualizar_no_lugar(modelo_menu, m, realizados);
      modelo_menu = m;
      return;
    }
    std::vector<Realizado> novos;
    if (menu) {
      // Another shape: new items take the old ones' place in the same menu, which the tray's
      // export follows. The AppIndicator is handed a menu once: each new one makes it register
      // with the tray's watcher again, a D-Bus call per change that waits for the whole call
      // timeout (and then writes a warning) when the watcher does not answer.
      esvaziar(menu.get());
      preencher(*plataforma, menu.get(), m, novos);
    } else {
      MenuG novo(realizar(*plataforma, m, novos));
      g_object_ref_sink(novo.get());
      app_indicator_set_menu(app_indicator.get(), GTK_MENU(novo.get()));
      menu = std::move(novo);
    }
    realizados = std::move(novos);
    modelo_menu = m;
  }
};

void ApagaParte::operator()(ParteBandeja* p) const {
  std::default_delete<ParteBandeja>()(p);
}

Falha PlataformaGtk::criar_bandeja(const std::string& id, std::span<const unsigned char> png,
                                   bool modelo, const Menu& menu) {
  Falha r;
  no_principal_e_esperar([&] {
    if (!bandeja_) {
      bandeja_.reset(std::make_unique<ParteBandeja>().release());
      bandeja_->plataforma = this;
      ao_terminar([this] { bandeja_.reset(); });
    }
    auto& b = *bandeja_;
    b.modelo = modelo;
    if (b.pedida) {
      // The item is there already (or on its way): this is one more change of it.
      r = b.pedir_imagem(png);
      if (!r) b.pedir(ItemDesejado{.menu = menu});
      return;
    }
    auto nome = b.guardar(png);
    if (!nome) {
      r = nome.erro();
      return;
    }
    b.pedida = true;
    b.id = id;
    b.imagem.assign(png.begin(), png.end());
    b.pedir(ItemDesejado{.icone = std::move(nome.valor()), .menu = menu});
    // The item is made once the bus connection is there.
    b.pedir_barramento();
  });
  return r;
}

// Runs a change of the existing item on the main thread; an error when there is no item yet.
template <class F>
Falha mudar_item(PlataformaGtk& p, std::unique_ptr<ParteBandeja, ApagaParte>& bandeja, F f) {
  Falha r;
  p.no_principal_e_esperar([&] {
    if (!bandeja || !bandeja->pedida) {
      r = std::string("o ícone da barra ainda não existe");
      return;
    }
    r = f(*bandeja);
  });
  return r;
}

Falha PlataformaGtk::bandeja_menu(const Menu& menu) {
  return mudar_item(*this, bandeja_, [&](ParteBandeja& b) -> Falha {
    b.pedir(ItemDesejado{.menu = menu});
    return std::nullopt;
  });
}

Falha PlataformaGtk::bandeja_imagem(std::span<const unsigned char> png) {
  return mudar_item(*this, bandeja_, [&](ParteBandeja& b) { return b.pedir_imagem(png); });
}

Falha PlataformaGtk::bandeja_modelo(bool modelo) {
  return mudar_item(*this, bandeja_, [&](ParteBandeja& b) -> Falha {
    if (b.modelo == modelo) return std::nullopt;
    b.modelo = modelo;
    // The same image again, under the name of its new kind.
    auto imagem = b.imagem;
    return b.pedir_imagem(imagem);
  });
}

Falha PlataformaGtk::bandeja_titulo(const std::optional<std::string>& titulo) {
  // The title beside the image is the AppIndicator's label; none clears it.
  return mudar_item(*this, bandeja_, [&](ParteBandeja& b) -> Falha {
    b.pedir(ItemDesejado{.titulo = titulo.value_or("")});
    return std::nullopt;
  });
}

Falha PlataformaGtk::bandeja_dica(const std::string& dica) {
  // Trays show the AppIndicator's title as its tooltip.
  return mudar_item(*this, bandeja_, [&](ParteBandeja& b) -> Falha {
    b.pedir(ItemDesejado{.dica = dica});
    return std::nullopt;
  });
}

ContasBandeja PlataformaGtk::contas_da_bandeja() {
  ContasBandeja c;
  no_principal_e_esperar([&] {
    if (bandeja_) c = bandeja_->contas;
  });
  return c;
}

}  // namespace vantora::plataforma
