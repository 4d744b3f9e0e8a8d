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
    auto reply = [message](const std::string& text) {
        webkit_user_message_send_reply(message, webkit_user_message_new(webkit_user_message_get_name(message),
                                                                        g_variant_new_string(text.c_str())));
    };
    const auto requests =
        parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE(k_bridge_text_type))
            ? read_bridge_requests(g_variant_get_string(parameters, nullptr))
            : std::nullopt;
    // Nothing the extension writes: refused whole (one answer that no number of requests matches).
    if (!requests) return reply(R"([1,")" + std::string(k_bridge_refusal) + R"("])");
    // An answer given later reaches the page only while the document that asked is the one
    // committed: the next document's requests are numbered afresh where it has a new process.
    auto later = [window = weak_from_this(), document = m_rules.document()](std::uint64_t number, std::string text) {
        auto self = window.lock();
        if (!self || !self->m_view || self->m_rules.document() != document) return;
        WebKitUserMessage* answer = webkit_user_message_new(
            k_bridge_answer_channel, g_variant_new(k_bridge_answer_type, static_cast<guint64>(number), text.c_str()));
        webkit_web_view_send_message_to_page(self->m_view, answer, nullptr, nullptr, nullptr);
    };
    auto batch = BridgeBatch::make(requests->first, requests->texts.size(), std::move(later));
    for (std::size_t i = 0; i < requests->texts.size(); ++i)
        m_host.bridge_message(label(), m_rules.committed(), m_rules.document(), std::string(requests->texts[i]), batch->reply_for(i));
    reply(bridge_answers_text(batch->close()));
}

}  // namespace quorvane::platform::gtk
