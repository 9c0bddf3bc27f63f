// The process-wide objects that exist before main runs and are destroyed
// after it returns, in the reverse order: the logger, the shared empty text,
// the two unique-name generators, the failure id and the job message bus.
// All are defined in one translation unit so that their order is fixed.
//
// No KLJob may outlive main: its destructor calls the bus, which is destroyed
// at exit.
#pragma once

#include "core/KLCombinedTask.h"
#include "core/KLLogger.h"
#include "core/KLUniqueNameGenerator.h"

#include <string>

// The one logger; its file is "/dev/null".
extern KLLogger globalLogger;
// The empty text that operations hand out by reference when they have none.
extern const std::string& emptyText;
// Names joined tasks: "joinedtask*" and 18 digits.
extern KLUniqueNameGenerator joinedTaskNameGenerator;
// Names every job: "_job*" and 18 digits.
extern KLUniqueNameGenerator jobNameGenerator;
// The process-wide failure id, "__commonError" and 18 digits, made once at
// start-up; the hub's send returns it when it has sent nothing.
const std::string& commonErrorId();
// The one job message bus; its delivery thread runs from before main.
extern KLCombinedTask globalCombinedTask;
