// KLKerboXAppAddOn: the window front end of XKerbolan and XKerbolan_ssl.
// Its constructor registers the main window class and shows the main window
// (the program's name, the hint "press 'q' to quit", the menu "Datei" >
// "Beenden" and "Hilfe" > "Info..."); run() runs the viewport (which starts
// the servers), then the message loop until the quit message, then shuts the
// viewport down. Closing the window, "Beenden" and the key 'q' end the loop
// with exit code 0. Written against the window-message layer of platform/;
// main thread only; it does not own the viewport.
#pragma once

#include "platform/KLPlatformWindow.h"

class KLAppViewportBaseKerboOneTwo;

// The process-wide values of the window front end: the instance (kept for
// the about box), the window title (string 103) and the window class name
// (string 109).
inline constexpr int KLWindowTextSize = 1024;
extern klplatform::InstanceHandle windowInstance;
extern char windowTitle[KLWindowTextSize];
extern char windowClassName[KLWindowTextSize];

class KLKerboXAppAddOn {
public:
    // Raises "can't initialise instance" when the main window cannot be made
    // (no display). The previous instance and the command line are not used.
    KLKerboXAppAddOn(KLAppViewportBaseKerboOneTwo* viewport, klplatform::InstanceHandle instance,
                     klplatform::InstanceHandle previousInstance, const char* commandLine, int showCommand);
    KLKerboXAppAddOn(const KLKerboXAppAddOn&) = delete;
    KLKerboXAppAddOn& operator=(const KLKerboXAppAddOn&) = delete;

    // The message loop, with the accelerators, until the quit message; sets
    // the done flag. Always true.
    virtual bool processEvents();
    virtual ~KLKerboXAppAddOn();
    virtual void beforeRun() {}
    virtual void run();
    virtual void afterRun() {}
    // The quit message's parameter (low 32 bits).
    virtual int exitCode();

    bool done() const { return done_; }

private:
    KLAppViewportBaseKerboOneTwo* viewport_; // not owned
    klplatform::InstanceHandle instance_;
    bool done_ = false;
    klplatform::Message message_{};
    klplatform::AcceleratorHandle accelerators_ = nullptr;
};

// Registers the main window class (string 109) with mainWindowProc, the class
// menu and the window colour. The class atom, 0 on failure.
unsigned registerMainWindowClass(klplatform::InstanceHandle instance);
// Keeps the instance, creates the main window (300 x 400, no sizing
// border), shows it with the show command and paints it once. False when no
// window results.
bool createMainWindow(klplatform::InstanceHandle instance, int showCommand);
klplatform::LResult mainWindowProc(klplatform::WindowHandle window, unsigned message, klplatform::WParam wParam,
                                   klplatform::LParam lParam);
bool aboutDialogProc(klplatform::WindowHandle dialog, unsigned message, klplatform::WParam wParam,
                     klplatform::LParam lParam);
