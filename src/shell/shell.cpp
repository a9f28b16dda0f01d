#include "shell/shell.hpp"

#include "platform/folders.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"
#include "platform/uuid.hpp"
#include "shell/bridge_script.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

namespace qm::shell {

namespace {

constexpr const char* kOrigin = "app://localhost";

// Runs `fn` on the main loop's thread (at once when already there).
void on_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A strong reference to the view that replies and events are evaluated in.
struct ViewRef {
  WebKitWebView* view;
  explicit ViewRef(WebKitWebView* v) : view(WEBKIT_WEB_VIEW(g_object_ref(v))) {}
  ~ViewRef() { g_object_unref(view); }
  ViewRef(const ViewRef&) = delete;
  ViewRef& operator=(const ViewRef&) = delete;

  void evaluate(std::string script) const {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
};

class ShellResponder final : public Responder {
 public:
  ShellResponder(std::shared_ptr<ViewRef> view, std::int64_t id) : view_(std::move(view)), id_(id) {}
  void resolve(std::string json_text) override { settle(true, std::move(json_text)); }
  void reject(std::string error_text) override { settle(false, json::compact(json::Json(error_text))); }

 private:
  void settle(bool ok, std::string value_json) {
    auto script = text::format("window.__QM_NATIVE__.settle({},{},{});", id_, ok ? "true" : "false", value_json);
    on_main([view = view_, script = std::move(script)]() mutable { view->evaluate(std::move(script)); });
  }
  std::shared_ptr<ViewRef> view_;
  std::int64_t id_;
};

class ShellEvents final : public EventSink {
 public:
  explicit ShellEvents(std::shared_ptr<ViewRef> view) : view_(std::move(view)) {}
  void emit(std::string_view event, std::string payload_json) override {
    auto script = text::format("window.__QM_NATIVE__.emit({},{});", json::compact(json::Json(event)), payload_json);
    on_main([view = view_, script = std::move(script)]() mutable { view->evaluate(std::move(script)); });
  }

 private:
  std::shared_ptr<ViewRef> view_;
};

struct Shell {
  const AppContext* ctx = nullptr;
  PageCallHandler handler;
  std::string secret;
  GtkWidget* window = nullptr;
  std::shared_ptr<ViewRef> view;
  std::shared_ptr<ShellEvents> events;
};

Shell* g_shell = nullptr;

bool is_own_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && g_str_has_prefix(uri, (std::string(kOrigin) + "/").c_str());
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value) || !is_own_page(shell->view->view)) return;
  gchar* raw = jsc_value_to_string(value);
  auto parsed = json::parse(raw);
  g_free(raw);
  // WebKitGTK does not tell which frame sent a message, and every frame of the page can post to the
  // handler: the secret, which only the bridge script of the app's own top frame holds, marks the
  // messages that are answered.
  if (!parsed || !parsed->is_object()) return;
  const auto& msg = *parsed;
  auto secret = msg.find("secret");
  auto id = msg.find("id");
  auto cmd = msg.find("cmd");
  if (secret == msg.end() || !secret->is_string() || secret->get<std::string>() != shell->secret) return;
  if (id == msg.end() || !id->is_number_integer() || cmd == msg.end() || !cmd->is_string()) return;

