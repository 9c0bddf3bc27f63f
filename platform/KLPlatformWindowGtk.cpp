// The GTK 3 backend of the window-message layer. A top-level window is a
// GtkWindow holding a menu bar (from the class menu) above a drawing area,
// the client area. GTK's handlers only post messages (keys, the close box,
// menu commands) into the layer's queue, except drawing, which sends
// WM_PAINT while GTK paints. Waiting for events is one blocking iteration of
// GLib's main context, so an idle window costs no CPU. Main thread only.
#include "platform/KLPlatformWindow.h"

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <string>
#include <utility>

namespace klplatform {

namespace {

// What the backend keeps per window or dialog (the native handle).
// The widget pointers are null once GTK destroyed the window by itself (its
// X window was destroyed from outside): nothing touches them again.
struct GtkNative {
    WindowHandle handle = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* content = nullptr; // everything inside the frame
    GtkWidget* area = nullptr;    // client area (top-level windows)
    GtkWidget* menu = nullptr;    // the menu bar (top-level windows with a menu)
    cairo_t* painting = nullptr;  // while a draw handler runs
    bool destroying = false;      // the layer is destroying the window
};

// Called when the display connection breaks; set by setDisplayLostHandler.
std::function<void(const std::string&)>& displayLostHandler()
{
    static std::function<void(const std::string&)> handler;
    return handler;
}

// Xlib's handler for a broken display connection. It must not return (Xlib
// ends the process when it does), so the program's handler stops what it
// must and ends the process itself; without one, the process ends with 1.
int onDisplayIoError(Display* display)
{
    static bool running = false;
    if (!running && displayLostHandler()) {
        running = true;
        const char* name = display ? DisplayString(display) : nullptr;
        displayLostHandler()(name ? name : "");
    }
    std::_Exit(1);
}

// A menu resource's '&' mnemonics in GTK's form ('_'; "&&" is a plain '&').
std::string mnemonicText(const char* text)
{
    std::string result;
    for (const char* p = text; *p; ++p) {
        if (*p == '&' && p[1] == '&')
            result += *++p;
        else if (*p == '&')
            result += '_';
        else if (*p == '_')
            result += "__";
        else
            result += *p;
    }
    return result;
}

gboolean onDraw(GtkWidget*, cairo_t* cairo, gpointer data)
{
    auto* native = static_cast<GtkNative*>(data);
    native->painting = cairo;
    sendMessage(native->handle, WM_PAINT, 0, 0);
    native->painting = nullptr;
    return FALSE;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer data)
{
    auto* native = static_cast<GtkNative*>(data);
    if (!isWindowEnabled(native->handle))
        return TRUE;
    unsigned key = 0;
    if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter)
        key = VK_RETURN;
    else if (event->keyval == GDK_KEY_Escape)
        key = VK_ESCAPE;
    // The key value already has Shift and Caps Lock applied.
    std::uint32_t character = gdk_keyval_to_unicode(event->keyval);
    if (key == VK_RETURN)
        character = '\r';
    else if (key == VK_ESCAPE)
        character = 0x1B;
    if (event->state & GDK_CONTROL_MASK) {
        const bool letter = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z');
        character = letter ? (character & 0x1F) : 0;
    }
    const bool alt = (event->state & GDK_MOD1_MASK) != 0;
    postMessage(native->handle, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, key, static_cast<LParam>(character));
    // Dialogs take Enter and Escape themselves; everything else goes on to
    // GTK too, which opens the menu for Alt + a menu's mnemonic (or F10).
    return native->area ? FALSE : key != 0;
}

// GTK destroys a window whose X window was destroyed from outside (a window
// manager's "destroy", a crash of it): the widgets are forgotten, and the
// window gets the close box's message, so the program ends as if closed.
void onDestroyed(GtkWidget*, gpointer data)
{
    auto* native = static_cast<GtkNative*>(data);
    if (native->destroying)
        return;
    native->window = nullptr;
    native->content = nullptr;
    native->area = nullptr;
    native->menu = nullptr;
    postMessage(native->handle, WM_CLOSE, 0, 0);
}

gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data)
{
    auto* native = static_cast<GtkNative*>(data);
    if (isWindowEnabled(native->handle))
        postMessage(native->handle, WM_CLOSE, 0, 0);
    // The layer destroys the window when its procedure says so.
    return TRUE;
}

void onMenuItem(GtkMenuItem* item, gpointer data)
{
    auto* native = static_cast<GtkNative*>(data);
    const auto command = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "kl-command"));
    if (isWindowEnabled(native->handle))
        postMessage(native->handle, WM_COMMAND, makeWParam(command, 0), 0);
}

