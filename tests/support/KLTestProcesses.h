// Helpers for tests that watch processes a test started (a script, a child,
// one of the built programs), for every test program.
#pragma once

#include <filesystem>

// Whether the process whose pid the file holds has ended (or is a zombie),
// polling a bounded while: the kernel may take a moment. False when the file
// holds no pid.
bool testEndedSoon(const std::filesystem::path& pidFile);
