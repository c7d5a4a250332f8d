#include "zavmeter/ui/ZAVmeterApp.h"

#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

#include "zavmeter/ui/MeterWindow.h"
#include "zavmeter/ui/ZAVmeterDlg.h"

CZAVmeterApp theApp;

namespace {

CZAVmeterDlg* g_pDialog = nullptr;  // the dialog while its window runs

// The X server has gone (or the connection to it broke). Xlib ends the process when this
// returns, and the toolkit's own handler ends it at once, without the dialog's closing;
// this one writes the log of a running run first.
int OnDisplayConnectionLost(Display* /*display*/) {
    std::fprintf(stderr, "zavmeter: the connection to the display is lost\n");
    if (g_pDialog != nullptr) {
        g_pDialog->OnDisplayLost();
    }
    std::_Exit(1);
}

}  // namespace

bool CZAVmeterApp::InitInstance(int argc, char** argv, bool& displayed) {
    g_set_prgname("zavmeter");
    g_set_application_name("ZAVmeter");
    displayed = gtk_init_check(&argc, &argv) != FALSE;
    if (!displayed) {
        std::fprintf(stderr,
                     "zavmeter: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)\n");
        return false;
    }
    if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
        XSetIOErrorHandler(&OnDisplayConnectionLost);
    }
    CMeterWindow window;
    {
        CZAVmeterDlg dialog(window);
        window.Attach(&dialog);
        dialog.OnInitDialog();
        g_pDialog = &dialog;
        window.Run();
        g_pDialog = nullptr;
        window.Attach(nullptr);
    }  // the dialog's closing: the last log, the listener, the engine
    return false;
}
