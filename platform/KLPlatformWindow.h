// KLPlatformWindow: the window-message layer that the window front end is
// written against. It has the shape of a classic desktop window API: window
// classes, top-level windows with a class menu, one message queue with
// posted messages and a quit state, key-to-character translation, character
// accelerators, painting text, and modal dialogs built from compiled-in
// templates. The queue, the class and window tables, the default procedures
// and the modal loop live here; a backend shows the windows and turns its
// events into messages: GTK 3 in the programs (KLPlatformWindowGtk.cpp), a
// recording one in tests.
//
// Main thread only: every function here, every window procedure and every
// backend call runs on the thread that runs the message loop. The only way
// in from elsewhere is postMessageWhenReadable (a descriptor that another
// thread or a signal handler makes readable).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace klplatform {

using WParam = std::uintptr_t;
using LParam = std::intptr_t;
using LResult = std::intptr_t;

// A window or a dialog; null is "no window".
struct Window;
using WindowHandle = Window*;

// Messages (the numbers are those of the classic API).
inline constexpr unsigned WM_DESTROY = 0x0002;
inline constexpr unsigned WM_PAINT = 0x000F;
inline constexpr unsigned WM_CLOSE = 0x0010;
inline constexpr unsigned WM_QUIT = 0x0012;
// Key messages: wParam is the key code (VK_RETURN, VK_ESCAPE or 0 for any
// other key), lParam the character the key gives with the current layout and
// modifiers (Shift and Caps Lock applied, Ctrl+letter as a control
// character), 0 when it gives none. The SYS forms are sent while Alt is held.
inline constexpr unsigned WM_KEYDOWN = 0x0100;
inline constexpr unsigned WM_CHAR = 0x0102;
inline constexpr unsigned WM_SYSKEYDOWN = 0x0104;
inline constexpr unsigned WM_SYSCHAR = 0x0106;
inline constexpr unsigned WM_INITDIALOG = 0x0110;
// wParam: command id in the low word, source in the high word (0 menu,
// 1 accelerator, BN_CLICKED for a button).
inline constexpr unsigned WM_COMMAND = 0x0111;

inline constexpr unsigned VK_RETURN = 0x0D;
inline constexpr unsigned VK_ESCAPE = 0x1B;
inline constexpr unsigned BN_CLICKED = 0;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

// Show commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOW = 5;

// Class styles (accepted, meaningless for a backend that repaints the whole
// client area anyway).
inline constexpr unsigned CS_VREDRAW = 0x0001;
inline constexpr unsigned CS_HREDRAW = 0x0002;

// Window styles.
inline constexpr unsigned WS_MAXIMIZEBOX = 0x00010000;
inline constexpr unsigned WS_MINIMIZEBOX = 0x00020000;
inline constexpr unsigned WS_SYSMENU = 0x00080000;
inline constexpr unsigned WS_CAPTION = 0x00C00000;
inline constexpr unsigned WS_THICKFRAME = 0x00040000; // a sizing border
inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000);

// Accelerator flags: FALT means "with Alt"; without FVIRTKEY the key is a
// character (matched against WM_CHAR, or WM_SYSCHAR with FALT).
inline constexpr unsigned char FVIRTKEY = 0x01;
inline constexpr unsigned char FALT = 0x10;

// The system's window colour as a class background.
inline constexpr int COLOR_WINDOW = 5;

inline constexpr WParam makeWParam(unsigned low, unsigned high)
{
    return static_cast<WParam>((low & 0xFFFFu) | ((high & 0xFFFFu) << 16));
}
inline constexpr unsigned lowWord(WParam value)
{
    return static_cast<unsigned>(value & 0xFFFFu);
}

// ---- Compiled-in resources ----------------------------------------------

