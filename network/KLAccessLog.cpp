// The access-log line: see the header.
#include "network/KLAccessLog.h"

#include <cstdio>
#include <iostream>
#include <mutex>

namespace {

// Guards standard output for whole log lines.
std::mutex outputLock;

const std::string& orDefault(const std::string& text, const std::string& fallback)
{
    return text.empty() ? fallback : text;
}

} // namespace

std::string escapeLogField(std::string_view text)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"') {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

std::string accessLogHead(const KLAccessLogEntry& entry)
{
    static const std::string none = "none";
    std::string line;
    line += orDefault(entry.remoteAddress, none);
    line += " - ";
    line += orDefault(entry.scheme, none);
    line += " - [";
    line += entry.requestTime;
    line += "] \"";
    line += escapeLogField(entry.requestLine);
    line += "\" --> ";
    line += std::to_string(entry.status);
    line += ' ';
    return line;
}

std::string accessLogTail(const KLAccessLogEntry& entry)
{
    static const std::string dash = "-";
    std::string line = std::to_string(entry.bytes);
    line += " \"";
    line += escapeLogField(orDefault(entry.referer, dash));
    line += "\" \"";
    line += escapeLogField(orDefault(entry.userAgent, dash));
    line += '"';
    return line;
}

std::string accessLogLine(const KLAccessLogEntry& entry)
{
    return accessLogHead(entry) + accessLogTail(entry);
}

void printLogLine(std::string_view line)
{
    std::string whole(line);
    whole += '\n';
    const std::lock_guard<std::mutex> lock(outputLock);
    std::cout.write(whole.data(), static_cast<std::streamsize>(whole.size()));
    std::cout.flush();
}
