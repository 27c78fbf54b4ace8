#pragma once
// Owning pointers to what GLib hands over, for the two GTK sides (the desktop platform and the
// windows process): each lets go of what it holds the way GLib asks, once. GLib only; the core
// never includes it.
#include <glib-object.h>

#include <memory>

namespace vantora::plataforma {

// Lets go of one kind of GLib value with the call GLib names for it.
template <auto soltar>
struct Solta {
  template <class T>
  void operator()(T* p) const {
    soltar(p);
  }
};

template <class T>
using RefG = std::unique_ptr<T, Solta<g_object_unref>>;  // a reference to a GObject
using TextoG = std::unique_ptr<char, Solta<g_free>>;     // a text GLib allocated
using ErroG = std::unique_ptr<GError, Solta<g_error_free>>;
using VarianteG = std::unique_ptr<GVariant, Solta<g_variant_unref>>;
using TabelaG = std::unique_ptr<GHashTable, Solta<g_hash_table_unref>>;

}  // namespace vantora::plataforma
