// KLLogger: see the header.
#include "core/KLLogger.h"

#include "core/KLConsole.h"

#include <iostream>

KLLogger::KLLogger(const std::string& path) : file_(path, std::ios::out | std::ios::trunc)
{
    channels_.fill(&file_);
}

void KLLogger::setChannel(int channel, std::ostream& stream)
{
    if (channel < 0 || channel >= channelCount)
        return;
    channels_[static_cast<size_t>(channel)] = &stream;
}

std::ostream& KLLogger::channel(int channel)
{
    if (channel < 0 || channel >= channelCount)
        channel = 0;
    return *channels_[static_cast<size_t>(channel)];
}

void KLLogger::writeLine(int channel, std::string_view text)
{
    if (channel < 0 || channel >= channelCount)
        return;
    std::ostream& out = *channels_[static_cast<size_t>(channel)];
    // A channel pointed at the console writes through the console's sink, so
    // its lines do not interleave with the program's other console lines.
    if (&out == &std::cout) {
        klconsole::out(text);
        return;
    }
    if (&out == &std::cerr) {
        klconsole::err(text);
        return;
    }
    std::lock_guard guard(writeLock_);
    out << text << '\n';
    out.flush();
}
