// KLPlatformLauncher: starts a helper program of the desktop (the URL opener
// or a browser) as a child process, by argument vector and without a shell,
// with the server's own environment, standard input on /dev/null, the
// default action for every signal and an empty signal mask, and reaps it. Called from a scheduler
// worker task by the browser launcher; keeps no state between calls.
#pragma once

#include <chrono>
#include <string>
#include <vector>

class KLPlatformLauncher {
public:
    // Starts program (looked up in PATH) with the arguments as they stand,
    // one argv entry each. False when the program cannot be started. A started
    // child is waited for up to reapFor (polling); one still running then is
    // left running, since a desktop opener may hand over to a long-lived
    // browser, and is reaped by a waiter thread when it ends.
    static bool start(const std::string& program, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds reapFor);
};
