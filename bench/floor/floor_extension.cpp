// The page floor's web-process extension (page_floor --bridge=extension): the least a
// web-process extension does to give the top-level document a native function that carries a
// request to the UI process and back. On the main frame's window-object-cleared it defines
// window.__FLOOR_BRIDGE__.invoke(command, args); each call is one WebKitUserMessage
// "floor-bridge" whose parameter is JSON text, and the promise resolves with the reply's
// result ("[0,<result>]"). No key, no document check, no argument walker: the engine's own
// JSON writer and reader.

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace {

WebKitWebExtension* g_extension = nullptr;

struct Pending {
    JSCValue* resolve;
};

void on_reply(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* pending = static_cast<Pending*>(data);
    WebKitUserMessage* reply = webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, nullptr);
    std::string text = "[0,null]";
    if (reply) text = g_variant_get_string(webkit_user_message_get_parameters(reply), nullptr);
    JSCContext* context = jsc_value_get_context(pending->resolve);
    JSCValue* value = jsc_value_new_from_json(context, text.substr(3, text.size() - 4).c_str());
    JSCValue* done = jsc_value_function_call(pending->resolve, JSC_TYPE_VALUE, value, G_TYPE_NONE);
    g_object_unref(done);
    g_object_unref(value);
    if (reply) g_object_unref(reply);
    g_object_unref(pending->resolve);
    delete pending;
}

struct Call {
    guint64 page;
    GPtrArray* arguments;
};

void execute(JSCValue* resolve, JSCValue*, gpointer data) noexcept {
    auto* call = static_cast<Call*>(data);
    WebKitWebPage* page = webkit_web_extension_get_page(g_extension, call->page);
    JSCValue* command = call->arguments->len > 0 ? JSC_VALUE(g_ptr_array_index(call->arguments, 0)) : nullptr;
    JSCValue* args = call->arguments->len > 1 ? JSC_VALUE(g_ptr_array_index(call->arguments, 1)) : nullptr;
    char* name = command ? jsc_value_to_json(command, 0) : nullptr;
    char* json = args ? jsc_value_to_json(args, 0) : nullptr;
    std::string text = std::string("{\"command\":") + (name ? name : "null") + ",\"args\":" + (json ? json : "{}") + "}";
    g_free(name);
    g_free(json);
    WebKitUserMessage* message = webkit_user_message_new("floor-bridge", g_variant_new_string(text.c_str()));
    webkit_web_page_send_message_to_view(page, message, nullptr, &on_reply,
                                         new Pending{JSC_VALUE(g_object_ref(resolve))});
}

JSCValue* on_invoke(GPtrArray* arguments, gpointer data) noexcept {
    Call call{*static_cast<guint64*>(data), arguments};
    return jsc_value_new_promise(jsc_context_get_current(), &execute, &call);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) noexcept {
    if (!webkit_frame_is_main_frame(frame)) return;
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    JSCValue* invoke = jsc_value_new_function_variadic(
        context, "invoke", G_CALLBACK(&on_invoke), new guint64(webkit_web_page_get_id(page)),
        [](gpointer owned) noexcept { delete static_cast<guint64*>(owned); }, JSC_TYPE_VALUE);
    JSCValue* bridge = jsc_value_new_object(context, nullptr, nullptr);
    jsc_value_object_set_property(bridge, "invoke", invoke);
    jsc_context_set_value(context, "__FLOOR_BRIDGE__", bridge);
    g_object_unref(bridge);
    g_object_unref(invoke);
    g_object_unref(context);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_extension = extension;
    g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                     G_CALLBACK(&on_window_object_cleared), nullptr);
}
