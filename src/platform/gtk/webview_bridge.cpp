// The view's side of the page-command bridge's user messages (bridge_protocol.hpp): the
// requests of one message go one by one to the program, and the answers given meanwhile go back
// together in the message's reply.

#include "platform/gtk/bridge_batch.hpp"
#include "platform/gtk/bridge_protocol.hpp"
#include "platform/gtk/webview_window.hpp"

#include <string>
#include <utility>

namespace quorvane::platform::gtk {

void WebViewWindow::answer_bridge_requests(WebKitUserMessage* message) {
    // A command may close the window while the rest of the requests wait.
    const auto keep = shared_from_this();
    GVariant* parameters = webkit_user_message_get_parameters(message);
    guint64 first = 0;
    GVariant* texts = nullptr;
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(k_bridge_requests_type)))
        g_variant_get(parameters, "(t@as)", &first, &texts);
    const gsize count = texts ? g_variant_n_children(texts) : 0;
    // An answer given later reaches the page only while the document that asked is the one
    // committed: the next document's requests are numbered afresh where it has a new process.
    auto later = [window = weak_from_this(), document = m_rules.document()](std::uint64_t number, std::string text) {
        auto self = window.lock();
        if (!self || !self->m_view || self->m_rules.document() != document) return;
        WebKitUserMessage* answer = webkit_user_message_new(
            k_bridge_answer_channel, g_variant_new(k_bridge_answer_type, static_cast<guint64>(number), text.c_str()));
        webkit_web_view_send_message_to_page(self->m_view, answer, nullptr, nullptr, nullptr);
    };
    auto batch = BridgeBatch::make(first, count, std::move(later));
    for (gsize i = 0; i < count; ++i) {
        const char* text = nullptr;
        g_variant_get_child(texts, i, "&s", &text);
        m_host.bridge_message(label(), m_rules.committed(), m_rules.document(), std::string(text ? text : ""), batch->reply_for(i));
    }
    if (texts) g_variant_unref(texts);
    GVariantBuilder answers;
    g_variant_builder_init(&answers, G_VARIANT_TYPE(k_bridge_answers_type));
    for (const auto& answer : batch->close()) g_variant_builder_add(&answers, "s", answer.c_str());
    webkit_user_message_send_reply(
        message, webkit_user_message_new(webkit_user_message_get_name(message), g_variant_builder_end(&answers)));
}

}  // namespace quorvane::platform::gtk
