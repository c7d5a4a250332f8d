#include "zavmeter/ui/MeterWindow.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "platform/power/SuspendWatcher.h"
#include "zavmeter/ui/MeterResources.h"
#include "zavmeter/ui/ZAVmeterDlg.h"

namespace {

constexpr const char* kScheme = "res";
constexpr std::string_view kHost = "ZAVmeter.exe";
constexpr const char* kPageUri = "res://ZAVmeter.exe/HTML/ZAVmeter.htm";
constexpr const char* kScriptHandler = "zav";
// The page's size: the dialog template's 433 x 240 dialog units in its 8-point font.
constexpr int kWidth = 650;
constexpr int kHeight = 390;
// Dragging an image a little would start a drag and swallow the click.
constexpr const char* kUserStyle = "img { -webkit-user-drag: none; }";

// The program's icon, by the name under which the desktop's icon theme holds it (the menu
// entry's icon), and the same images compiled in, the fallback of every window of the program
// where the theme lacks them (a meter run from its build tree).
constexpr const char* kIconName = "zavmeter";
constexpr const char* kIconSizes[] = {"16", "22", "24", "32", "48", "64", "128", "256"};

void SetProgramIcon(GtkWindow* window) {
    GList* icons = nullptr;
    for (const char* size : kIconSizes) {
        const std::string path = std::string("/zavmeter/ICON/") + size + ".png";
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) {
            icons = g_list_append(icons, icon);
        }
    }
    gtk_window_set_default_icon_list(icons);  // takes its own references
    g_list_free_full(icons, g_object_unref);
    gtk_window_set_icon_name(window, kIconName);
}

//! `text` as a JavaScript string literal.
std::string JsString(std::string_view text) {
    std::string literal(1, '"');
    for (const char c : text) {
        switch (c) {
            case '"':
                literal += "\\\"";
                break;
            case '\\':
                literal += "\\\\";
                break;
            case '\n':
                literal += "\\n";
                break;
            case '\r':
                literal += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    literal += escaped;
                } else if (c == '<') {
                    literal += "\\x3c";  // keeps "</script>" out of any page text
                } else {
                    literal += c;
                }
        }
    }
    literal += '"';
    return literal;
}

//! The script that calls page function `function` with the given argument texts.
std::string Call(std::string_view function, std::initializer_list<std::string_view> arguments) {
    std::string script(function);
    script += '(';
    for (const std::string_view argument : arguments) {
        if (script.back() != '(') {
            script += ", ";
        }
        script += argument;
    }
    script += ");";
    return script;
}

const char* MimeType(std::string_view path) {
    const auto endsWith = [path](std::string_view suffix) {
        return path.size() >= suffix.size() &&
               g_ascii_strcasecmp(std::string(path.substr(path.size() - suffix.size())).c_str(),
                                  std::string(suffix).c_str()) == 0;
    };
    if (endsWith(".png")) {
        return "image/png";
    }
    if (endsWith(".htm") || endsWith(".html")) {
        return "text/html";
    }
    if (endsWith(".js")) {
        return "text/javascript";
    }
    return "application/octet-stream";
}

// res://ZAVmeter.exe/PATH: the program's resource PATH; every other host is unknown.
void ServeResource(WebKitURISchemeRequest* request, gpointer /*unused*/) {
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const std::string_view prefix = "res://";
    std::string bytes;
    if (uri.size() > prefix.size()) {
        const std::string_view rest = uri.substr(prefix.size());
        const size_t slash = rest.find('/');
        const std::string host(rest.substr(0, slash));
        const std::string path(slash == std::string_view::npos ? "" : rest.substr(slash));
        if (g_ascii_strcasecmp(host.c_str(), std::string(kHost).c_str()) == 0 &&
            MeterResource(path, bytes)) {
            GBytes* data = g_bytes_new(bytes.data(), bytes.size());
            GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
            webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(bytes.size()),
                                             MimeType(path));
            g_object_unref(stream);
            g_bytes_unref(data);
            return;
        }
    }
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no resource %.*s",
                                static_cast<int>(uri.size()), uri.data());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

