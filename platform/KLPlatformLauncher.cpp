// KLPlatformLauncher: posix_spawnp, a bounded waitpid, and a waiter thread
// for a child that outlives it.
#include "platform/KLPlatformLauncher.h"

#include "platform/KLPlatformSpawnSignals.h"
#include "platform/KLPlatformTime.h"

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// True once the child has been reaped (or can no longer be waited for).
bool reaped(pid_t pid, int options)
{
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, options);
        if (done == pid)
            return true;
        if (done == 0)
            return false;
        if (errno != EINTR)
            return true;
    }
}

} // namespace

bool KLPlatformLauncher::start(const std::string& program, const std::vector<std::string>& arguments,
                               std::chrono::milliseconds reapFor)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    // The child starts with the signal state of a program started from a
    // shell, not with the server's blocked and ignored signals, and reads
    // nothing of the console's input: the server reads its commands there.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attributes);
        return false;
    }
    pid_t pid = 0;
    int rc = klplatform::setChildSignals(attributes);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attributes, klplatform::spawnSignalFlags);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return false;

    const std::int64_t deadline =
        klplatform::steadyNanoseconds() + std::chrono::duration_cast<std::chrono::nanoseconds>(reapFor).count();
    while (!reaped(pid, WNOHANG)) {
        if (klplatform::steadyNanoseconds() >= deadline) {
            // Still running (a browser the opener became): a thread of its
            // own waits for its end, so it never stays behind as a zombie.
            std::thread([pid] { reaped(pid, 0); }).detach();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}
