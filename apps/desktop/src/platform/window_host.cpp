#include "platform/window_host.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <webkit2/webkit2.h>
#include <boost/asio/post.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lib/app_state.hpp"
#include "lib/bridge_message.hpp"
#include "lib/dispatcher.hpp"
#include "lib/logging.hpp"
#include "platform/app_config.hpp"
#include "platform/embedded_assets.hpp"
#include "platform/native_dialogs.hpp"
#include "platform/opener.hpp"
#include "print_core/net/runtime.hpp"

namespace tolv::desktop {
namespace {

constexpr const char* kOrigin = "app://localhost";
constexpr const char* kEntryUrl = "app://localhost/index.html";
constexpr const char* kHandlerName = "tolv";

struct Host {
  AppConfiguration config;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  WebKitSettings* settings = nullptr;
  std::vector<WebKitWebView*> views;  // main thread only
  std::unique_ptr<Runtime> runtime;
  std::unique_ptr<Dispatcher> dispatcher;
  bool automation = false;
  bool drag_inside = false;
};

Host* g_host = nullptr;

// Events from any thread reach every page on the main thread.
class PageEmitter final : public EventEmitter {
 public:
  bool emit(std::string_view event, std::string payload_json) override {
    struct Job {
      std::string event;
      std::string payload;
    };
    auto* job = new Job{std::string(event), std::move(payload_json)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          const auto* pending = static_cast<Job*>(data);
          if (g_host == nullptr) return G_SOURCE_REMOVE;
          for (WebKitWebView* view : g_host->views) {
            GVariantBuilder builder;
            g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&builder, "{sv}", "name", g_variant_new_string(pending->event.c_str()));
            g_variant_builder_add(&builder, "{sv}", "payload",
                                  g_variant_new_string(pending->payload.c_str()));
            webkit_web_view_call_async_javascript_function(
                view,
                "if (typeof window.__TOLV_EVENT__ === 'function') window.__TOLV_EVENT__(name, payload);", -1,
                g_variant_builder_end(&builder), nullptr, nullptr, nullptr, nullptr, nullptr);
          }
          return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
    return true;
  }
};

std::shared_ptr<PageEmitter> g_emitter = std::make_shared<PageEmitter>();

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path_text = webkit_uri_scheme_request_get_path(request);
  const std::string path = (path_text == nullptr || path_text[0] == '\0') ? "/" : path_text;
  const EmbeddedAsset* asset = resolve_asset(*g_host->config.assets, path);
  std::optional<std::string> body;
  if (asset != nullptr) body = decompress_asset(*asset);
  if (!body) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the application");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const auto size = static_cast<gint64>(body->size());
  GBytes* bytes = g_bytes_new_take(g_memdup2(body->data(), body->size()), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string mime(asset->mime);
  soup_message_headers_replace(headers, "Content-Type", mime.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Access-Control-Allow-Origin", kOrigin);
  if (mime.starts_with("text/html")) {
    soup_message_headers_replace(headers, "Content-Security-Policy", g_host->config.csp.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// Results travel as their JSON text; the page parses them.
void reply_json(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& json) {
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

// The engine takes a failure text as a C string of UTF-8: a NUL (a page can put one into a
// command name) would end it there, so it becomes U+FFFD, as do bytes that are no UTF-8.
void reply_failure(WebKitScriptMessageReply* reply, const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  webkit_script_message_reply_return_error_message(reply, valid);
  g_free(valid);
}

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  CommandReply answer;
};

void answer_on_main(WebKitScriptMessageReply* reply, JSCContext* context, CommandReply answer) {
  auto* pending = new PendingReply{reply, context, std::move(answer)};
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<PendingReply*>(data);
        if (p->answer.ok) {
          reply_json(p->reply, p->context, p->answer.body);
        } else {
          reply_failure(p->reply, p->answer.body);
        }
        return G_SOURCE_REMOVE;
      },
      pending,
      [](gpointer data) {
        auto* p = static_cast<PendingReply*>(data);
        webkit_script_message_reply_unref(p->reply);
        g_object_unref(p->context);
        delete p;
      });
}

// A string value's text with its length: it may hold NULs.
std::string string_text(JSCValue* value) {
  GBytes* bytes = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string text(data == nullptr ? "" : data, size);
  g_bytes_unref(bytes);
  return text;
}

// The command of a call whose arguments are raw bytes ({"cmd", "args": typed array}); none for
// every other message, which travels as JSON text.
std::optional<std::string> bytes_call_command(JSCValue* message) {
  if (!jsc_value_is_object(message) || jsc_value_is_array(message)) return std::nullopt;
  JSCValue* args = jsc_value_object_get_property(message, "args");
  const bool bytes = args != nullptr && (jsc_value_is_typed_array(args) || jsc_value_is_array_buffer(args));
  if (args != nullptr) g_object_unref(args);
  if (!bytes) return std::nullopt;
  std::string command;
  JSCValue* cmd = jsc_value_object_get_property(message, "cmd");
  if (cmd != nullptr && jsc_value_is_string(cmd)) command = string_text(cmd);
  if (cmd != nullptr) g_object_unref(cmd);
  return command;
}

using BytesPtr = std::unique_ptr<GBytes, decltype(&g_bytes_unref)>;

// The message as JSON text with its length (a NUL in it is the page's, and counts): the page
// sends text; any other value is written out by the engine (JSON text holds no NUL).
BytesPtr message_text(JSCValue* message) {
  if (jsc_value_is_string(message)) return {jsc_value_to_string_as_bytes(message), g_bytes_unref};
  char* text = jsc_value_is_undefined(message) ? nullptr : jsc_value_to_json(message, 0);
  if (text == nullptr) return {g_bytes_new_static("null", 4), g_bytes_unref};
  return {g_bytes_new_take(text, std::strlen(text)), g_bytes_unref};
}

std::string_view bytes_view(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data == nullptr ? std::string_view() : std::string_view(data, size);
}

struct DialogCall {
  bool save;
  nlohmann::json options;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

// Dialogs belong to the main thread.
void open_dialog_on_main(DialogCall call) {
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pending = static_cast<DialogCall*>(data);
        GtkWindow* parent = g_host->views.empty()
                                ? nullptr
                                : GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(g_host->views.front())));
        show_file_dialog(parent, pending->save, pending->options,
                         [reply = pending->reply, context = pending->context](std::string result_json) {
                           answer_on_main(reply, context, {true, std::move(result_json)});
                         });
        return G_SOURCE_REMOVE;
      },
      new DialogCall(std::move(call)), [](gpointer data) { delete static_cast<DialogCall*>(data); });
}

// Routes one read message; runs on any thread. Every path answers the call exactly once.
void route_message(PageMessage message, WebKitScriptMessageReply* reply, JSCContext* context) {
  const std::string name = message.command;
  if (name.starts_with("plugin:")) {
    if (std::find(kWindowCapability.begin(), kWindowCapability.end(), name) == kWindowCapability.end()) {
      answer_on_main(reply, context, {false, name + " not allowed"});
      return;
    }
    // The host sends every event to the page, which keeps its own listeners; the page does not
    // call these, but a call the window is allowed to make still succeeds.
    if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
      answer_on_main(reply, context, {true, "null"});
      return;
    }
    nlohmann::json options = nlohmann::json::object();
    if (!message.args.refusal && message.args.value.is_object()) options = nlohmann::json(message.args.value);
    open_dialog_on_main({name == "plugin:dialog|save", std::move(options), reply, context});
    return;
  }
  CommandCall command{name, std::move(message.args), [reply, context](CommandReply answer) {
                        answer_on_main(reply, context, std::move(answer));
                      }};
  if (!g_host->dispatcher->invoke_handler(std::move(command))) {
    answer_on_main(reply, context, {false, command_not_found_text(name)});
  }
}

