// Times what the server does with a large url-encoded request body: framing
// it, counting its fields against the form limit, and decoding its fields
// (each value through formDecode), for bodies of 16 and 64 MiB made only of
// escapes and of many small fields. Also times percentDecode alone. Prints
// the elapsed and processor time of each step; asserts nothing.
//   bench_form_body
#include "core/KLTextUtilities.h"
#include "network/http/KLXHeader.h"

#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <string>

namespace {

constexpr std::size_t mib = 1024 * 1024;

void timed(const char* what, const std::function<void()>& step)
{
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpuStart = std::clock();
    step();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
    std::printf("%-44s %8.3f s elapsed %8.3f s cpu\n", what, elapsed, cpu);
}

// A body of about the given size: one field whose value is escapes only, or
// fields of a few bytes each (at most the form limit, then one long value).
std::string body(std::size_t bytes, bool oneValue)
{
    std::string text = oneValue ? "a=" : "";
    if (!oneValue)
        for (int i = 0; i < 999; ++i)
            text += "f" + std::to_string(i) + "=x%20y&";
    if (!oneValue)
        text += "last=";
    while (text.size() + 3 <= bytes)
        text += "%41";
    return text;
}

void request(const std::string& label, const std::string& form)
{
    const std::string head = "POST /form HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                             "Content-Length: " +
                             std::to_string(form.size()) + "\r\n\r\n";
    KLXHeader message(KLMessageKindPost, false, KLProtocolHTTP);
    message.setRole(KLMessageRoleRequest);
    KLParseResult framed = KLParseResult::More;
    KLParseResult parsed = KLParseResult::More;
    bool tooMany = false;
    timed((label + ": frame").c_str(), [&] {
        message.body().write(head);
        message.body().write(form);
        framed = message.readHeaderBlock({});
    });
    timed((label + ": count fields").c_str(), [&] { tooMany = message.tooManyFormFields(); });
    timed((label + ": decode fields").c_str(), [&] { parsed = message.parseBody(); });
    std::printf("    framed %d, too many %d, parsed %d, %zu fields\n", static_cast<int>(framed), tooMany,
                static_cast<int>(parsed), message.formBlocks().size());
}

} // namespace

int main()
{
    for (std::size_t size : {16 * mib, 64 * mib}) {
        const std::string tag = std::to_string(size / mib) + " MiB";
        const std::string escapes = body(size, true);
        std::string decoded;
        timed((tag + " of escapes: percentDecode").c_str(), [&] { decoded = percentDecode(escapes); });
        request(tag + ", one value", escapes);
        request(tag + ", 1000 fields", body(size, false));
    }
    return 0;
}
