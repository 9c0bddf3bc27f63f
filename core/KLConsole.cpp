// klconsole: see the header.
#include "core/KLConsole.h"

#include <iostream>
#include <mutex>

namespace klconsole {

namespace {

struct Console {
    // Held while text goes to a stream or a capture: guards both streams,
    // capture and every Capture's text. Writing while holding it is the point:
    // a line leaves in one piece.
    std::mutex lock;
    Capture* capture = nullptr;
};

Console& console()
{
    // Never destroyed: objects destroyed at exit (the access log's batch)
    // still print their last lines through it.
    static Console* const instance = new Console;
    return *instance;
}

} // namespace

void write(Stream stream, std::string_view lines)
{
    Console& state = console();
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.capture != nullptr) {
        (stream == Stream::Out ? state.capture->out_ : state.capture->err_).append(lines);
        return;
    }
    std::ostream& target = stream == Stream::Out ? std::cout : std::cerr;
    target.write(lines.data(), static_cast<std::streamsize>(lines.size()));
    target.flush();
}

namespace {

void writeLine(Stream stream, std::string_view line)
{
    std::string text;
    text.reserve(line.size() + 1);
    text.append(line);
    text += '\n';
    write(stream, text);
}

} // namespace

void out(std::string_view line)
{
    writeLine(Stream::Out, line);
}

void err(std::string_view line)
{
    writeLine(Stream::Err, line);
}

Capture::Capture()
{
    Console& state = console();
    std::lock_guard<std::mutex> guard(state.lock);
    previous_ = state.capture;
    state.capture = this;
}

Capture::~Capture()
{
    Console& state = console();
    std::lock_guard<std::mutex> guard(state.lock);
    // Captures end in the reverse order of their start; one that ends out of
    // turn is unlinked wherever it is.
    for (Capture** link = &state.capture; *link != nullptr; link = &(*link)->previous_) {
        if (*link == this) {
            *link = previous_;
            break;
        }
    }
}

std::string Capture::out() const
{
    std::lock_guard<std::mutex> guard(console().lock);
    return out_;
}

std::string Capture::err() const
{
    std::lock_guard<std::mutex> guard(console().lock);
    return err_;
}

} // namespace klconsole
