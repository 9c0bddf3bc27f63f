// Definitions of the process-wide objects, in their construction order.
// Keep them all here: the order of definitions within one translation unit
// is the order of construction, and destruction runs in reverse.
#include "core/KLGlobals.h"

KLLogger globalLogger("/dev/null");

namespace {
const std::string emptyTextStorage;
}
const std::string& emptyText = emptyTextStorage;

KLUniqueNameGenerator joinedTaskNameGenerator("joinedtask");
KLUniqueNameGenerator jobNameGenerator("_job");

namespace {
const std::string commonErrorIdStorage = jobNameGenerator.withPrefix("__commonError");
}
const std::string& commonErrorId()
{
    return commonErrorIdStorage;
}

KLCombinedTask globalCombinedTask;
