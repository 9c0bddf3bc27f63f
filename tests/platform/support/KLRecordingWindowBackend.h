// A window backend for tests without a display: it records what the layer
// asks of it (windows, dialogs, enabling, painted texts) and, whenever the
// message loop waits for events, runs the next step of a script (what the
// user does next). With the script used up, a wait posts the quit message
// 99, so a loop under test always ends. Header only: the platform and the
// application tests both use it.
#pragma once

#include "platform/KLPlatformWindow.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kltest {

struct PaintedText {
    int x = 0;
    int y = 0;
    std::string text;
    bool operator==(const PaintedText&) const = default;
};

struct CreatedWindow {
    klplatform::WindowHandle handle = nullptr;
    std::string title;
    int width = 0;
    int height = 0;
    bool resizable = false;
    const klplatform::MenuResource* menu = nullptr;
};

struct CreatedDialog {
    klplatform::WindowHandle handle = nullptr;
    klplatform::WindowHandle owner = nullptr;
    const klplatform::DialogResource* resource = nullptr;
};

// What the backend saw; shared with the test, since the layer owns the
// backend.
struct WindowRecord {
    bool displayAvailable = true;
    std::vector<CreatedWindow> windows;
    std::vector<CreatedDialog> dialogs;
    std::vector<std::string> events; // "show", "update", "disable", "enable", "destroy", "paint", "endpaint"
    std::vector<PaintedText> texts;
    std::deque<std::function<void()>> script;
    std::vector<std::pair<int, std::function<void()>>> watches;
    int waitsPastScript = 0;
};

class RecordingWindowBackend : public klplatform::WindowBackend {
public:
    explicit RecordingWindowBackend(std::shared_ptr<WindowRecord> record) : record_(std::move(record)) {}

    bool open(const char*) override { return record_->displayAvailable; }
    void* createWindow(klplatform::WindowHandle window, const char* title, int width, int height, bool resizable,
                       const klplatform::MenuResource* menu) override
    {
        record_->windows.push_back({window, title, width, height, resizable, menu});
        return window;
    }
    void* createDialog(klplatform::WindowHandle dialog, void* owner,
                       const klplatform::DialogResource& resource) override
    {
        record_->dialogs.push_back({dialog, static_cast<klplatform::WindowHandle>(owner), &resource});
        return dialog;
    }
    void show(void*, int) override { record_->events.push_back("show"); }
    void update(void*) override { record_->events.push_back("update"); }
    void setEnabled(void*, bool enabled) override { record_->events.push_back(enabled ? "enable" : "disable"); }
    void destroy(void*) override { record_->events.push_back("destroy"); }
    klplatform::DeviceContext beginPaint(void* native) override
    {
        record_->events.push_back("paint");
        return native;
    }
    void endPaint(void*, klplatform::DeviceContext) override { record_->events.push_back("endpaint"); }
    void textOut(klplatform::DeviceContext, int x, int y, std::string_view text) override
    {
        record_->texts.push_back({x, y, std::string(text)});
    }
    void watchReadable(int descriptor, std::function<void()> onReadable) override
    {
        record_->watches.emplace_back(descriptor, std::move(onReadable));
    }
    void waitForEvents() override
    {
        if (record_->script.empty()) {
            ++record_->waitsPastScript;
            klplatform::postQuitMessage(99);
            return;
        }
        auto step = std::move(record_->script.front());
        record_->script.pop_front();
        step();
    }

private:
    std::shared_ptr<WindowRecord> record_;
};

// Resets the window layer onto a fresh recording backend; the record.
inline std::shared_ptr<WindowRecord> useRecordingBackend()
{
    auto record = std::make_shared<WindowRecord>();
    klplatform::resetWindowLayer(std::make_unique<RecordingWindowBackend>(record));
    return record;
}

} // namespace kltest
