/*
 * Checks the X front end's main window, message handling, painting, accelerators, message loop and
 * about box against a recording window backend, with no display and no viewport. The Shown fixture
 * installs that backend before it builds the front end, so every window call made during
 * construction lands in the record. Tests then send or post messages and compare what the record
 * collected: windows, dialogs, events and painted texts. Steps a user would take while a loop
 * waits are queued as closures in record->script. They are queued before the call that enters the
 * loop, since that call does not return until its loop ends.
 */
#include "app/KLKerboXAppAddOn.h"

#include "core/KLException.h"
#include "resources/KLWindowResources.h"
#include "tests/platform/support/KLRecordingWindowBackend.h"

#include <gtest/gtest.h>

#include <string>

using namespace klplatform;
using kltest::PaintedText;

namespace {

// A front end with its main window on a recording backend (no display, no
// viewport: only the constructor and the message loop run).
struct Shown {
    Shown() : record(kltest::useRecordingBackend()), frontEnd(nullptr, resourceModule(), nullptr, "", SW_SHOWNORMAL) {}
    // The handle is looked up by the class name the constructor published rather than stored, so
    // after a destroy this finds no window.
    WindowHandle main() const { return findWindow(windowClassName, nullptr); }
    // True when the quit message with code 0 is due now (nothing queued).
    bool quitDue() const
    {
        Message message;
        // A zero from getMessage is the quit case; the message fields confirm it is WM_QUIT with
        // exit code 0. A zero waitsPastScript means the message was already due rather than
        // reached after the scripted steps ran out.
        const bool quit = getMessage(message) == 0;
        return quit && message.message == WM_QUIT && message.wParam == 0 && record->waitsPastScript == 0;
    }
    // The user's next step while the loop waits: a message to the open
    // dialog.
    void thenDialogGets(unsigned message, WParam wParam)
    {
        // The closure runs later, once a dialog is open, and posts to the newest one. A failed
        // ASSERT inside it only leaves the closure.
        record->script.push_back([this, message, wParam] {
            ASSERT_FALSE(record->dialogs.empty());
            postMessage(record->dialogs.back().handle, message, wParam, 0);
        });
    }

