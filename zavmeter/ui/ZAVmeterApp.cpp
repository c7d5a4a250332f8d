#include "ZAVmeterApp.h"

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdio>

#include "MeterWindow.h"
#include "ZAVmeterDlg.h"

CZAVmeterApp theApp;

bool CZAVmeterApp::InitInstance(int argc, char** argv, bool& displayed) {
    g_set_prgname("zavmeter");
    g_set_application_name("ZAVmeter");
    displayed = gtk_init_check(&argc, &argv) != FALSE;
    if (!displayed) {
        std::fprintf(stderr,
                     "zavmeter: cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)\n");
        return false;
    }
    CMeterWindow window;
    {
        CZAVmeterDlg dialog(window);
        window.Attach(&dialog);
        dialog.OnInitDialog();
        window.Run();
        window.Attach(nullptr);
    }  // the dialog's closing: the last log, the listener, the engine
    return false;
}
