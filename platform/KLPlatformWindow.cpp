// KLPlatformWindow: classes, windows, the message queue, the default
// procedures and the modal dialog loop. Main thread only (see the header).
#include "platform/KLPlatformWindow.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace klplatform {

// One record serves both top-level windows and dialogs, and its address is the handle given out.
// Exactly one procedure is set: sendMessage calls windowProc when it is set and dialogProc
// otherwise, and findWindow matches only records with windowProc.
struct Window {
    WindowProc windowProc = nullptr; // top-level windows
    DialogProc dialogProc = nullptr; // dialogs
    std::string className;
    std::string title;
    WindowHandle owner = nullptr; // a dialog's owner
    // The backend's handle; set to null once destroyWindow has handed it to the backend's destroy.
    void* native = nullptr;
    bool enabled = true;
    // Set by endDialog or by destroying the owner; either one ends the dialogBox loop at its next
    // check.
    bool dialogEnded = false;
    std::intptr_t dialogResult = 0;
};

namespace {

// The arrow cursor's handle: any non-null value the backend ignores.
const int arrowCursor = IDC_ARROW;

// The layer's whole state, one per process. opened and openFailed make the display open a single
// attempt: after a failure, createWindow returns null and dialogBox returns -1 without trying
// again.
struct Layer {
    std::unique_ptr<WindowBackend> backend;
    bool opened = false;
    bool openFailed = false;
    std::map<std::string, WindowClass> classes;
    // In order of creation; a dialog loop holds its own reference to its
    // dialog, which may be destroyed with its owner while the loop runs.
    std::vector<std::shared_ptr<Window>> windows;
    // Posted messages in order; translateMessage pushes to the front so that its character message
    // comes next.
    std::deque<Message> queue;
    bool quitDue = false;
    int quitCode = 0;
};

Layer& layer()
{
    // Built on first use, so nothing depends on static initialisation order.
    static Layer instance;
    return instance;
}

WindowBackend& backend()
{
    Layer& l = layer();
    // The GTK backend is made lazily unless a test installed one through resetWindowLayer.
    if (!l.backend)
        l.backend = makeGtkWindowBackend();
    return *l.backend;
}

bool openDisplay(const char* programClass)
{
    Layer& l = layer();
    if (!l.opened && !l.openFailed) {
        l.opened = backend().open(programClass);
        l.openFailed = !l.opened;
    }
    return l.opened;
}

// A linear search by address. A stale handle is only compared, never dereferenced. The returned
// shared_ptr keeps the record alive for the caller even if the window is erased during the call.
std::shared_ptr<Window> find(WindowHandle window)
{
    for (const std::shared_ptr<Window>& w : layer().windows)
        if (w.get() == window)
            return w;
    return nullptr;
}

// The first resource with the id, or null; ids are not checked for uniqueness.
template <typename Resource>
const Resource* findResource(std::span<const Resource> resources, unsigned id)
{
    for (const Resource& r : resources)
        if (r.id == id)
            return &r;
    return nullptr;
}

// What a dialog does with the messages its procedure leaves: the close box
// cancels it.
LResult dialogDefault(WindowHandle dialog, unsigned message)
{
    // The close box becomes the same Cancel click that Escape gives; other unhandled messages
    // yield 0.
    if (message == WM_CLOSE)
        return sendMessage(dialog, WM_COMMAND, makeWParam(IDCANCEL, BN_CLICKED), 0);
    return 0;
}

bool isKey(const Message& message)
{
    return message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN || message.message == WM_CHAR ||
           message.message == WM_SYSCHAR;
}

// Enter and Escape in a dialog press its OK or Cancel; the dialog takes every
// other key message as it comes (true: handled here).
bool dialogKey(WindowHandle dialog, const Message& message)
{
    // Every key-down aimed at the dialog itself is consumed here, Enter and Escape included, so it
    // is neither translated nor dispatched; key-downs for other windows go on.
    if (message.window != dialog || message.message != WM_KEYDOWN)
        return false;
    if (message.wParam == VK_RETURN)
        sendMessage(dialog, WM_COMMAND, makeWParam(IDOK, BN_CLICKED), 0);
    else if (message.wParam == VK_ESCAPE)
        sendMessage(dialog, WM_COMMAND, makeWParam(IDCANCEL, BN_CLICKED), 0);
    return true;
}

} // namespace

