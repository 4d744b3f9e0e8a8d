#include "platform/gtk/opener.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

#include "url/url.hpp"

namespace quorvane::platform::gtk {
namespace {

struct ErrorFree {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

}  // namespace

Result<> GioOpener::open_url(std::string_view text) {
    // Hand over the parsed serialisation, never the raw text: it has no surrounding spaces, no
    // tabs or newlines, and every character outside the URL code points percent-encoded.
    const auto parsed = url::Url::parse(text);
    if (!parsed) return std::unexpected(Error{"not a URL"});

    // GIO looks up the default handler for the scheme (mimeapps.list, x-scheme-handler/...) and
    // starts it detached (or activates it over D-Bus); it does not wait for the handler to end.
    GError* raw_error = nullptr;
    GAppLaunchContext* context = m_launch_context ? m_launch_context() : nullptr;
    const gboolean launched =
        g_app_info_launch_default_for_uri(parsed->href().c_str(), context, &raw_error);
    if (context) g_object_unref(context);
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    if (!launched) {
        return std::unexpected(Error{std::string("could not open the URL: ") +
                                     (error ? error->message : "no handler")});
    }
    return {};
}

}  // namespace quorvane::platform::gtk
