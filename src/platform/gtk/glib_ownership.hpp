#pragma once
// Owners of what GLib and GObject hand over: std::unique_ptr deleters that give it back the way
// GLib says, and the owner types of the kinds the backend holds most.

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace quorvane::platform::gtk {

// A reference to a GObject (g_object_unref).
struct ObjectUnref {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// A GError the caller was given (g_error_free).
struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// A reference to a GVariant (g_variant_unref).
struct VariantUnref {
    void operator()(GVariant* value) const noexcept { g_variant_unref(value); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Memory GLib allocated, strings above all (g_free).
struct GFree {
    void operator()(gpointer data) const noexcept { g_free(data); }
};
using CharPtr = std::unique_ptr<char, GFree>;

}  // namespace quorvane::platform::gtk
