// KLKerboXAppAddOn, the main window's procedure and the about box.
#include "app/KLKerboXAppAddOn.h"

#include "app/KLAppViewportBaseKerboOneTwo.h"
#include "core/KLException.h"
#include "resources/KLWindowResources.h"

using namespace klplatform;

// Set by createMainWindow; mainWindowProc needs it to open the about box, because a window
// procedure is given no instance.
InstanceHandle windowInstance = nullptr;
// Filled by the constructor from the resources before registerMainWindowClass and createMainWindow
// read it, so loading must come first.
char windowTitle[KLWindowTextSize] = "";
char windowClassName[KLWindowTextSize] = "";

namespace {
constexpr char quitHint[] = "press 'q' to quit";
} // namespace

KLKerboXAppAddOn::KLKerboXAppAddOn(KLAppViewportBaseKerboOneTwo* viewport, InstanceHandle instance, InstanceHandle,
                                   const char*, int showCommand)
    : viewport_(viewport), instance_(instance)
{
    // Both strings are loaded before registration because the class is registered and the window
    // created under the name in windowClassName.
    loadString(instance, KLResourceTitle, windowTitle, KLWindowTextSize);
    loadString(instance, KLResourceWindowClass, windowClassName, KLWindowTextSize);
    // A failed registration shows as a failure to create the window.
    registerMainWindowClass(instance);
    if (!createMainWindow(instance, showCommand))
        throw KLException("can't initialise instance", 167, "KLKerboXAppAddOn");
}

KLKerboXAppAddOn::~KLKerboXAppAddOn() = default;

bool KLKerboXAppAddOn::processEvents()
{
    // The accelerators come from the same resource id as the class menu.
    accelerators_ = loadAccelerators(instance_, KLResourceWindowClass);
    // getMessage gives false on the quit message, which then stays in message_ for exitCode.
    while (getMessage(message_)) {
        // A keystroke turned into a command by the accelerator table is neither translated nor
        // dispatched again.
        if (!translateAccelerator(message_.window, accelerators_, message_)) {
            translateMessage(message_);
            dispatchMessage(message_);
        }
    }
    done_ = true;
    return true;
}

void KLKerboXAppAddOn::run()
{
    viewport_->run(true);
    // processEvents always sets done_, so this loop makes one pass.
    while (!done_)
        processEvents();
    viewport_->shutdown();
}

int KLKerboXAppAddOn::exitCode()
{
    // postQuitMessage(0) from any of the three quit paths leaves wParam 0, so the exit code is 0.
    return static_cast<int>(static_cast<std::uint32_t>(message_.wParam));
}

unsigned registerMainWindowClass(InstanceHandle instance)
{
    WindowClass windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.windowProc = mainWindowProc;
    windowClass.instance = instance;
    windowClass.icon = loadIcon(instance, KLResourceIcon);
    windowClass.cursor = loadCursor(nullptr, IDC_ARROW);
    windowClass.background = COLOR_WINDOW + 1;
    windowClass.menuId = KLResourceWindowClass;
    windowClass.className = windowClassName;
    windowClass.smallIcon = loadIcon(instance, KLResourceSmallIcon);
    return registerClass(windowClass);
}

bool createMainWindow(InstanceHandle instance, int showCommand)
{
    windowInstance = instance;
    const WindowHandle window =
        createWindow(windowClassName, windowTitle, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX,
                     CW_USEDEFAULT, 0, 300, 400, nullptr, 0, instance, nullptr);
    if (!window)
        return false;
    showWindow(window, showCommand);
    updateWindow(window);
    return true;
}

LResult mainWindowProc(WindowHandle window, unsigned message, WParam wParam, LParam lParam)
{
    switch (message) {
    // Reached after "Beenden" destroys the window or after the window is closed, so all of them
    // end the message loop.
    case WM_DESTROY:
        postQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PaintStruct paint;
        const DeviceContext dc = beginPaint(window, paint);
        textOut(dc, 5, 20, windowTitle);
        // 17 is the length of quitHint without its terminating zero.
        textOut(dc, 5, 60, std::string_view(quitHint, 17));
        endPaint(window, paint);
        return 0;
    }
    case WM_CHAR:
        // Only lowercase 'q' quits; 'Q' and every other character go to defWindowProc.
        if (wParam == 'q') {
            postQuitMessage(0);
            return 0;
        }
        break;
    case WM_COMMAND:
        if (lowWord(wParam) == KLCommandAbout) {
            // Modal: returns once aboutDialogProc ends the dialog, and its result is not used.
            dialogBox(windowInstance, KLResourceAboutBox, window, aboutDialogProc);
            return 0;
        }
        if (lowWord(wParam) == KLCommandExit) {
            destroyWindow(window);
            return 0;
        }
        break;
    }
    return defWindowProc(window, message, wParam, lParam);
}

bool aboutDialogProc(WindowHandle dialog, unsigned message, WParam wParam, LParam)
{
    if (message == WM_INITDIALOG)
        return true;
    if (message == WM_COMMAND && (lowWord(wParam) == IDOK || lowWord(wParam) == IDCANCEL)) {
        // The button id becomes the dialog's result.
        endDialog(dialog, lowWord(wParam));
        return true;
    }
    return false;
}
