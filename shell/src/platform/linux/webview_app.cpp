// The desktop app on Linux: one GTK window with a WebKitGTK view that serves the embedded
// front end on the "quorvel" scheme and answers the command bridge.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "app/desktop_app.hpp"
#include "app/shell_core.hpp"
#include "app/startup.hpp"
#include "assets/asset_server.hpp"
#include "build_config.hpp"
#include "core/app_identity.hpp"
#include "core/json.hpp"
#include "core/platform.hpp"
#include "files/files_plugin.hpp"
#include "log/log.hpp"
#include "platform/linux/service_notifications.hpp"
#include "platform/linux/service_process.hpp"
#include "platform/linux/webview_automation.hpp"
#include "platform/linux/webview_bridge.hpp"
#include "platform/linux/webview_dialogs.hpp"
#include "platform/linux/webview_file_dialogs.hpp"
#include "platform/linux/webview_glib_log.hpp"
#include "platform/linux/webview_main_thread.hpp"
#include "platform/linux/webview_scheme.hpp"
#include "platform/linux/webview_startup_trace.hpp"
#include "platform/linux/webview_workarounds.hpp"

namespace quorvel {

namespace {

constexpr int kInitialWidth = 1440;
constexpr int kInitialHeight = 900;
constexpr int kMinimumWidth = 1024;
constexpr int kMinimumHeight = 640;
constexpr const char* kWindowTitle = "Quorvel";
constexpr const char* kLogTarget = "quorvel::webview";

using platform::on_main_thread;

class DesktopApp {
  public:
    DesktopApp(int argc, char** argv) : argc_(argc), argv_(argv) {}

    int run();

  private:
    void build_core();
    void start_page();
    void create_window();
    WebKitWebView* create_web_view(bool automation);
    void install_user_scripts(WebKitUserContentManager* manager);

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);

    void hand_to_opener(const std::string& uri);
    void clear_web_storage();
    void request_exit(int code);

    int argc_;
    char** argv_;
    AppPaths paths_;
    ThreadPool workers_{8};
    ShellCore core_;
    std::unique_ptr<assets::AssetServer> assets_;
    std::unique_ptr<platform::WebViewBridge> bridge_;
    WebKitWebContext* web_context_ = nullptr;  // kept alive until the process ends
    WebKitWebView* web_view_ = nullptr;
    GtkWidget* window_ = nullptr;
    bool automation_ = false;
    int exit_code_ = 0;
};

void DesktopApp::build_core() {
    paths_ = platform::resolve_app_paths();
    PlatformHooks hooks;
    hooks.open_url = platform::open_url_with_default_handler;
    hooks.exit_process = [this](int code) { on_main_thread([this, code] { request_exit(code); }); };
    hooks.restart_process = [] { on_main_thread([] { platform::restart_current_process(); }); };
    hooks.choose_path = [this](const FileDialogRequest& request) {
        // Under WebDriver automation a test answers the chooser (a native dialog cannot be
        // driven); in normal use the variable is ignored.
        if (automation_) {
            if (auto answer = files::automation_chooser_answer()) return *answer;
        }
        if (!window_) throw CommandError("the window is not open");
        return platform::choose_path_from_worker(GTK_WINDOW(window_), request);
    };
    hooks.clear_web_storage = [this] { clear_web_storage(); };
    // Desktop notifications: a click raises the window.
    hooks.present_window = [this] {
        on_main_thread([this] {
            if (window_) gtk_window_present(GTK_WINDOW(window_));
        });
    };
    notifications::install_notification_service(platform::desktop_notification_service());

    run_on_large_stack([&] {
        build_shell_core(core_, workers_, hooks, automation_);
        auto policy =
            build::kDevelopmentBuild
                ? assets::SecurityPolicy::development(build::kCloudApiHost, build::kWebsiteHost)
                : assets::SecurityPolicy::production(build::kCloudApiHost, build::kWebsiteHost);
        assets_ = std::make_unique<assets::AssetServer>(assets::embedded_asset_table(),
                                                        std::move(policy));
    });
    // Commands the page sends before the plugins are set up wait in the bridge.
    bridge_ = std::make_unique<platform::WebViewBridge>(*core_.router);
}

// Called on a worker thread by the factory reset: asks the web view's data manager, on the
// main thread, to delete everything it stored (local storage, IndexedDB, cookies, caches)
// and waits for the answer. Deleting the folders instead would pull the files from under
// the running web processes, which keep their contents and write them back.
void DesktopApp::clear_web_storage() {
    auto outcome = std::make_shared<std::promise<std::string>>();
    auto finished = outcome->get_future();
    on_main_thread([this, outcome] {
        if (!web_context_) {
            outcome->set_value("the web view does not exist yet");
            return;
        }
        WebKitWebsiteDataManager* manager =
            webkit_web_context_get_website_data_manager(web_context_);
        auto* pending = new std::shared_ptr<std::promise<std::string>>(outcome);
        webkit_website_data_manager_clear(
            manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<std::promise<std::string>>> promise(
                    static_cast<std::shared_ptr<std::promise<std::string>>*>(data));
                GError* error = nullptr;
                webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source),
                                                         result, &error);
                std::string reason;
                if (error) {
                    reason = error->message;
                    g_error_free(error);
                }
                (*promise)->set_value(reason);
            },
            pending);
    });
    std::string reason = finished.get();
    if (!reason.empty()) throw std::runtime_error(reason);
}

