// KLPlatformSpawnSignals: an empty mask and default dispositions.
#include "platform/KLPlatformSpawnSignals.h"

#include <initializer_list>
#include <signal.h>

namespace klplatform {

// The empty mask undoes the inherited block of the stop signals; the default list resets signals
// the parent ignores, such as SIGPIPE. The second call is skipped when the first fails, so the
// first error number is returned.
int setChildSignals(posix_spawnattr_t& attributes)
{
    sigset_t empty;
    sigemptyset(&empty);
    int rc = ::posix_spawnattr_setsigmask(&attributes, &empty);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGXFSZ, SIGTTIN})
        sigaddset(&defaults, sig);
    if (rc == 0)
        rc = ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    return rc;
}

} // namespace klplatform
