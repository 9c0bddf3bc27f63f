// Descriptor and socket helpers that only tests need: a connection that
// resets when closed, the process's descriptor limit moved up or down, and
// descriptors placed at high numbers. The server never does any of this;
// tests use them to bring about a peer's reset or a full descriptor table.
// Built once into kl_platform_test_support, which the platform and network
// tests link.
//
// Threads: any thread. The descriptor limit is the process's: a test that
// moves it sets it back before it ends.
#pragma once

namespace klplatform {

// Makes the next close reset the connection instead of ending it normally.
void setResetOnClose(int fd);

// Raises the soft limit of open descriptors towards want (up to the hard
// limit); returns the soft limit now in force.
long raiseDescriptorLimit(long want);
// Lowers the soft limit of open descriptors; returns the previous soft limit.
long setDescriptorLimit(long limit);
// Duplicates a descriptor onto the lowest free number at or above minimum
// (close-on-exec); returns it or -1.
int duplicateAtLeast(int fd, int minimum);

} // namespace klplatform