void onButton(GtkButton* button, gpointer data)
{
    auto* native = static_cast<GtkNative*>(data);
    const auto id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(button), "kl-command"));
    postMessage(native->handle, WM_COMMAND, makeWParam(id, BN_CLICKED), 0);
}

GtkWidget* menuBar(const MenuResource& menu, GtkNative* native)
{
    GtkWidget* bar = gtk_menu_bar_new();
    for (const MenuPopupResource& popup : menu.popups) {
        GtkWidget* title = gtk_menu_item_new_with_mnemonic(mnemonicText(popup.text).c_str());
        GtkWidget* items = gtk_menu_new();
        for (const MenuItemResource& entry : popup.items) {
            GtkWidget* item = gtk_menu_item_new_with_mnemonic(mnemonicText(entry.text).c_str());
            g_object_set_data(G_OBJECT(item), "kl-command", GUINT_TO_POINTER(entry.command));
            g_signal_connect(item, "activate", G_CALLBACK(onMenuItem), native);
            gtk_menu_shell_append(GTK_MENU_SHELL(items), item);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    }
    return bar;
}

// Dialog units of the window's font: a quarter of the average character
// width across, an eighth of the line height down.
struct DialogUnits {
    double x = 1.5;
    double y = 1.625;
};

DialogUnits dialogUnits(GtkWidget* widget)
{
    DialogUnits units;
    PangoContext* context = gtk_widget_get_pango_context(widget);
    PangoFontMetrics* metrics = pango_context_get_metrics(context, nullptr, nullptr);
    if (metrics) {
        const double width = pango_font_metrics_get_approximate_char_width(metrics) / double(PANGO_SCALE);
        const double height =
            (pango_font_metrics_get_ascent(metrics) + pango_font_metrics_get_descent(metrics)) / double(PANGO_SCALE);
        if (width > 0 && height > 0)
            units = DialogUnits{width / 4, height / 8};
        pango_font_metrics_unref(metrics);
    }
    return units;
}

class GtkWindowBackend : public WindowBackend {
public:
    bool open(const char* programClass) override
    {
        // The servers format numbers; GTK must not switch the process's
        // locale under them.
        gtk_disable_setlocale();
        if (!gtk_init_check(nullptr, nullptr))
            return false;
        // The class the desktop (and a test) finds the windows by; set
        // after GTK's start-up, which sets its own from the program's name.
        if (programClass && *programClass)
            gdk_set_program_class(programClass);
        // Replaces GDK's handler, which ends the process with nothing said.
        if (GDK_IS_X11_DISPLAY(gdk_display_get_default()))
            XSetIOErrorHandler(onDisplayIoError);
        return true;
    }

    void* createWindow(WindowHandle handle, const char* title, int width, int height, bool resizable,
                       const MenuResource* menu) override
    {
        auto* native = new GtkNative{handle};
        native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(native->window), title);
        native->content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // The frame's inside is width x height, menu bar included; without a
        // sizing border the user cannot change it.
        gtk_widget_set_size_request(native->content, width, height);
        gtk_window_set_resizable(GTK_WINDOW(native->window), resizable);
        if (menu) {
            native->menu = menuBar(*menu, native);
            gtk_box_pack_start(GTK_BOX(native->content), native->menu, FALSE, FALSE, 0);
        }
        native->area = gtk_drawing_area_new();
        gtk_box_pack_start(GTK_BOX(native->content), native->area, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(native->window), native->content);
        g_signal_connect(native->area, "draw", G_CALLBACK(onDraw), native);
        g_signal_connect(native->window, "key-press-event", G_CALLBACK(onKeyPress), native);
        g_signal_connect(native->window, "delete-event", G_CALLBACK(onDelete), native);
        g_signal_connect(native->window, "destroy", G_CALLBACK(onDestroyed), native);
        gtk_widget_show_all(native->content);
        return native;
    }

    void* createDialog(WindowHandle handle, void* owner, const DialogResource& resource) override
    {
        auto* native = new GtkNative{handle};
        native->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(native->window);
        gtk_window_set_title(window, resource.caption);
        gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_modal(window, TRUE);
        if (owner) {
            gtk_window_set_transient_for(window, GTK_WINDOW(static_cast<GtkNative*>(owner)->window));
            gtk_window_set_position(window, GTK_WIN_POS_CENTER_ON_PARENT);
        }
        native->content = gtk_fixed_new();
        const DialogUnits units = dialogUnits(native->window);
        auto px = [](int units, double scale) { return static_cast<int>(units * scale + 0.5); };
        gtk_widget_set_size_request(native->content, px(resource.width, units.x), px(resource.height, units.y));
        GtkWidget* defaultButton = nullptr;
        for (const DialogControlResource& control : resource.controls) {
            GtkWidget* widget = nullptr;
            switch (control.kind) {
            case DialogControlKind::icon:
                // No icon image: the slot stays empty.
                widget = gtk_drawing_area_new();
                break;
            case DialogControlKind::text:
                widget = gtk_label_new(control.text);
                gtk_label_set_xalign(GTK_LABEL(widget), 0);
                break;
            case DialogControlKind::defaultButton:
                widget = gtk_button_new_with_label(control.text);
                g_object_set_data(G_OBJECT(widget), "kl-command", GUINT_TO_POINTER(control.id));
                g_signal_connect(widget, "clicked", G_CALLBACK(onButton), native);
                gtk_widget_set_can_default(widget, TRUE);
                defaultButton = widget;
                break;
            }
            gtk_widget_set_size_request(widget, px(control.width, units.x), px(control.height, units.y));
            gtk_fixed_put(GTK_FIXED(native->content), widget, px(control.x, units.x), px(control.y, units.y));
        }
        gtk_container_add(GTK_CONTAINER(native->window), native->content);
        g_signal_connect(native->window, "key-press-event", G_CALLBACK(onKeyPress), native);
        g_signal_connect(native->window, "delete-event", G_CALLBACK(onDelete), native);
        g_signal_connect(native->window, "destroy", G_CALLBACK(onDestroyed), native);
        gtk_widget_show_all(native->content);
        if (defaultButton) {
            gtk_widget_grab_default(defaultButton);
            gtk_widget_grab_focus(defaultButton);
        }
        return native;
    }

    void show(void* handle, int showCommand) override
    {
        auto* native = static_cast<GtkNative*>(handle);
        if (!native->window)
            return;
        if (showCommand == SW_HIDE) {
            gtk_widget_hide(native->window);
            return;
        }
        if (showCommand == SW_SHOWMINIMIZED)
            gtk_window_iconify(GTK_WINDOW(native->window));
        gtk_widget_show(native->window);
    }

    void update(void* handle) override
    {
        auto* native = static_cast<GtkNative*>(handle);
        if (native->area)
            gtk_widget_queue_draw(native->area);
        // Whatever is ready now (mapping, the first paint), without waiting;
        // bounded, in case something keeps GTK busy.
        for (int i = 0; i < 1000 && g_main_context_iteration(nullptr, FALSE); ++i) {
        }
    }

    void setEnabled(void* handle, bool enabled) override
    {
        auto* native = static_cast<GtkNative*>(handle);
        if (native->content)
            gtk_widget_set_sensitive(native->content, enabled);
    }

    void destroy(void* handle) override
    {
        auto* native = static_cast<GtkNative*>(handle);
        if (native->window) {
            // An open menu is closed first: destroying a window under an
            // active menu shell makes GTK warn about it.
            if (native->menu)
                gtk_menu_shell_deactivate(GTK_MENU_SHELL(native->menu));
            native->destroying = true;
            gtk_widget_destroy(native->window);
        }
        delete native;
    }

    DeviceContext beginPaint(void* handle) override
    {
        auto* native = static_cast<GtkNative*>(handle);
        if (!native->painting) {
            // Not inside GTK's drawing: paint at its next chance.
            if (native->area)
                gtk_widget_queue_draw(native->area);
            return nullptr;
        }
        cairo_save(native->painting);
        return native;
    }

    void endPaint(void* handle, DeviceContext dc) override
    {
        auto* native = static_cast<GtkNative*>(handle);
        if (dc && native->painting)
            cairo_restore(native->painting);
    }

    void textOut(DeviceContext dc, int x, int y, std::string_view text) override
    {
        auto* native = static_cast<GtkNative*>(dc);
        if (!native->painting || !native->area)
            return;
        PangoLayout* layout = gtk_widget_create_pango_layout(native->area, nullptr);
        pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
        // The theme's text colour: dark themes draw light text on dark.
        GtkStyleContext* style = gtk_widget_get_style_context(native->area);
        GdkRGBA colour;
        gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
        gdk_cairo_set_source_rgba(native->painting, &colour);
        cairo_move_to(native->painting, x, y);
        pango_cairo_show_layout(native->painting, layout);
        g_object_unref(layout);
    }

    void watchReadable(int descriptor, std::function<void()> onReadable) override
    {
        auto* callback = new std::function<void()>(std::move(onReadable));
        g_unix_fd_add_full(
            G_PRIORITY_DEFAULT, descriptor, G_IO_IN,
            [](gint, GIOCondition, gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            callback, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void waitForEvents() override { g_main_context_iteration(nullptr, TRUE); }
};

} // namespace

void setDisplayLostHandler(std::function<void(const std::string& display)> handler)
{
    displayLostHandler() = std::move(handler);
}

std::unique_ptr<WindowBackend> makeGtkWindowBackend()
{
    return std::make_unique<GtkWindowBackend>();
}

} // namespace klplatform
