// The floor for page commands and the second-launch hand-off: the least a GTK 3 + WebKitGTK
// program does to carry a page's request to native code and answer it, and to tell a page
// about a launch forwarded by a later copy.
//
//   page_floor [--bridge=world|main|extension|shell-extension] URL
//
// It shows URL in one 1280x800 window and gives the page window.__FLOOR_BRIDGE__.invoke(
// command, args), which resolves with null for every request:
//   world  (default) the channel the shell uses: the page's half hands one end of a
//          MessageChannel to a script in a private world of the top frame, which posts each
//          request as JSON text to a script-message handler with reply there;
//   main   the plainest channel: the page posts the JSON text to a script-message handler
//          with reply in its own world.
//   extension  a web-process extension of the floor's own (floor_extension.cpp) gives the top
//          frame a native invoke that sends each request to the view as a user message with
//          a reply;
//   shell-extension  the shell's own web-process extension (key, document check, argument
//          walker and all) on this floor's handler, to tell its share of a gap from the
//          native side's.
// The native handler reads the text and answers "[0,null]", nothing more.
//
// FLOOR_ACCELERATION=always|never|on-demand sets WebKit's hardware-acceleration policy (unset:
// WebKit's default), as for the start-up floor.
//
// It owns the GApplication id in QUORVANE_FLOOR_ID (default com.quorvane.bench.floor); a later
// launch forwarded to it (bench/second_launch's floor program forwards its command line)
// raises the window and dispatches "quorvane:native-oauth-callback" on the page, as the shell
// does for a sign-in callback.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/gtk/bridge_protocol.hpp"

namespace {

constexpr const char* k_world = "floor-bridge";
constexpr const char* k_channel = "floor_bridge";

// Same shape as the shell's two halves, without the key, the location or any checks.
constexpr const char* k_world_script = R"JS((function () {
  if (window.top !== window) return;
  var channel = window.webkit.messageHandlers.floor_bridge;
  var post = channel.postMessage.bind(channel);
  var connected = false;
  window.addEventListener("message", function (event) {
    if (connected || event.source !== window || event.data !== "floor:bridge-port") return;
    event.stopImmediatePropagation();
    connected = true;
    var port = event.ports[0];
    port.onmessage = function (message) {
      var request = message.data;
      var id = request.id;
      post(JSON.stringify({ command: String(request.command), args: request.args }))
        .then(function (reply) { port.postMessage([id, String(reply)]); });
    };
  }, true);
})();)JS";

constexpr const char* k_world_page_script = R"JS((function () {
  if (window.top !== window) return;
  var channel = new MessageChannel();
  var port = channel.port1;
  var pending = Object.create(null);
  var next = 0;
  port.onmessage = function (event) {
    var answer = event.data;
    var entry = pending[answer[0]];
    delete pending[answer[0]];
    var reply = JSON.parse(answer[1]);
    if (reply[0] === 0) entry[0](reply[1]); else entry[1](reply[1]);
  };
  window.postMessage("floor:bridge-port", location.origin, [channel.port2]);
  window.__FLOOR_BRIDGE__ = Object.freeze({
    invoke: function (command, args) {
      return new Promise(function (resolve, reject) {
        var id = ++next;
        pending[id] = [resolve, reject];
        port.postMessage({ id: id, command: String(command), args: args === undefined ? {} : args });
      });
    }
  });
})();)JS";

constexpr const char* k_main_page_script = R"JS((function () {
  if (window.top !== window) return;
  var channel = window.webkit.messageHandlers.floor_bridge;
  window.__FLOOR_BRIDGE__ = Object.freeze({
    invoke: function (command, args) {
      return channel.postMessage(JSON.stringify({ command: String(command), args: args }))
        .then(function (text) {
          var reply = JSON.parse(text);
          if (reply[0] === 0) return reply[1];
          throw reply[1];
        });
    }
  });
})();)JS";

constexpr const char* k_event_script = "window.dispatchEvent(new Event('quorvane:native-oauth-callback'))";

enum class Bridge { World, Main, Extension, ShellExtension };
Bridge g_bridge = Bridge::World;
const char* g_url = nullptr;
GtkWidget* g_window = nullptr;
WebKitWebView* g_view = nullptr;

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) noexcept {
    char* text = jsc_value_to_string(value);
    g_free(text);
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "[0,null]");
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

