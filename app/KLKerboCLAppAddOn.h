// KLKerboCLAppAddOn: the console front end. It runs the viewport (which
// starts the servers), then reads words from its input until one is exactly
// "quit", then shuts the viewport down. When the input ends (or is
// interrupted by a stop signal) before "quit", it stops reading and calls its
// wait function, which keeps the servers running until the program is asked
// to end from outside. Main thread only; it does not own the viewport.
#pragma once

#include <functional>
#include <iostream>

class KLAppViewportBaseKerboOneTwo;

class KLKerboCLAppAddOn {
public:
    KLKerboCLAppAddOn(KLAppViewportBaseKerboOneTwo* viewport, int argc, char** argv, std::istream& input = std::cin,
                      std::function<void()> waitAfterInputEnds = {});
    KLKerboCLAppAddOn(const KLKerboCLAppAddOn&) = delete;
    KLKerboCLAppAddOn& operator=(const KLKerboCLAppAddOn&) = delete;

    // Reads words until "quit" (or the end of the input, then waits); sets
    // the done flag. Always true.
    virtual bool processEvents();
    virtual ~KLKerboCLAppAddOn();
    virtual void beforeRun() {}
    virtual void run();
    virtual void afterRun() {}

    bool done() const { return done_; }

private:
    KLAppViewportBaseKerboOneTwo* viewport_; // not owned
    bool done_ = false;
    std::istream& input_;
    std::function<void()> waitAfterInputEnds_;
};