// The main thread only takes the message's text from the engine, as one block it does not
// copy again, whatever its size; reading it (the size limit included) is page-controlled work
// and runs on the blocking pool.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer) {
  JSCContext* context = jsc_value_get_context(message);
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  if (auto command = bytes_call_command(message)) {
    PageMessage call;
    call.command = std::move(*command);
    call.args.bytes = true;
    route_message(std::move(call), reply, context);
    return TRUE;
  }
  boost::asio::post(g_host->runtime->blocking_executor(), [text = message_text(message), reply, context]() {
    route_message(read_page_message(bytes_view(text.get())), reply, context);
  });
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The window shows only the application's own pages.
    if (uri == nullptr || (std::strncmp(uri, "app://", 6) != 0 && std::strcmp(uri, "about:blank") != 0)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

std::string drag_position(gint x, gint y) {
  return "{\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y) + "}";
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer) {
  if (!g_host->drag_inside) {
    g_host->drag_inside = true;
    g_emitter->emit("tolv://drag-drop",
                    "{\"type\":\"enter\",\"paths\":[],\"position\":" + drag_position(x, y) + "}");
  } else {
    g_emitter->emit("tolv://drag-drop", "{\"type\":\"over\",\"position\":" + drag_position(x, y) + "}");
  }
  return FALSE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer) {
  if (!g_host->drag_inside) return;
  g_host->drag_inside = false;
  g_emitter->emit("tolv://drag-drop", "{\"type\":\"leave\"}");
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data,
                           guint, guint time, gpointer) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (uris == nullptr) return;  // not files: the page handles it
  nlohmann::json paths = nlohmann::json::array();
  for (gchar** uri = uris; *uri != nullptr; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path != nullptr) {
      paths.push_back(path);
      g_free(path);
    }
  }
  g_strfreev(uris);
  g_host->drag_inside = false;
  g_emitter->emit(
      "tolv://drag-drop",
      "{\"type\":\"drop\",\"paths\":" + paths.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
          ",\"position\":" + drag_position(x, y) + "}");
  gtk_drag_finish(context, TRUE, FALSE, time);
  // A dropped file never replaces the application's page.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
}