    // Declared before frontEnd, so the recording backend is in place before the front end's
    // constructor creates its window.
    std::shared_ptr<kltest::WindowRecord> record;
    KLKerboXAppAddOn frontEnd;
};

TEST(KLKerboXAppAddOnTest, TheConstructorShowsTheMainWindowOfTheResources)
{
    Shown shown;
    // The constructor leaves the title, class name and instance in these shared globals; the other
    // tests use them too, for example dialogBox with windowInstance.
    EXPECT_STREQ(windowTitle, "XKerbolan_ssl");
    EXPECT_STREQ(windowClassName, "XQRPLNV");
    EXPECT_EQ(windowInstance, resourceModule());
    ASSERT_EQ(shown.record->windows.size(), 1u);
    const kltest::CreatedWindow& window = shown.record->windows[0];
    EXPECT_EQ(window.title, "XKerbolan_ssl");
    EXPECT_EQ(window.width, 300);
    EXPECT_EQ(window.height, 400);
    EXPECT_FALSE(window.resizable) << "no sizing border";
    ASSERT_NE(window.menu, nullptr);
    ASSERT_EQ(window.menu->popups.size(), 2u);
    EXPECT_STREQ(window.menu->popups[0].text, "&Datei");
    EXPECT_STREQ(window.menu->popups[0].items[0].text, "&Beenden");
    EXPECT_EQ(window.menu->popups[0].items[0].command, KLCommandExit);
    EXPECT_STREQ(window.menu->popups[1].text, "&Hilfe");
    EXPECT_STREQ(window.menu->popups[1].items[0].text, "&Info...");
    EXPECT_EQ(window.menu->popups[1].items[0].command, KLCommandAbout);
    // ShowWindow and then UpdateWindow, in that order, and nothing else during construction.
    EXPECT_EQ(shown.record->events, (std::vector<std::string>{"show", "update"}));
    EXPECT_EQ(shown.main(), window.handle);
    EXPECT_FALSE(shown.frontEnd.done());
}

TEST(KLKerboXAppAddOnTest, WithoutADisplayTheConstructorRaisesCantInitialiseInstance)
{
    auto record = kltest::useRecordingBackend();
    // Set before the constructor runs; the empty windows list afterwards shows the failure comes
    // before any window is created.
    record->displayAvailable = false;
    try {
        KLKerboXAppAddOn frontEnd(nullptr, resourceModule(), nullptr, "", SW_SHOWNORMAL);
        FAIL() << "no exception";
    } catch (const KLException& error) {
        EXPECT_STREQ(error.what(), "can't initialise instance");
    }
    EXPECT_TRUE(record->windows.empty());
}

TEST(KLKerboXAppAddOnTest, MainWindowProcTakesEachMessageAsItsTableSays)
{
    struct Case {
        const char* what;
        unsigned message;
        WParam wParam;
        bool quits; // the quit message 0 is due afterwards
        bool destroys;
        bool opensAboutBox;
    };
    const Case cases[] = {
        {"'q' quits and leaves the window", WM_CHAR, 'q', true, false, false},
        {"'Q' is nothing", WM_CHAR, 'Q', false, false, false},
        {"Ctrl+q is nothing", WM_CHAR, 0x11, false, false, false},
        {"Alt+q is nothing", WM_SYSCHAR, 'q', false, false, false},
        {"Beenden destroys, which quits", WM_COMMAND, makeWParam(KLCommandExit, 0), true, true, false},
        {"Info... opens the about box", WM_COMMAND, makeWParam(KLCommandAbout, 0), false, false, true},
        {"an accelerator's Info... too", WM_COMMAND, makeWParam(KLCommandAbout, 1), false, false, true},
        {"another command is nothing", WM_COMMAND, makeWParam(106, 0), false, false, false},
        {"the close box goes to the default: destroy", WM_CLOSE, 0, true, true, false},
        {"destroy quits", WM_DESTROY, 0, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh fixture for each case, because the Beenden, close-box and destroy cases leave
        // the main window gone.
        Shown shown;
        const WindowHandle main = shown.main();
        // The about box runs its own modal loop inside sendMessage, so its OK click must be
        // scripted first or the send would never return.
        if (c.opensAboutBox)
            shown.thenDialogGets(WM_COMMAND, makeWParam(IDOK, BN_CLICKED));
        // Every handled or ignored message returns 0 here, so only the side effects tell the cases
        // apart.
        EXPECT_EQ(sendMessage(main, c.message, c.wParam, 0), 0);
        EXPECT_EQ(isWindow(main), !c.destroys);
        ASSERT_EQ(shown.record->dialogs.size(), c.opensAboutBox ? 1u : 0u);
        if (c.opensAboutBox) {
            const kltest::CreatedDialog& dialog = shown.record->dialogs[0];
            EXPECT_EQ(dialog.resource->id, KLResourceAboutBox);
            EXPECT_EQ(dialog.owner, main);
            EXPECT_FALSE(isWindow(dialog.handle)) << "closed by its OK";
            EXPECT_TRUE(isWindowEnabled(main)) << "enabled again";
        }
        // For WM_CLOSE the default handling destroys the window, and the destroy then posts the
        // quit, so both flags are set.
        EXPECT_EQ(shown.quitDue(), c.quits);
    }
}

TEST(KLKerboXAppAddOnTest, PaintingWritesTheTitleAndTheHintAtTheirPlaces)
{
    Shown shown;
    // Drops the construction's show and update events so that only what the paint produces
    // remains.
    shown.record->events.clear();
    EXPECT_EQ(sendMessage(shown.main(), WM_PAINT, 0, 0), 0);
    // Each text is recorded with its x and y position: the title at (5, 20) and the hint 40 units
    // below it.
    EXPECT_EQ(shown.record->texts, (std::vector<PaintedText>{{5, 20, "XKerbolan_ssl"}, {5, 60, "press 'q' to quit"}}));
    EXPECT_EQ(shown.record->events, (std::vector<std::string>{"paint", "endpaint"}));
}

TEST(KLKerboXAppAddOnTest, OnlyAltWithQuestionMarkOrSlashIsAnAccelerator)
{
    struct Case {
        unsigned message;
        WParam character;
        bool translated;
    };
    const Case cases[] = {
        {WM_SYSCHAR, '?', true}, {WM_SYSCHAR, '/', true}, {WM_SYSCHAR, 'a', false},    {WM_SYSCHAR, 'q', false},
        {WM_CHAR, '?', false},   {WM_CHAR, '/', false},   {WM_SYSKEYDOWN, '?', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.message) + " " + char(c.character));
        Shown shown;
        if (c.translated)
            shown.thenDialogGets(WM_CLOSE, 0);
        // The accelerator table shares its resource id with the window class.
        const AcceleratorHandle table = loadAccelerators(resourceModule(), KLResourceWindowClass);
        const Message message{shown.main(), c.message, c.character, 0};
        EXPECT_EQ(translateAccelerator(shown.main(), table, message), c.translated);
        EXPECT_EQ(shown.record->dialogs.size(), c.translated ? 1u : 0u) << "the about box is the accelerator's command";
    }
}

TEST(KLKerboXAppAddOnTest, TheLoopTurnsKeysIntoCharactersAndEndsOnlyAtAPlainQ)
{
    // Key-down messages as the backend posts them (key code, character);
    // each about box is closed by the user, with Escape, then with Enter.
    Shown shown;
    const WindowHandle main = shown.main();
    auto& script = shown.record->script;
    // Keys are posted as the backend posts them: key code 0 in wParam and the character in lParam.
    postMessage(main, WM_SYSKEYDOWN, 0, '?');
    // With the box open: 'q' for the main window is not taken.
    script.push_back([&] {
        postMessage(main, WM_KEYDOWN, 0, 'q');
        // Escape carries its key code and its character 0x1B.
        postMessage(shown.record->dialogs.back().handle, WM_KEYDOWN, VK_ESCAPE, 0x1B);
    });
    // Runs after the first box has closed: 'Q', Alt+q and Ctrl+q must not end the loop, and
    // Alt+'/' opens the second box.
    script.push_back([&] {
        postMessage(main, WM_KEYDOWN, 0, 'Q');
        postMessage(main, WM_SYSKEYDOWN, 0, 'q');
        postMessage(main, WM_KEYDOWN, 0, 0x11);
        postMessage(main, WM_SYSKEYDOWN, 0, '/');
    });
    shown.thenDialogGets(WM_KEYDOWN, VK_RETURN);
    script.push_back([&] { postMessage(main, WM_KEYDOWN, 0, 'q'); });

    // The loop returns only after the final plain 'q', with exit code 0 and the main window left
    // in place.
    EXPECT_TRUE(shown.frontEnd.processEvents());
    EXPECT_TRUE(shown.frontEnd.done());
    EXPECT_EQ(shown.frontEnd.exitCode(), 0);
    EXPECT_EQ(shown.record->waitsPastScript, 0);
    EXPECT_EQ(shown.record->dialogs.size(), 2u) << "Alt+'?' and Alt+'/'";
    EXPECT_TRUE(isWindow(main)) << "'q' leaves the window in place";
}

TEST(KLKerboXAppAddOnTest, TheAboutBoxEndsOnlyWithOkOrCancel)
{
    // WM_INITDIALOG is handled even without a dialog handle.
    EXPECT_TRUE(aboutDialogProc(nullptr, WM_INITDIALOG, 0, 0));
    struct Case {
        const char* what;
        unsigned message;
        WParam wParam;
        std::intptr_t result;
    };
    const Case cases[] = {
        {"OK", WM_COMMAND, makeWParam(IDOK, BN_CLICKED), IDOK},
        {"Enter", WM_KEYDOWN, VK_RETURN, IDOK},
        {"Cancel", WM_COMMAND, makeWParam(IDCANCEL, BN_CLICKED), IDCANCEL},
        {"Escape", WM_KEYDOWN, VK_ESCAPE, IDCANCEL},
        {"its close box", WM_CLOSE, 0, IDCANCEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Shown shown;
        const WindowHandle main = shown.main();
        // Messages that do not end it first, checked while it is open.
        shown.record->script.push_back([&] {
            const WindowHandle dialog = shown.record->dialogs.at(0).handle;
            EXPECT_FALSE(isWindowEnabled(main)) << "the owner is disabled while the box is open";
            // Command id 3, painting and a character message are not handled, and the 'q' key-down
            // posted next must not end the box either.
            EXPECT_FALSE(aboutDialogProc(dialog, WM_COMMAND, makeWParam(3, 0), 0));
            EXPECT_FALSE(aboutDialogProc(dialog, WM_PAINT, 0, 0));
            EXPECT_FALSE(aboutDialogProc(dialog, WM_CHAR, 'q', 0));
            postMessage(dialog, WM_KEYDOWN, 0, 'q');
        });
        shown.thenDialogGets(c.message, c.wParam);
        // dialogBox returns the box's end code: IDOK for OK or Enter, IDCANCEL for Cancel, Escape
        // or the close box.
        EXPECT_EQ(dialogBox(windowInstance, KLResourceAboutBox, main, aboutDialogProc), c.result);
        EXPECT_EQ(shown.record->waitsPastScript, 0);
        // After the box ends its owner is enabled again and still exists.
        EXPECT_TRUE(isWindowEnabled(main));
        EXPECT_TRUE(isWindow(main));
    }
}

TEST(KLKerboXAppAddOnTest, TheAboutBoxNamesTheProgramAndItsVersion)
{
    const InstanceHandle module = resourceModule();
    // The about box is expected as the module's first dialog resource; its controls are checked by
    // position.
    const DialogResource& about = module->dialogs[0];
    EXPECT_EQ(about.id, KLResourceAboutBox);
    EXPECT_STREQ(about.caption, "Info about XKerbolan_ssl");
    EXPECT_EQ(about.width, 170);
    EXPECT_EQ(about.height, 62);
    ASSERT_EQ(about.controls.size(), 4u);
    EXPECT_EQ(about.controls[0].kind, DialogControlKind::icon);
    EXPECT_STREQ(about.controls[1].text, "XKerbolan_ssl, Version 1.28.1");
    EXPECT_EQ(about.controls[3].kind, DialogControlKind::defaultButton);
    EXPECT_EQ(about.controls[3].id, IDOK);
    EXPECT_STREQ(module->version.fileVersion, "1.28.1.0");
    EXPECT_STREQ(module->version.productName, "XKerbolan_ssl");
}

} // namespace
