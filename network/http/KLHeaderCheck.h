// The test that a server applies to a message once its header block has been
// read; false rejects the message. Called on the parsing server's thread
// while it holds the message's header lock.
#pragma once

#include <functional>

class KLXHeader;

using KLHeaderCheck = std::function<bool(KLXHeader&)>;