// A request of a web-process extension, answered at once: the floor's own carries one request
// a message, the shell's the requests of one turn of the page (bridge_protocol.hpp), one answer
// each.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer) noexcept {
    namespace bridge = quorvane::platform::gtk;
    const char* name = webkit_user_message_get_name(message);
    if (g_bridge == Bridge::Extension) {
        if (std::strcmp(name, "floor-bridge") != 0) return FALSE;
        const char* text = g_variant_get_string(webkit_user_message_get_parameters(message), nullptr);
        (void)std::strlen(text);
        webkit_user_message_send_reply(message, webkit_user_message_new(name, g_variant_new_string("[0,null]")));
        return TRUE;
    }
    if (bridge::k_bridge_channel != name) return FALSE;
    const std::string_view text = g_variant_get_string(webkit_user_message_get_parameters(message), nullptr);
    std::string answers;
    for (std::size_t at = text.find(bridge::k_bridge_separator); at != std::string_view::npos;
         at = text.find(bridge::k_bridge_separator, at + 1))
        answers += answers.empty() ? "[0,null]" : "\n[0,null]";
    webkit_user_message_send_reply(message, webkit_user_message_new(name, g_variant_new_string(answers.c_str())));
    return TRUE;
}

void add_script(WebKitUserContentManager* content, const char* source, const char* world) {
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                 nullptr, nullptr)
              : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void open_window(GApplication* app) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::floor_bridge", G_CALLBACK(&on_message), nullptr);
    WebKitWebContext* context = webkit_web_context_get_default();
    switch (g_bridge) {
        case Bridge::Main:
            webkit_user_content_manager_register_script_message_handler_with_reply(content, k_channel, nullptr);
            add_script(content, k_main_page_script, nullptr);
            break;
        case Bridge::World:
            webkit_user_content_manager_register_script_message_handler_with_reply(content, k_channel, k_world);
            add_script(content, k_world_script, k_world);
            add_script(content, k_world_page_script, nullptr);
            break;
        case Bridge::Extension:
            webkit_web_context_set_web_extensions_directory(context, QUORVANE_FLOOR_EXTENSION_DIR);
            break;
        case Bridge::ShellExtension:
            webkit_web_context_set_web_extensions_directory(context, QUORVANE_SHELL_EXTENSION_DIR);
            webkit_web_context_set_web_extensions_initialization_user_data(
                context, g_variant_new(quorvane::platform::gtk::k_bridge_start_type,
                                       "0123456789abcdef0123456789abcdef", "quorvane"));
            break;
    }
    WebKitSettings* settings = webkit_settings_new();
    if (const char* policy = g_getenv("FLOOR_ACCELERATION")) {
        const std::string name = policy;
        if (name == "always")
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
        else if (name == "never")
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        else if (name == "on-demand")
            webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);
    }
    g_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings",
                                          settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(g_view, "user-message-received", G_CALLBACK(&on_user_message), nullptr);
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), "Quorvane floor");
    gtk_window_set_default_size(GTK_WINDOW(g_window), 1280, 800);
    gtk_container_add(GTK_CONTAINER(g_window), GTK_WIDGET(g_view));
    g_signal_connect_swapped(g_window, "destroy", G_CALLBACK(g_application_release), app);
    webkit_web_view_load_uri(g_view, g_url);
    gtk_widget_show_all(g_window);
}

gint on_command_line(GApplication* app, GApplicationCommandLine* command_line, gpointer) noexcept {
    if (!g_application_command_line_get_is_remote(command_line)) {
        g_application_hold(app);
        open_window(app);
        return 0;
    }
    if (g_window) {
        gtk_widget_show(g_window);
        gtk_window_present(GTK_WINDOW(g_window));
        webkit_web_view_evaluate_javascript(g_view, k_event_script, -1, nullptr, nullptr, nullptr, nullptr,
                                            nullptr);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int arg = 1;
    if (arg < argc && std::strncmp(argv[arg], "--bridge=", 9) == 0) {
        const char* name = argv[arg] + 9;
        g_bridge = std::strcmp(name, "main") == 0              ? Bridge::Main
                   : std::strcmp(name, "extension") == 0       ? Bridge::Extension
                   : std::strcmp(name, "shell-extension") == 0 ? Bridge::ShellExtension
                                                               : Bridge::World;
        ++arg;
    }
    if (arg + 1 != argc) {
        g_printerr("usage: page_floor [--bridge=world|main|extension|shell-extension] URL\n");
        return 2;
    }
    g_url = argv[arg];
    gtk_init(nullptr, nullptr);
    const char* id = std::getenv("QUORVANE_FLOOR_ID");
    GApplication* app = g_application_new(id && *id ? id : "com.quorvane.bench.floor",
                                          G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app, "command-line", G_CALLBACK(&on_command_line), nullptr);
    char* own[] = {argv[0], nullptr};
    const int status = g_application_run(app, 1, own);
    g_object_unref(app);
    return status;
}