  PageCall call;
  call.name = cmd->get<std::string>();
  if (auto bytes = msg.find("bytes"); bytes != msg.end() && bytes->is_boolean()) call.bytes_payload = bytes->get<bool>();
  call.reply = std::make_unique<ShellResponder>(shell->view, id->get<std::int64_t>());
  call.app = shell->events;
  // The arguments come as a text of their own: a call whose arguments cannot be read (nested too
  // deep, for one) is still answered, once, with a rejection.
  if (auto args = msg.find("args"); args != msg.end() && args->is_string()) {
    auto read = json::parse(args->get_ref<const std::string&>());
    if (!read) {
      call.reply->reject(text::format("invalid args for command `{}`: {}", call.name, read.error()));
      return;
    }
    if (read->is_object()) call.args = std::move(*read);
  }
  if (!shell->handler(call)) call.reply->reject(command_not_found_text(call.name));
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto body = shell->ctx->assets.read(path != nullptr ? path : "");
  if (!body) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", body.error().c_str());
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  auto* owned = new std::string(std::move(*body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer s) { delete static_cast<std::string*>(s); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  std::string type(EmbeddedAssetTable::content_type(path));
  if (type.starts_with("text/")) type += "; charset=utf-8";
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (uri != nullptr && g_str_has_prefix(uri, (std::string(kOrigin) + "/").c_str())) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void set_icon(GtkWindow* window, const std::string& png) {
  if (png.empty()) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (loader == nullptr) return;
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pix = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pix);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

WebKitWebContext* make_context(Shell* shell) {
  WebKitWebsiteDataManager* data = nullptr;
  auto data_root = folders::local_data_root();
  auto cache_root = folders::cache_root();
  if (data_root && cache_root) {
    auto data_dir = (*data_root / shell->ctx->identifier).string();
    auto cache_dir = (*cache_root / shell->ctx->identifier).string();
    data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                           cache_dir.c_str(), nullptr);
  }
  WebKitWebContext* context =
      data != nullptr ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
  if (data != nullptr) g_object_unref(data);
  webkit_web_context_register_uri_scheme(context, "app", on_app_scheme, shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  return context;
}

std::expected<void, Failure> create_window(Shell* shell, const Options& options) {
  const auto& w = shell->ctx->window;
  WebKitWebContext* context = make_context(shell);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::qm", G_CALLBACK(on_script_message), shell);
  if (!webkit_user_content_manager_register_script_message_handler(content, "qm")) {
    return std::unexpected(Failure{FailureKind::setup, "the page bridge could not be registered"});
  }
  std::string script = bridge_script(shell->secret);
  if (!options.extra_script.empty()) script += "\n" + options.extra_script;
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  GtkWidget* view_widget = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(context);
  if (view_widget == nullptr) return std::unexpected(Failure{FailureKind::setup, "the web view could not be created"});
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);

  GdkRGBA bg{w.background[0] / 255.0, w.background[1] / 255.0, w.background[2] / 255.0, w.background[3] / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (window == nullptr) return std::unexpected(Failure{FailureKind::setup, "the window could not be created"});
  gtk_widget_set_name(window, w.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_widget_set_size_request(view_widget, w.min_width, w.min_height);
  set_icon(GTK_WINDOW(window), shell->ctx->window_icon_png);

  GtkCssProvider* css = gtk_css_provider_new();
  std::string css_text = text::format("window { background-color: rgba({},{},{},{}); }", w.background[0],
                                      w.background[1], w.background[2], w.background[3] / 255.0);
  gtk_css_provider_load_from_data(css, css_text.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  gtk_container_add(GTK_CONTAINER(window), view_widget);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

  shell->window = window;
  shell->view = std::make_shared<ViewRef>(view);
  shell->events = std::make_shared<ShellEvents>(shell->view);

  std::string page = std::string(kOrigin) + "/" + w.page;
  webkit_web_view_load_uri(view, page.c_str());
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
  return {};
}

}  // namespace

std::expected<void, Failure> run_app(const AppContext& ctx, PageCallHandler handler, Options options) {
  g_set_prgname(ctx.identifier.c_str());
  g_set_application_name(ctx.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    return std::unexpected(Failure{FailureKind::setup, "cannot open display: the window system is not available"});
  }
  static Shell shell;
  shell.ctx = &ctx;
  shell.handler = std::move(handler);
  shell.secret = uuid_v4_simple();
  g_shell = &shell;
  if (auto r = create_window(&shell, options); !r) return r;
  gtk_main();
  return {};
}

void quit() {
  on_main([] {
    if (g_shell != nullptr && g_shell->window != nullptr) {
      gtk_widget_destroy(g_shell->window);
      g_shell->window = nullptr;
    }
  });
}

}  // namespace qm::shell
