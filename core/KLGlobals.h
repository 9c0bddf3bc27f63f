// The process-wide objects that exist before main runs and are destroyed
// after it returns, in the reverse order: the logger, the shared empty text,
// the two unique-name generators, the failure id and the job message bus.
// All are defined in one translation unit so that their order is fixed.
#pragma once

#include "core/KLLogger.h"

#include <string>

// The one logger; its file is "/dev/null".
extern KLLogger globalLogger;
// The empty text that operations hand out by reference when they have none.
extern const std::string& emptyText;
