#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "zavmeter/ui/DialogHost.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

class CSuspendWatcher;
class CZAVmeterDlg;

//! The meter's window: a GTK window whose whole client area is a web view showing the
//! meter's page, served from the program's resources through the res: URI scheme
//! ("res://ZAVmeter.exe/PNG/START.PNG"). Clicks on the page reach the dialog through a
//! script message handler; the dialog's changes reach the page as scripts. Every call is
//! made on the GTK thread.
class CMeterWindow : public IDialogHost, public IPage {
  public:
    //! Builds the window and starts loading the page (after gtk_init).
    CMeterWindow();
    CMeterWindow(const CMeterWindow&) = delete;
    CMeterWindow& operator=(const CMeterWindow&) = delete;
    ~CMeterWindow() override;

    //! The dialog that gets the window's events (null: none).
    void Attach(CZAVmeterDlg* dialog) { m_pDialog = dialog; }
    //! Shows the window and runs the main loop until the window is closed (close box,
    //! Alt+F4) or the process is asked to end (SIGTERM, SIGINT, SIGHUP: its terminal or
    //! session has gone); message boxes still open close with the window.
    void Run();

    // IDialogHost
    IPage& Page() override { return *this; }
    void SetTitle(const std::string& title) override;
    void ShowMessageBox(const std::string& text, std::function<void()> closed) override;
    bool OpenWithDefaultProgram(const std::string& path, std::string& error) override;
    std::string DocumentsFolder() const override;
    std::string TempFolder() const override;

    // IPage
    bool ElementExists(std::string_view id) const override { return m_ids.Contains(id); }
    void ReplaceOuterHtml(std::string_view id, const std::string& markup) override;
    void BindClicks(const std::vector<std::string_view>& ids) override;
    void SetTexts(const std::vector<PageText>& texts) override;
    void SetStyleTop(std::string_view id, float pixels) override;

  private:
    static void OnLoadChanged(WebKitWebView* view, int event, CMeterWindow* self);
    static void OnScriptMessage(void* manager, void* result, CMeterWindow* self);
    static int OnKeyPress(GtkWidget* widget, void* event, CMeterWindow* self);
    static int OnDelete(GtkWidget* widget, void* event, CMeterWindow* self);
    static int OnQuitSignal(void* self);
    //! Closes the message boxes still open, without their closed functions.
    void CloseMessageBoxes();
    //! Runs a script on the page. The scripts of one turn of the main loop go to the page
    //! together, in one call, when the turn is over; before the page has loaded, scripts
    //! wait for it.
    void RunScript(const std::string& script);
    static int OnSendScripts(void* self);

    GtkWidget* m_pWindow = nullptr;
    WebKitWebContext* m_pContext = nullptr;
    WebKitWebView* m_pView = nullptr;
    GMainLoop* m_pLoop = nullptr;
    CZAVmeterDlg* m_pDialog = nullptr;
    std::unique_ptr<CSuspendWatcher> m_pSuspend;
    CElementIds m_ids;                           // what is on the page now
    std::set<std::string, std::less<>> m_bound;  // ids whose clicks are bound
    bool m_bLoaded = false;
    std::vector<std::string> m_pending;  // scripts waiting for the page
    std::string m_strScripts;            // scripts of this turn of the main loop
    unsigned m_nSendSource = 0;          // the idle source that sends them, 0: none
    std::set<GtkWidget*> m_boxes;        // message boxes open now
};