CMeterWindow::CMeterWindow() {
    std::string page;
    MeterResource(kPageResource, page);
    m_ids = CElementIds::FromHtml(page);

    // An ephemeral context writes nothing under the user's cache or data folders. The
    // scheme is registered before the first view exists; as a "local" scheme its images
    // would not load, secure and CORS-enabled do no harm.
    m_pContext = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(m_pContext, kScheme, &ServeResource, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_pContext);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string script;
    MeterResource("/JS/page.js", script);
    std::string ids;
    for (const std::string_view id : CZAVmeterDlg::EventMapIds()) {
        m_bound.emplace(id);
        ids += ids.empty() ? "[" : ",";
        ids += JsString(id);
    }
    ids += ']';
    script += Call("zavBindWhenParsed", {ids});
    WebKitUserScript* user =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
    WebKitUserStyleSheet* style =
        webkit_user_style_sheet_new(kUserStyle, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(content, style);
    webkit_user_style_sheet_unref(style);
    webkit_user_content_manager_register_script_message_handler(content, kScriptHandler);
    g_signal_connect(content, "script-message-received::zav",
                     G_CALLBACK(&CMeterWindow::OnScriptMessage), this);

    WebKitSettings* settings = webkit_settings_new();
    // Software GL under a virtual display costs three times the processor time.
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    m_pView = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_pContext,
                                           "user-content-manager", content, "settings", settings,
                                           nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    g_signal_connect(m_pView, "load-changed", G_CALLBACK(&CMeterWindow::OnLoadChanged), this);
    // The page is the whole program: no browser menu on it.
    g_signal_connect(m_pView, "context-menu", G_CALLBACK(+[] { return TRUE; }), nullptr);

    m_pWindow = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_pWindow), CZAVmeterDlg::kCaption);
    gtk_window_set_resizable(GTK_WINDOW(m_pWindow), FALSE);
    gtk_widget_set_size_request(GTK_WIDGET(m_pView), kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(m_pWindow), GTK_WIDGET(m_pView));
    SetProgramIcon(GTK_WINDOW(m_pWindow));
    g_signal_connect(m_pWindow, "key-press-event", G_CALLBACK(&CMeterWindow::OnKeyPress), this);
    g_signal_connect(m_pWindow, "delete-event", G_CALLBACK(&CMeterWindow::OnDelete), this);

    m_pSuspend = std::make_unique<CSuspendWatcher>([this] {
        if (m_pDialog != nullptr) {
            m_pDialog->OnPowerBroadcast(CZAVmeterDlg::PBT_APMSUSPEND);
        }
    });
    m_pLoop = g_main_loop_new(nullptr, FALSE);
    webkit_web_view_load_uri(m_pView, kPageUri);
}

CMeterWindow::~CMeterWindow() {
    if (m_nSendSource != 0) {
        g_source_remove(m_nSendSource);
    }
    CloseMessageBoxes();
    m_pSuspend.reset();
    gtk_widget_destroy(m_pWindow);  // with the view
    g_object_unref(m_pContext);
    g_main_loop_unref(m_pLoop);
}

void CMeterWindow::Run() {
    const guint term = g_unix_signal_add(SIGTERM, &CMeterWindow::OnQuitSignal, this);
    const guint interrupt = g_unix_signal_add(SIGINT, &CMeterWindow::OnQuitSignal, this);
    const guint hangup = g_unix_signal_add(SIGHUP, &CMeterWindow::OnQuitSignal, this);
    gtk_widget_show_all(m_pWindow);
    g_main_loop_run(m_pLoop);
    CloseMessageBoxes();  // at once, not after the dialog has stopped its threads
    g_source_remove(term);
    g_source_remove(interrupt);
    g_source_remove(hangup);
}

int CMeterWindow::OnQuitSignal(void* self) {
    g_main_loop_quit(static_cast<CMeterWindow*>(self)->m_pLoop);
    return G_SOURCE_CONTINUE;
}

int CMeterWindow::OnDelete(GtkWidget* /*widget*/, void* /*event*/, CMeterWindow* self) {
    g_main_loop_quit(self->m_pLoop);
    return TRUE;  // the window goes with the object, after the dialog
}

int CMeterWindow::OnKeyPress(GtkWidget* /*widget*/, void* event, CMeterWindow* /*self*/) {
    // Enter and Escape arrive at the page as Tab: they move the focus and close nothing.
    auto* key = static_cast<GdkEventKey*>(event);
    uint32_t keyval = key->keyval;
    if (CZAVmeterDlg::PreTranslateMessage(keyval)) {
        key->keyval = keyval;
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()),
                                              keyval, &keys, &count) &&
            count > 0) {
            key->hardware_keycode = static_cast<guint16>(keys[0].keycode);
        }
        g_free(keys);
    }
    return FALSE;  // on to the page
}

void CMeterWindow::OnLoadChanged(WebKitWebView* /*view*/, int event, CMeterWindow* self) {
    if (event != WEBKIT_LOAD_FINISHED) {
        return;
    }
    self->m_bLoaded = true;
    std::vector<std::string> pending;
    pending.swap(self->m_pending);
    for (const std::string& script : pending) {
        self->RunScript(script);
    }
    if (self->m_pDialog != nullptr) {
        self->m_pDialog->OnDocumentComplete();
    }
}

void CMeterWindow::OnScriptMessage(void* /*manager*/, void* result, CMeterWindow* self) {
    JSCValue* value =
        webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
    if (!jsc_value_is_string(value) || self->m_pDialog == nullptr) {
        return;
    }
    char* id = jsc_value_to_string(value);
    const std::string clicked = id;
    g_free(id);
    self->m_pDialog->OnPageClick(clicked);
}

