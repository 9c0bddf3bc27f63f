// KLSharedName: one shared copy of a name that many long-lived objects
// carry (the owner and the party to notify that every connection of a
// server names), so that each holder keeps a pointer, not a copy. Names no
// holder keeps any more are forgotten as new ones come in. Any thread may
// ask; the table is guarded by one lock, held only for the lookup.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace klsharedname {

// The shared copy of text: the same object for equal texts while any holder
// keeps it.
std::shared_ptr<const std::string> of(std::string_view text);

// Names the table remembers now, live or not yet forgotten.
std::size_t remembered();

} // namespace klsharedname
