// The test that a server applies to a message once its header block has been
// read; false rejects the message. Called on the parsing server's thread
// while it holds the message's header lock. Held by reference (see
// KLFunctionRef): the callable outlives the read it is given to.
#pragma once

#include "core/KLFunctionRef.h"

class KLXHeader;

using KLHeaderCheck = KLFunctionRef<bool(KLXHeader&)>;