void CMeterWindow::RunScript(const std::string& script) {
    if (!m_bLoaded) {
        m_pending.push_back(script);
        return;
    }
    // Each call to the page costs a message to its process; a refresh that sets the texts
    // and moves the slider, or a click that swaps an image and sets texts, sends one.
    m_strScripts += script;
    if (m_nSendSource == 0) {
        m_nSendSource =
            g_idle_add_full(G_PRIORITY_DEFAULT, &CMeterWindow::OnSendScripts, this, nullptr);
    }
}

int CMeterWindow::OnSendScripts(void* self) {
    auto* window = static_cast<CMeterWindow*>(self);
    window->m_nSendSource = 0;
    std::string scripts;
    scripts.swap(window->m_strScripts);
    webkit_web_view_evaluate_javascript(window->m_pView, scripts.c_str(),
                                        static_cast<gssize>(scripts.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

void CMeterWindow::SetTitle(const std::string& title) {
    gtk_window_set_title(GTK_WINDOW(m_pWindow), title.c_str());
}

void CMeterWindow::ShowMessageBox(const std::string& text, std::function<void()> closed) {
    // Not modal: a box has no owner, and the window goes on taking clicks and its close
    // request while the box shows.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_OTHER,
                                            GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(box), CZAVmeterDlg::kCaption);
    gtk_window_set_position(GTK_WINDOW(box), GTK_WIN_POS_CENTER);
    m_boxes.insert(box);
    g_signal_connect(box, "destroy", G_CALLBACK(+[](GtkWidget* dialog, CMeterWindow* self) {
                         self->m_boxes.erase(dialog);
                     }),
                     this);
    g_signal_connect_data(
        box, "response", G_CALLBACK(+[](GtkWidget* dialog, gint /*response*/, gpointer data) {
            const std::function<void()> onClosed = *static_cast<std::function<void()>*>(data);
            gtk_widget_destroy(dialog);
            onClosed();
        }),
        new std::function<void()>(std::move(closed)),
        [](gpointer data, GClosure* /*closure*/) {
            delete static_cast<std::function<void()>*>(data);
        },
        G_CONNECT_DEFAULT);
    gtk_widget_show(box);
}

void CMeterWindow::CloseMessageBoxes() {
    const std::set<GtkWidget*> boxes = m_boxes;
    for (GtkWidget* box : boxes) {
        gtk_widget_destroy(box);  // its destroy handler forgets it
    }
}

bool CMeterWindow::OpenWithDefaultProgram(const std::string& path, std::string& error) {
    // GIO's own launch says whether a program was found and started; gtk_show_uri_on_window
    // launches in the background and reports success even when no program opens the file.
    GError* failure = nullptr;
    char* uri = g_filename_to_uri(path.c_str(), nullptr, &failure);
    bool opened = false;
    if (uri != nullptr) {
        GdkAppLaunchContext* context =
            gdk_display_get_app_launch_context(gtk_widget_get_display(m_pWindow));
        opened = g_app_info_launch_default_for_uri(uri, G_APP_LAUNCH_CONTEXT(context), &failure);
        g_object_unref(context);
        g_free(uri);
    }
    if (!opened) {
        error = failure != nullptr ? failure->message : "no program to open it";
        g_clear_error(&failure);
    }
    return opened;
}

std::string CMeterWindow::DocumentsFolder() const {
    // The user's documents folder of the XDG user directories; where none is set up, the
    // folder "Documents" in the home folder, the name those directories give it by default.
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return documents != nullptr ? documents : std::string(g_get_home_dir()) + "/Documents";
}

std::string CMeterWindow::TempFolder() const {
    return g_get_tmp_dir();
}

void CMeterWindow::ReplaceOuterHtml(std::string_view id, const std::string& markup) {
    if (!m_ids.Contains(id)) {
        return;
    }
    const std::string newId = CElementIds::IdOf(markup);
    m_ids.Replace(id, markup);
    const bool bind = m_bound.find(newId) != m_bound.end();
    RunScript(
        Call("zavReplace", {JsString(id), JsString(markup), bind ? JsString(newId) : "null"}));
}

void CMeterWindow::BindClicks(const std::vector<std::string_view>& ids) {
    std::string script;
    for (const std::string_view id : ids) {
        m_bound.emplace(id);
        script += Call("zavBind", {JsString(id)});
    }
    RunScript(script);
}

void CMeterWindow::SetTexts(const std::vector<PageText>& texts) {
    std::string plain;
    std::string markup;
    for (const PageText& t : texts) {
        std::string& target = t.html ? markup : plain;
        target += target.empty() ? "{" : ",";
        target += JsString(t.id);
        target += ':';
        target += JsString(*t.text);
    }
    plain += plain.empty() ? "{}" : "}";
    markup += markup.empty() ? "{}" : "}";
    RunScript(Call("zavSetTexts", {plain, markup}));
}

void CMeterWindow::SetStyleTop(std::string_view id, float pixels) {
    char number[32];
    std::snprintf(number, sizeof number, "%g", static_cast<double>(pixels));
    RunScript(Call("zavSetTop", {JsString(id), number}));
}
