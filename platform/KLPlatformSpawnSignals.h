// KLPlatformSpawnSignals: the signal state every child of the server starts
// with, whoever starts it (the script runner, the launcher). The server
// blocks its stop signals and ignores SIGPIPE and SIGTTIN; a blocked or
// ignored signal would stay so across exec, so a child gets an empty mask
// and the default dispositions instead. Used by any thread that spawns.
#pragma once

#include <spawn.h>

namespace klplatform {

// posix_spawn flags the attributes need for the signal state below.
inline constexpr short spawnSignalFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;

// Sets an empty signal mask and the default dispositions in the
// attributes; the caller adds spawnSignalFlags to its flags. Returns 0 or
// an error number.
int setChildSignals(posix_spawnattr_t& attributes);

} // namespace klplatform
