// Runs a command line of the test (curl, openssl) through the shell and
// collects its standard output; stderr is left alone unless redirected.
#pragma once

#include <string>

struct KLTestCommandResult {
    int exitCode = -1;
    std::string output;
};

KLTestCommandResult testRun(const std::string& commandLine);
