// KLPlatformStandardDescriptors: makes sure descriptors 0, 1 and 2 are open
// before a program opens anything of its own. A program started with one of
// them closed would otherwise hand it to its first pipe or socket, and every
// line written to standard error, or read from standard input, would then go
// to that pipe or socket instead. Called first thing by every entry point, on
// the main thread, before any other thread exists.
#pragma once

namespace klplatform {

// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed; the
// open ones are left as they are.
void openClosedStandardDescriptors();

} // namespace klplatform
