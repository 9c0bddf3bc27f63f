// reportStartupFailure: what both entry points do with an error that escapes
// start-up or the front end: the message goes to standard error and the
// viewport is destroyed (which stops every server that had started), so the
// program can end with exit code 1 instead of being aborted. Main thread.
#pragma once

#include <memory>

class KLAppViewportBaseKerboOneTwo;

// Reports the message with the program name in front, destroys the
// viewport (when there is one) and gives the exit code to return: 1.
int reportStartupFailure(const char* message, std::unique_ptr<KLAppViewportBaseKerboOneTwo>& viewport);
