// The window-message layer on a recording backend: the queue's order, the
// quit message, destroying windows and the modal dialog loop.
#include "platform/KLPlatformWindow.h"

#include "support/KLRecordingWindowBackend.h"

#include <gtest/gtest.h>

using namespace klplatform;

namespace {

// Every message the recording procedures get, with its wParam, in order; it is global because a
// window procedure is a plain function, and tests that check it clear it first.
std::vector<std::pair<unsigned, WParam>> seen;

// Records and then hands over to defWindowProc, so default handling such as WM_CLOSE destroying
// the window still happens.
LResult recordingProc(WindowHandle window, unsigned message, WParam wParam, LParam lParam)
{
    seen.emplace_back(message, wParam);
    return defWindowProc(window, message, wParam, lParam);
}

// Posting quit code 7 on WM_DESTROY lets a test tell from the quit message whether the window was
// destroyed.
LResult quitOnDestroyProc(WindowHandle window, unsigned message, WParam wParam, LParam lParam)
{
    if (message == WM_DESTROY)
        postQuitMessage(7);
    return recordingProc(window, message, wParam, lParam);
}

// Only OK, taken from the low word of wParam, ends the dialog, with 42; false for every other
// message leaves it unhandled.
bool endOnOkProc(WindowHandle dialog, unsigned message, WParam wParam, LParam)
{
    if (message == WM_COMMAND && lowWord(wParam) == IDOK)
        return endDialog(dialog, 42);
    return false;
}

// Registers proc under className and makes a 10 by 10 window of it; the result is null when
// creation fails, as without a display.
WindowHandle makeWindow(WindowProc proc, const char* className = "test")
{
    WindowClass windowClass;
    windowClass.windowProc = proc;
    windowClass.className = className;
    registerClass(windowClass);
    return createWindow(className, "title", 0, CW_USEDEFAULT, 0, 10, 10, nullptr, 0, nullptr, nullptr);
}

// One dialog resource, id 1; the dialog test also asks for id 2, which is absent.
constexpr DialogResource dialogs[] = {{1, "dialog", 0, 0, 10, 10, {}}};
constexpr ModuleResources module{{}, {}, {}, dialogs, {}};

TEST(KLPlatformWindowTest, QueuedMessagesComeFirstThenTheQuitMessageWithItsCode)
{
    // The record is kept to read waitsPastScript at the end.
    auto record = kltest::useRecordingBackend();
    seen.clear();
    const WindowHandle window = makeWindow(recordingProc);
    ASSERT_NE(window, nullptr);
    postMessage(window, WM_KEYDOWN, 0, 'a');
    // The quit is posted between two ordinary messages, yet must come out after both.
    postQuitMessage(3);
    postMessage(window, WM_COMMAND, 9, 0);

    Message message;
    ASSERT_EQ(getMessage(message), 1);
    EXPECT_EQ(message.message, WM_KEYDOWN);
    // The character of a key comes next, before what was queued after it.
    EXPECT_TRUE(translateMessage(message));
    ASSERT_EQ(getMessage(message), 1);
    EXPECT_EQ(message.message, WM_CHAR);
    EXPECT_EQ(message.wParam, WParam('a'));
    ASSERT_EQ(getMessage(message), 1);
    EXPECT_EQ(message.message, WM_COMMAND);
    // getMessage gives 0 for the quit message and 1 for the others; the quit's wParam carries
    // postQuitMessage's code, 3.
    ASSERT_EQ(getMessage(message), 0);
    EXPECT_EQ(message.message, WM_QUIT);
    EXPECT_EQ(message.wParam, 3u);
    // Zero means every getMessage found a message due without the backend running its wait.
    EXPECT_EQ(record->waitsPastScript, 0) << "nothing waited while messages were due";

    // A key that gives no character gives no character message.
    EXPECT_FALSE(translateMessage(Message{window, WM_KEYDOWN, VK_RETURN, 0}));
    // A message other than a key down is not translated either.
    EXPECT_FALSE(translateMessage(Message{window, WM_CHAR, 'a', 0}));
}

TEST(KLPlatformWindowTest, ADestroyedWindowGetsNothingMore)
{
    kltest::useRecordingBackend();
    seen.clear();
    const WindowHandle window = makeWindow(quitOnDestroyProc);
    // Queued before the close, to show that a destroyed window's pending messages are dropped.
    postMessage(window, WM_COMMAND, 1, 0);
    // The close box goes through the default procedure: destroy.
    EXPECT_EQ(sendMessage(window, WM_CLOSE, 0, 0), 0);
    EXPECT_FALSE(isWindow(window));
    EXPECT_EQ(seen, (std::vector<std::pair<unsigned, WParam>>{{WM_CLOSE, 0}, {WM_DESTROY, 0}}));
    // After destruction a post fails, a send returns 0 without reaching the procedure, and a
    // second destroy fails.
    EXPECT_FALSE(postMessage(window, WM_COMMAND, 2, 0));
    EXPECT_EQ(sendMessage(window, WM_COMMAND, 3, 0), 0);
    EXPECT_FALSE(destroyWindow(window));
    Message message;
    // The only message left is the quit with code 7.
    EXPECT_EQ(getMessage(message), 0) << "the queued command was dropped";
    EXPECT_EQ(message.wParam, 7u);
    // Nothing reached the procedure after WM_DESTROY.
    EXPECT_EQ(seen.size(), 2u);
}

TEST(KLPlatformWindowTest, WithoutADisplayNoWindowIsMade)
{
    auto record = kltest::useRecordingBackend();
    // The backend's open now reports no display.
    record->displayAvailable = false;
    EXPECT_EQ(makeWindow(recordingProc), nullptr);
    EXPECT_EQ(createWindow("unregistered", "", 0, 0, 0, 1, 1, nullptr, 0, nullptr, nullptr), nullptr);
}

TEST(KLPlatformWindowTest, TheDialogLoopEndsAtEndDialogAtQuitAndWithItsOwner)
{
    // userDoes runs as the first script step, when the dialog loop first waits; result is
    // dialogBox's return, quitDue whether a quit stays queued afterwards, ownerLives whether the
    // owner survives.
    struct Case {
        const char* what;
        std::function<void(WindowHandle owner, WindowHandle dialog)> userDoes;
        std::intptr_t result;
        bool quitDue;
        bool ownerLives;
    };
    const Case cases[] = {
        {"OK ends it with endDialog's result",
         [](WindowHandle, WindowHandle dialog) { postMessage(dialog, WM_COMMAND, makeWParam(IDOK, 0), 0); }, 42, false,
         true},
        {"a quit message ends it and stays due", [](WindowHandle, WindowHandle) { postQuitMessage(5); }, 0, true, true},
        {"closing the owner (posted, as a stop signal does) ends it",
         [](WindowHandle owner, WindowHandle) { postMessage(owner, WM_CLOSE, 0, 0); }, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto record = kltest::useRecordingBackend();
        const WindowHandle owner = makeWindow(quitOnDestroyProc);
        // The step runs during dialogBox's wait, when the dialog already exists, so dialogs.at(0)
        // is this dialog.
        record->script.push_back([&] { c.userDoes(owner, record->dialogs.at(0).handle); });
        EXPECT_EQ(dialogBox(&module, 1, owner, endOnOkProc), c.result);
        // In every case the dialog is gone once dialogBox returns.
        EXPECT_FALSE(isWindow(record->dialogs.at(0).handle));
        EXPECT_EQ(isWindow(owner), c.ownerLives);
        if (c.ownerLives) {
            // A surviving owner must be enabled again when dialogBox returns.
            EXPECT_TRUE(isWindowEnabled(owner));
        }
        Message message;
        if (c.quitDue) {
            // The quit that ended the dialog loop must still be queued for the outer loop; when
            // the owner is closed it comes from quitOnDestroyProc.
            EXPECT_EQ(getMessage(message), 0);
        }
        // Each case ends before the script runs out, so the backend never posts its fallback quit
        // 99.
        EXPECT_EQ(record->waitsPastScript, 0);
    }
    // A fresh backend; dialog resource 2 does not exist, so dialogBox returns -1.
    kltest::useRecordingBackend();
    EXPECT_EQ(dialogBox(&module, 2, nullptr, endOnOkProc), -1) << "no such dialog";
}

TEST(KLPlatformWindowTest, AReadableDescriptorPostsItsMessageOnce)
{
    auto record = kltest::useRecordingBackend();
    const WindowHandle window = makeWindow(recordingProc);
    // -1 is refused; 0 is accepted and handed to the backend as exactly one watch.
    EXPECT_FALSE(postMessageWhenReadable(-1, window, WM_CLOSE));
    ASSERT_TRUE(postMessageWhenReadable(0, window, WM_CLOSE));
    ASSERT_EQ(record->watches.size(), 1u);
    // The script runs the watch's callback during getMessage's wait, as if descriptor 0 turned
    // readable, and getMessage then finds the posted WM_CLOSE.
    record->script.push_back([&] { record->watches[0].second(); });
    Message message;
    ASSERT_EQ(getMessage(message), 1);
    EXPECT_EQ(message.window, window);
    EXPECT_EQ(message.message, WM_CLOSE);
}

TEST(KLPlatformWindowTest, StringsAreCutToTheBuffer)
{
    static constexpr StringResource strings[] = {{7, "abcdef"}};
    static constexpr ModuleResources withStrings{strings, {}, {}, {}, {}};
    char buffer[4] = "xyz";
    // A buffer of 4 holds 3 characters and the terminator: "abcdef" becomes "abc" with a count of
    // 3.
    EXPECT_EQ(loadString(&withStrings, 7, buffer, 4), 3);
    EXPECT_STREQ(buffer, "abc");
    // An unknown id gives 0 and an empty string.
    EXPECT_EQ(loadString(&withStrings, 8, buffer, 4), 0);
    EXPECT_STREQ(buffer, "");
}

} // namespace