struct StringResource {
    unsigned id;
    const char* text;
};
struct MenuItemResource {
    const char* text; // '&' marks the mnemonic
    unsigned command;
};
struct MenuPopupResource {
    const char* text;
    std::span<const MenuItemResource> items;
};
struct MenuResource {
    unsigned id;
    std::span<const MenuPopupResource> popups;
};
struct AcceleratorResource {
    unsigned char flags;
    std::uint32_t key; // a character unless FVIRTKEY
    unsigned command;
};
struct AcceleratorTableResource {
    unsigned id;
    std::span<const AcceleratorResource> entries;
};
enum class DialogControlKind { icon, text, defaultButton };
// Positions and sizes in dialog units (a quarter of the dialog font's
// average character width, an eighth of its height).
struct DialogControlResource {
    DialogControlKind kind;
    const char* text; // shown as it stands: no '&' processing
    int id;
    int x, y, width, height;
};
struct DialogResource {
    unsigned id;
    const char* caption;
    int x, y, width, height;
    std::span<const DialogControlResource> controls;
};
struct VersionResource {
    const char* fileVersion;
    const char* productVersion;
    const char* productName;
    const char* fileDescription;
};
// A module's resources. The instance handle of a program is a pointer to
// them, so the calls that load a resource take the instance.
struct ModuleResources {
    std::span<const StringResource> strings;
    std::span<const MenuResource> menus;
    std::span<const AcceleratorTableResource> accelerators;
    std::span<const DialogResource> dialogs;
    VersionResource version;
};
using InstanceHandle = const ModuleResources*;
using AcceleratorHandle = const AcceleratorTableResource*;
// Icons and cursors are accepted for the shape of a class; the modules of
// this system carry no icon images and the backend shows its default
// pointer, so both handles are only ever null or the arrow below.
using IconHandle = const void*;
using CursorHandle = const void*;
inline constexpr int IDC_ARROW = 32512;

// Copies string resource id of the instance into the buffer, cut to
// size - 1 bytes and NUL-terminated; the number of bytes copied, 0 when
// there is no such string.
int loadString(InstanceHandle instance, unsigned id, char* buffer, int size);
AcceleratorHandle loadAccelerators(InstanceHandle instance, unsigned id);
IconHandle loadIcon(InstanceHandle instance, unsigned id);
// Null instance and IDC_ARROW: the standard arrow.
CursorHandle loadCursor(InstanceHandle instance, int id);

// ---- Windows and messages -------------------------------------------------

using WindowProc = LResult (*)(WindowHandle window, unsigned message, WParam wParam, LParam lParam);
using DialogProc = bool (*)(WindowHandle dialog, unsigned message, WParam wParam, LParam lParam);

struct WindowClass {
    unsigned style = 0;
    WindowProc windowProc = nullptr;
    InstanceHandle instance = nullptr;
    IconHandle icon = nullptr;
    CursorHandle cursor = nullptr;
    int background = 0;  // COLOR_WINDOW + 1: the system's window colour
    unsigned menuId = 0; // the class menu (0: none)
    const char* className = nullptr;
    IconHandle smallIcon = nullptr;
};

struct Message {
    WindowHandle window = nullptr;
    unsigned message = 0;
    WParam wParam = 0;
    LParam lParam = 0;
};

// A painting target handed out by beginPaint.
using DeviceContext = void*;
struct PaintStruct {
    DeviceContext dc = nullptr;
};

// Remembers the class by name; 0 when the name is taken or missing.
unsigned registerClass(const WindowClass& windowClass);
// A top-level window of a registered class, with the class menu; null when
// the class is unknown or no display can be reached. Nothing is sent to the
// window procedure while it is created.
WindowHandle createWindow(const char* className, const char* title, unsigned style, int x, int y, int width, int height,
                          WindowHandle parent, unsigned menuId, InstanceHandle instance, void* parameter);
bool showWindow(WindowHandle window, int showCommand);
// Paints the window now if it needs it.
bool updateWindow(WindowHandle window);
// Sends WM_DESTROY to the window procedure and destroys the window (its
// dialogs first). Messages still queued for it are dropped.
bool destroyWindow(WindowHandle window);
bool isWindow(WindowHandle window);
// A disabled window gets no input (keys, menu, close box); posted messages
// still arrive.
bool enableWindow(WindowHandle window, bool enable);
bool isWindowEnabled(WindowHandle window);
// The first window of the class (and with the title, when one is given).
WindowHandle findWindow(const char* className, const char* title);

