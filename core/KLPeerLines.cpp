// printPeerLine: see the header.
#include "core/KLPeerLines.h"

#include "core/KLConsole.h"
#include "platform/KLPlatformTime.h"

#include <mutex>

bool KLPeerLineLimit::admit(std::int64_t now, std::uint64_t& leftOut)
{
    // A line within one second of the last printed line of its kind is only counted; the first
    // line of a kind always passes.
    if (printedAny_ && now - lastPrinted_ < intervalNanoseconds) {
        ++leftOut_;
        return false;
    }
    printedAny_ = true;
    lastPrinted_ = now;
    // The count is handed out and cleared, so at 0 s printed, 0.5 s counted, 1.2 s printed with
    // "and 1 more".
    leftOut = leftOut_;
    leftOut_ = 0;
    return true;
}

std::string withLeftOutCount(std::string_view line, std::uint64_t leftOut)
{
    std::string text(line);
    if (leftOut > 0)
        text += " (and " + std::to_string(leftOut) + " more like it left out)";
    return text;
}

void printPeerLine(KLPeerLine kind, std::string_view line)
{
    // Guards limits.
    static std::mutex lock;
    // One limit per kind, indexed by the enum value; the clock is read while the lock is held.
    static KLPeerLineLimit limits[static_cast<int>(KLPeerLine::Count)];
    std::uint64_t leftOut = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!limits[static_cast<int>(kind)].admit(klplatform::steadyNanoseconds(), leftOut))
            return;
    }
    // Printing happens after the lock is released, so console output never blocks other kinds.
    klconsole::err(withLeftOutCount(line, leftOut));
}