// A job that may have reached a device must file its receipt before the process ends, so a
// window closed during one is hidden at once and destroyed when no command holds the job gate;
// the job's own time-outs bound that wait.
constexpr std::chrono::milliseconds kJobGatePoll{50};
constexpr const char* kClosingKey = "tolv-closing";

bool job_running() {
  const auto state = g_host->dispatcher->state();
  return state && state->job_gate.busy();
}

guint poll_interval_ms() { return static_cast<guint>(kJobGatePoll.count()); }

// The program ends when its last view is gone, with or without automation.
void quit_after_jobs() {
  if (!job_running()) {
    gtk_main_quit();
    return;
  }
  g_timeout_add(
      poll_interval_ms(),
      [](gpointer) -> gboolean {
        if (job_running()) return G_SOURCE_CONTINUE;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void close_window(GtkWidget* window) {
  if (g_object_get_data(G_OBJECT(window), kClosingKey) != nullptr) return;
  if (!job_running()) {
    gtk_widget_destroy(window);
    return;
  }
  g_object_set_data(G_OBJECT(window), kClosingKey, GINT_TO_POINTER(1));
  gtk_widget_hide(window);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, poll_interval_ms(),
      [](gpointer data) -> gboolean {
        if (job_running()) return G_SOURCE_CONTINUE;
        gtk_widget_destroy(GTK_WIDGET(data));
        return G_SOURCE_REMOVE;
      },
      g_object_ref(window), g_object_unref);
}

// The close button.
gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
  close_window(window);
  return TRUE;
}

// The page or the automation session closes the view.
void on_view_close(WebKitWebView* view, gpointer) { close_window(gtk_widget_get_toplevel(GTK_WIDGET(view))); }

void on_view_destroyed(GtkWidget* widget, gpointer) {
  auto& views = g_host->views;
  views.erase(std::remove(views.begin(), views.end(), WEBKIT_WEB_VIEW(widget)), views.end());
  if (views.empty()) quit_after_jobs();
}

WebKitWebView* create_window(bool controlled) {
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", g_host->context, "user-content-manager", g_host->content,
      "settings", g_host->settings, "is-controlled-by-automation", controlled ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), nullptr);
  g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), nullptr);
  const WindowConfig& config = g_host->config.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(window), config.decorations);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_host->views.push_back(view);
  webkit_web_view_load_uri(view, kEntryUrl);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return view;
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return create_window(true); }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_host->config.product_name.c_str());
  webkit_application_info_set_version(info, 0, 1, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// Measured under software GL (virtual machines, older GPUs: most desktops this runs on):
// Skia's GPU painting cost most of the start-up's CPU time and of the web process's memory.
// Painting on the CPU keeps the compositor, which automation's screenshots need. A value the
// user set wins.
void choose_renderer() { g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE); }