WindowBackend::~WindowBackend() = default;

// For example, the text "Hello" with size 4 gives length min(5, 3) = 3, so the buffer holds "Hel"
// and 3 is returned. A missing string still leaves an empty string in the buffer.
int loadString(InstanceHandle instance, unsigned id, char* buffer, int size)
{
    if (!buffer || size <= 0)
        return 0;
    buffer[0] = '\0';
    const StringResource* found = instance ? findResource(instance->strings, id) : nullptr;
    if (!found)
        return 0;
    const std::size_t length = std::min(std::strlen(found->text), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, found->text, length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

AcceleratorHandle loadAccelerators(InstanceHandle instance, unsigned id)
{
    return instance ? findResource(instance->accelerators, id) : nullptr;
}

// No module carries icon images, so this is always null.
IconHandle loadIcon(InstanceHandle, unsigned)
{
    return nullptr;
}

CursorHandle loadCursor(InstanceHandle instance, int id)
{
    // &arrowCursor is the only non-null cursor handle.
    return !instance && id == IDC_ARROW ? &arrowCursor : nullptr;
}

// Gives the number of classes after adding, so the first class yields 1 and success is never 0. A
// duplicate name keeps the first class.
unsigned registerClass(const WindowClass& windowClass)
{
    if (!windowClass.className || !windowClass.windowProc)
        return 0;
    auto [at, added] = layer().classes.emplace(windowClass.className, windowClass);
    if (!added)
        return 0;
    return static_cast<unsigned>(layer().classes.size());
}

WindowHandle createWindow(const char* className, const char* title, unsigned style, int, int, int width, int height,
                          WindowHandle, unsigned menuId, InstanceHandle instance, void*)
{
    Layer& l = layer();
    const auto cls = l.classes.find(className ? className : "");
    // The first successful call names the program to the desktop with this window's class; later
    // calls reuse the open display.
    if (cls == l.classes.end() || !openDisplay(className))
        return nullptr;
    // An explicit menu id or instance wins over the class's own, so createWindow(..., 0, nullptr,
    // ...) takes both from the class.
    const unsigned menu = menuId ? menuId : cls->second.menuId;
    const InstanceHandle resources = instance ? instance : cls->second.instance;
    const MenuResource* menuResource = menu && resources ? findResource(resources->menus, menu) : nullptr;

    auto window = std::make_shared<Window>();
    window->windowProc = cls->second.windowProc;
    window->className = className;
    window->title = title ? title : "";
    // The record's address goes to the backend before it is stored in windows; if the backend
    // fails, the shared_ptr frees the record and nothing is registered.
    window->native = backend().createWindow(window.get(), window->title.c_str(), width, height,
                                            (style & WS_THICKFRAME) != 0, menuResource);
    if (!window->native)
        return nullptr;
    l.windows.push_back(window);
    return window.get();
}

bool showWindow(WindowHandle window, int showCommand)
{
    const auto w = find(window);
    if (!w)
        return false;
    backend().show(w->native, showCommand);
    return true;
}

bool updateWindow(WindowHandle window)
{
    const auto w = find(window);
    if (!w)
        return false;
    backend().update(w->native);
    return true;
}

bool destroyWindow(WindowHandle window)
{
    const auto w = find(window);
    if (!w)
        return false;
    Layer& l = layer();
    // Owned dialogs go first; their loops end.
    std::vector<std::shared_ptr<Window>> owned;
    // Owned dialogs are collected first, because the recursive destroyWindow erases from l.windows
    // and would invalidate this loop.
    for (const std::shared_ptr<Window>& other : l.windows)
        if (other->owner == window)
            owned.push_back(other);
    for (const std::shared_ptr<Window>& dialog : owned) {
        dialog->dialogEnded = true;
        destroyWindow(dialog.get());
    }
    // WM_DESTROY is sent while the window can still be found, so its procedure can still use it.
    sendMessage(window, WM_DESTROY, 0, 0);
    // The procedure may have destroyed it already.
    const auto still = std::find(l.windows.begin(), l.windows.end(), w);
    // A nested destroyWindow from the procedure has already done the cleanup below.
    if (still == l.windows.end())
        return true;
    l.windows.erase(still);
    std::erase_if(l.queue, [window](const Message& m) { return m.window == window; });
    // w still holds the record, so its native handle stays readable after the erase.
    backend().destroy(w->native);
    w->native = nullptr;
    return true;
}

bool isWindow(WindowHandle window)
{
    return find(window) != nullptr;
}

bool enableWindow(WindowHandle window, bool enable)
{
    const auto w = find(window);
    if (!w)
        return false;
    // Returns the previous disabled state rather than success: false for an unknown window and for
    // one that was enabled. The backend is told only on a real change.
    const bool wasDisabled = !w->enabled;
    if (w->enabled != enable) {
        w->enabled = enable;
        backend().setEnabled(w->native, enable);
    }
    return wasDisabled;
}

bool isWindowEnabled(WindowHandle window)
{
    const auto w = find(window);
    return w && w->enabled;
}

WindowHandle findWindow(const char* className, const char* title)
{
    for (const std::shared_ptr<Window>& w : layer().windows)
        if (w->windowProc && className && w->className == className && (!title || w->title == title))
            return w.get();
    return nullptr;
}

bool peekMessage(Message& message)
{
    Layer& l = layer();
    if (l.queue.empty())
        return false;
    message = l.queue.front();
    l.queue.pop_front();
    return true;
}

int getMessage(Message& message)
{
    Layer& l = layer();
    for (;;) {
        // The quit message waits until the queue is empty and is given only once, because quitDue
        // is cleared. Each backend wait handles one event, whose handlers may post.
        if (peekMessage(message))
            return 1;
        if (l.quitDue) {
            l.quitDue = false;
            message = Message{nullptr, WM_QUIT, static_cast<WParam>(l.quitCode), 0};
            return 0;
        }
        backend().waitForEvents();
    }
}

bool translateMessage(const Message& message)
{
    // An lParam of 0 means the key gives no character, so nothing is queued.
    if ((message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN) || message.lParam == 0)
        return false;
    const unsigned character = message.message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    layer().queue.push_front(Message{message.window, character, static_cast<WParam>(message.lParam), 0});
    return true;
}

LResult dispatchMessage(const Message& message)
{
    return sendMessage(message.window, message.message, message.wParam, message.lParam);
}

bool translateAccelerator(WindowHandle window, AcceleratorHandle table, const Message& message)
{
    if (!table || !isWindow(window) || (message.message != WM_CHAR && message.message != WM_SYSCHAR))
        return false;
    const bool alt = message.message == WM_SYSCHAR;
    for (const AcceleratorResource& entry : table->entries) {
        // Virtual-key entries never match, and Alt must agree: a FALT entry matches only
        // WM_SYSCHAR. For example, {FALT, 'x', 40} with WM_SYSCHAR 'x' sends wParam makeWParam(40,
        // 1) = 0x10028.
        if ((entry.flags & FVIRTKEY) || ((entry.flags & FALT) != 0) != alt || entry.key != message.wParam)
            continue;
        sendMessage(window, WM_COMMAND, makeWParam(entry.command, 1), 0);
        return true;
    }
    return false;
}

bool postMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam)
{
    // A null window is accepted; when dispatched it reaches no procedure and yields 0.
    if (window && !isWindow(window))
        return false;
    layer().queue.push_back(Message{window, message, wParam, lParam});
    return true;
}

LResult sendMessage(WindowHandle window, unsigned message, WParam wParam, LParam lParam)
{
    // Held for the call: the procedure may destroy its own window.
    const auto w = find(window);
    if (!w)
        return 0;
    if (w->windowProc)
        return w->windowProc(window, message, wParam, lParam);
    // A dialog procedure that returns false leaves the message to dialogDefault.
    if (w->dialogProc(window, message, wParam, lParam))
        return 1;
    return dialogDefault(window, message);
}

void postQuitMessage(int exitCode)
{
    // A second call before retrieval only overwrites the code: a single WM_QUIT follows.
    layer().quitDue = true;
    layer().quitCode = exitCode;
}

LResult defWindowProc(WindowHandle window, unsigned message, WParam, LParam)
{
    if (message == WM_CLOSE)
        destroyWindow(window);
    return 0;
}

DeviceContext beginPaint(WindowHandle window, PaintStruct& paint)
{
    const auto w = find(window);
    // Outside GTK's drawing the backend queues a redraw and gives null; paint.dc is set in either
    // case, so endPaint passes it back unchanged.
    paint.dc = w ? backend().beginPaint(w->native) : nullptr;
    return paint.dc;
}

bool endPaint(WindowHandle window, const PaintStruct& paint)
{
    const auto w = find(window);
    if (!w)
        return false;
    backend().endPaint(w->native, paint.dc);
    return true;
}

bool textOut(DeviceContext dc, int x, int y, std::string_view text)
{
    if (!dc)
        return false;
    backend().textOut(dc, x, y, text);
    return true;
}

std::intptr_t dialogBox(InstanceHandle instance, unsigned id, WindowHandle owner, DialogProc dialogProc)
{
    const DialogResource* resource = instance ? findResource(instance->dialogs, id) : nullptr;
    const auto ownerWindow = find(owner);
    // A null owner is allowed. An owner handle that is not a window, an unknown dialog id, or a
    // missing procedure gives -1 before anything is created.
    if (!resource || !dialogProc || (owner && !ownerWindow) || !openDisplay(""))
        return -1;
    Layer& l = layer();
    auto dialog = std::make_shared<Window>();
    dialog->dialogProc = dialogProc;
    dialog->title = resource->caption;
    dialog->owner = owner;
    dialog->native = backend().createDialog(dialog.get(), ownerWindow ? ownerWindow->native : nullptr, *resource);
    if (!dialog->native)
        return -1;
    l.windows.push_back(dialog);
    const WindowHandle handle = dialog.get();

    // WM_INITDIALOG comes before the owner is disabled and before the dialog is shown. If the
    // procedure calls endDialog here, the loop is skipped; if it destroys the dialog, the dialog
    // is never shown.
    dialogProc(handle, WM_INITDIALOG, 0, 0);
    // Only an owner that was enabled is disabled and later re-enabled, so an owner already
    // disabled by an outer dialog stays disabled.
    const bool ownerWasEnabled = owner && isWindowEnabled(owner);
    if (ownerWasEnabled)
        enableWindow(owner, false);
    if (isWindow(handle))
        backend().show(dialog->native, SW_SHOW);

    // The loop stops on endDialog, on a due quit (left set for the caller's getMessage), or when
    // the dialog is gone, for example because its owner was destroyed.
    while (!dialog->dialogEnded && !l.quitDue && isWindow(handle)) {
        Message message;
        if (!peekMessage(message)) {
            backend().waitForEvents();
            continue;
        }
        // Keys still queued for the disabled owner were meant for the box
        // that now has the keyboard; they never reach the owner.
        if (isKey(message) && message.window != handle && !isWindowEnabled(message.window))
            continue;
        if (!dialogKey(handle, message)) {
            translateMessage(message);
            dispatchMessage(message);
        }
    }

    if (ownerWasEnabled)
        enableWindow(owner, true);
    destroyWindow(handle);
    // The local shared_ptr still holds the record after destroyWindow, so the result stays
    // readable.
    return dialog->dialogResult;
}

bool endDialog(WindowHandle dialog, std::intptr_t result)
{
    const auto w = find(dialog);
    if (!w || !w->dialogProc)
        return false;
    // This only sets flags; the dialog is destroyed by dialogBox once its loop sees them.
    w->dialogEnded = true;
    w->dialogResult = result;
    return true;
}

bool postMessageWhenReadable(int descriptor, WindowHandle window, unsigned message)
{
    if (descriptor < 0 || !isWindow(window))
        return false;
    // The handle is captured by value; if the window is gone when the descriptor becomes readable,
    // postMessage rejects the message.
    backend().watchReadable(descriptor, [window, message] { postMessage(window, message, 0, 0); });
    return true;
}

void resetWindowLayer(std::unique_ptr<WindowBackend> newBackend)
{
    Layer& l = layer();
    // Records are dropped without WM_DESTROY or backend destroy calls; the old backend is freed
    // when it is replaced below.
    l.windows.clear();
    l.classes.clear();
    l.queue.clear();
    l.quitDue = false;
    l.quitCode = 0;
    l.opened = false;
    l.openFailed = false;
    l.backend = std::move(newBackend);
}

} // namespace klplatform
