// KLTestCommand: see the header.
#include "KLTestCommand.h"

#include <cstdio>
#include <sys/wait.h>

// popen runs the line through the shell, and the loop reads its standard output in 64 KiB pieces
// until end of file. exitCode stays -1 if popen fails or the shell does not exit normally, for
// example when a signal ends it.
KLTestCommandResult testRun(const std::string& commandLine)
{
    KLTestCommandResult result;
    FILE* pipe = popen(commandLine.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[65536];
    for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        result.output.append(buffer, n);
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