// Measured: the optimising script compiler (and the one above it, which needs it) held 14 MiB of
// the web process after start-up and kept a compiler thread busy meanwhile. The front end runs
// little script between the user's actions; the interpreter and the baseline compiler run it
// well. A value the user set wins.
void choose_script_compilers() { g_setenv("JSC_useDFGJIT", "false", FALSE); }

void build_web_layer() {
  choose_renderer();
  choose_script_compilers();
  g_host->context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(g_host->context, "app", serve_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_host->context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  if (g_host->automation) {
    webkit_web_context_set_automation_allowed(g_host->context, TRUE);
    g_signal_connect(g_host->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  g_host->content = webkit_user_content_manager_new();
  const std::string script(g_host->config.assets->host_script);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(g_host->content, user_script);
  webkit_user_script_unref(user_script);
  webkit_user_content_manager_register_script_message_handler_with_reply(g_host->content, kHandlerName,
                                                                         nullptr);
  g_signal_connect(g_host->content, "script-message-with-reply-received::tolv", G_CALLBACK(on_script_message),
                   nullptr);
  g_host->settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(g_host->settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(g_host->settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(g_host->settings, g_host->automation);
}

FolderLookup xdg_folders(const AppConfiguration& config) {
  FolderLookup folders;
  if (const char* data = g_get_user_data_dir(); data != nullptr && data[0] != '\0') {
    folders.local_data = std::filesystem::path(data);
    folders.app_local_data = std::filesystem::path(data) / config.identifier;
  }
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); documents != nullptr) {
    folders.documents = std::filesystem::path(documents);
  }
  return folders;
}

// The configuration is built on a thread of its own with an 8 MiB stack.
AppConfiguration build_configuration() {
  struct Slot {
    std::optional<AppConfiguration> config;
    bool panicked = false;
  } slot;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        pthread_setname_np(pthread_self(), "gen-app-context");
        auto* s = static_cast<Slot*>(data);
        try {
          s->config = generated_context(embedded_assets());
        } catch (...) {
          s->panicked = true;
        }
        return nullptr;
      },
      &slot);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(started));
    std::abort();
  }
  pthread_join(thread, nullptr);
  if (slot.panicked || !slot.config) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(*slot.config);
}

}  // namespace

int run_application(int argc, char** argv) {
  init_logging();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  g_host = new Host();
  g_host->automation = automation;
  g_host->config = build_configuration();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "error while running Tolv Ubo QX Halvedorn: cannot open the display\n");
    return 1;
  }
  g_host->runtime = std::make_unique<Runtime>();
  AppHandle app{g_emitter, std::make_shared<DesktopOpener>()};
  g_host->dispatcher = std::make_unique<Dispatcher>(*g_host->runtime, app);
  build_web_layer();
  if (!automation) create_window(false);
  auto state = setup_application(xdg_folders(g_host->config), default_device_services());
  if (!state) {
    std::fprintf(stderr, "error while running Tolv Ubo QX Halvedorn: setup failed: %s\n",
                 state.error().text.c_str());
    std::fflush(stderr);
    std::_Exit(1);
  }
  g_host->dispatcher->manage(std::move(*state));
  gtk_main();
  app_logger()->flush();
  std::fflush(stdout);
  // Command tasks may still run on the workers; nothing of them needs to finish.
  std::_Exit(0);
}

}  // namespace tolv::desktop