// Blocks until a message is there. Fills message and returns 1, or, once
// the quit message is due and nothing else is queued, fills WM_QUIT (wParam
// the exit code) and returns 0. Never fails.
int getMessage(Message& message);
// Takes the next queued message without waiting; false when there is none.
bool peekMessage(Message& message);
// Key-down messages queue the character message they give (WM_CHAR, or
// WM_SYSCHAR with Alt) so that it is retrieved next. True when they did.
bool translateMessage(const Message& message);
// Calls the procedure of the message's window; 0 for a window that is gone.
LResult dispatchMessage(const Message& message);
// A character accelerator of the table that matches a WM_CHAR/WM_SYSCHAR
// sends WM_COMMAND (command, 1) to the window; true when one did.
bool translateAccelerator(WindowHandle window, AcceleratorHandle table, const Message& message);
bool postMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam);
LResult sendMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam);
// The quit message is retrieved after the messages queued before it.
void postQuitMessage(int exitCode);
// WM_CLOSE destroys the window; everything else is ignored.
LResult defWindowProc(WindowHandle window, unsigned message, WParam wParam, LParam lParam);

DeviceContext beginPaint(WindowHandle window, PaintStruct& paint);
bool endPaint(WindowHandle window, const PaintStruct& paint);
// Draws the text in black with the top left of its text cell at (x, y) of
// the client area (below the menu bar).
bool textOut(DeviceContext dc, int x, int y, std::string_view text);

// Shows dialog id of the instance as a modal dialog owned by the window:
// sends WM_INITDIALOG, disables the owner, runs a loop of its own until
// endDialog (or a quit message, which stays due for the caller's loop),
// re-enables the owner, destroys the dialog and gives the endDialog result;
// -1 when there is no such dialog or it cannot be shown. Enter gives
// WM_COMMAND IDOK and Escape or the dialog's close box WM_COMMAND IDCANCEL.
std::intptr_t dialogBox(InstanceHandle instance, unsigned id, WindowHandle owner, DialogProc dialogProc);
bool endDialog(WindowHandle dialog, std::intptr_t result);

// Posts the message to the window once the descriptor becomes readable (the
// waiting happens inside the message loop, so nothing spins). One-shot.
bool postMessageWhenReadable(int descriptor, WindowHandle window, unsigned message);

// ---- Backends -----------------------------------------------------------------

// What shows the windows. Native handles are the backend's own; the layer
// only hands them back. Event handlers of a backend post messages (keys,
// close box, menu commands) and send WM_PAINT while they paint.
class WindowBackend {
public:
    virtual ~WindowBackend();
    // Connects to the display; false when there is none. Called before the
    // first window; programClass names the program's windows to the desktop.
    virtual bool open(const char* programClass) = 0;
    virtual void* createWindow(WindowHandle window, const char* title, int width, int height, bool resizable,
                               const MenuResource* menu) = 0;
    virtual void* createDialog(WindowHandle dialog, void* owner, const DialogResource& resource) = 0;
    virtual void show(void* native, int showCommand) = 0;
    virtual void update(void* native) = 0;
    virtual void setEnabled(void* native, bool enabled) = 0;
    virtual void destroy(void* native) = 0;
    // Null when the window is not being painted right now.
    virtual DeviceContext beginPaint(void* native) = 0;
    virtual void endPaint(void* native, DeviceContext dc) = 0;
    virtual void textOut(DeviceContext dc, int x, int y, std::string_view text) = 0;
    // Calls onReadable once when the descriptor becomes readable.
    virtual void watchReadable(int descriptor, std::function<void()> onReadable) = 0;
    // Waits for the next event and handles it.
    virtual void waitForEvents() = 0;
};

// Called on the main thread when the connection to the display breaks, with
// the display's name; the handler must end the process (it cannot go back to
// the window system). Without one, the process ends with exit code 1.
void setDisplayLostHandler(std::function<void(const std::string& display)> handler);

// The GTK 3 backend (the default when none is installed).
std::unique_ptr<WindowBackend> makeGtkWindowBackend();

// Forgets every class, window, queued message and the quit state, and uses
// the backend from now on (null: the default GTK backend). For tests.
void resetWindowLayer(std::unique_ptr<WindowBackend> backend);

} // namespace klplatform