void DesktopApp::install_user_scripts(WebKitUserContentManager* manager) {
    for (const auto& script : assets::embedded_asset_table().injected_scripts) {
        std::string source(script.source);
        WebKitUserScript* user_script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, user_script);
        webkit_user_script_unref(user_script);
    }
    if (automation_) platform::add_automation_scripts(manager);
    bridge_->attach(manager);
}

WebKitWebView* DesktopApp::create_web_view(bool automation) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    install_user_scripts(manager);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", manager,
                                              "is-controlled-by-automation", automation, nullptr));
    g_object_unref(manager);

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, build::kDevelopmentBuild);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_zoom_text_only(settings, FALSE);

    // The dark theme's page colour until the page paints: no white flash at start.
    GdkRGBA background{0x12 / 255.0, 0x15 / 255.0, 0x1c / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    return view;
}

// The web context and view, loading the page: the web process starts while the plugins are
// still being set up. The view joins the window later.
void DesktopApp::start_page() {
    std::string data_dir = (paths_.data_dir / identity::kWebViewDataFolder).string();
    std::string cache_dir = (paths_.data_dir / identity::kWebViewCacheFolder).string();
    WebKitWebsiteDataManager* data_manager =
        webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                        "base-cache-directory", cache_dir.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);

    platform::register_asset_scheme(web_context_, *assets_);
    if (automation_) platform::allow_automation(web_context_, &web_view_);

    web_view_ = create_web_view(automation_);
    bridge_->bind_view(web_view_);
    // The root path serves "index.html" and lets the router start at "/".
    std::string start_uri = platform::embedded_origin_prefix();
    webkit_web_view_load_uri(web_view_, start_uri.c_str());
}

void DesktopApp::create_window() {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(window_), kInitialWidth, kInitialHeight);
    GdkGeometry hints{};
    hints.min_width = kMinimumWidth;
    hints.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(GTK_WINDOW(window_), TRUE);
    gtk_widget_set_name(window_, "main");
    // The window shows the dark theme's page colour until the web view has painted.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "window#main { background-color: #12151c; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }),
                     nullptr);

    platform::install_script_dialogs(web_view_, GTK_WINDOW(window_));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));
    gtk_widget_show_all(window_);
    gtk_window_present(GTK_WINDOW(window_));
}

void DesktopApp::hand_to_opener(const std::string& uri) {
    // The same command, URL scope and worker pool as a link the page sends itself.
    core_.router->invoke(Caller{std::string(kMainWindowLabel), true}, "plugin:opener|open_url",
                         Json{{"url", uri}}, nullptr, [uri](CommandResult result) {
                             if (!result.ok && !result.payload.starts_with("Not allowed to open"))
                                 log::warn("quorvel::opener", result.payload);
                         });
}

gboolean DesktopApp::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
    auto* app = static_cast<DesktopApp*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (!new_window && platform::is_embedded_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Everything else stays out of the app's view; links go to the user's default handler.
    if (uri && (webkit_navigation_action_is_user_gesture(action) ||
                webkit_navigation_action_get_navigation_type(action) ==
                    WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)) {
        app->hand_to_opener(uri);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

void DesktopApp::request_exit(int code) {
    exit_code_ = code;
    gtk_main_quit();
}

int DesktopApp::run() {
    automation_ = platform::started_by_webdriver(argc_, argv_);
    platform::apply_webkit_workarounds();
    platform::startup_trace("main");
    // Toolkit and web view warnings go to the log file from the start; those that come
    // before the log plugin has opened it are kept until it has.
    log::keep_early_records();
    platform::route_glib_log_to_file();
    build_core();
    // The plugins' set-up (log, database and its migrations) runs beside the connection to
    // the display and the start of the web process and page; the page's commands wait for
    // it. The window is created only once it has succeeded: a failed start shows no window.
    std::exception_ptr setup_failure;
    std::thread setup([this, &setup_failure] {
        try {
            setup_shell_plugins(core_, paths_);
        } catch (...) {
            setup_failure = std::current_exception();
        }
    });
    bool display = gtk_init_check(&argc_, &argv_);
    std::exception_ptr page_failure;
    if (display) {
        try {
            start_page();
            platform::startup_trace("web-view-created");
        } catch (...) {
            page_failure = std::current_exception();
        }
    }
    setup.join();
    if (setup_failure) std::rethrow_exception(setup_failure);
    if (page_failure) std::rethrow_exception(page_failure);
    platform::startup_trace("plugins-ready");
    if (!display) throw StartupError("cannot open the display (gtk_init failed)");
    create_window();
    bridge_->open();
    platform::startup_trace("window-created");
    platform::trace_first_frame(web_view_);
    gtk_main();
    return exit_code_;
}

}  // namespace

int run_desktop(int argc, char** argv) {
    int status = 0;
    try {
        DesktopApp app(argc, argv);
        status = app.run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvel: fatal error during start-up: %s\n", error.what());
        log::error("quorvel", std::string("fatal error during start-up: ") + error.what());
        std::fflush(nullptr);
        std::_Exit(kStartupFailureStatus);
    }
    // Workers may still hold long calls; nothing is saved at exit, so leave at once.
    log::uninstall();
    std::fflush(nullptr);
    std::_Exit(status);
}

}  // namespace quorvel
