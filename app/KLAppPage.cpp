// KLAppPage: deep copies of the page buffer.
#include "app/KLAppPage.h"

namespace {
// Each copied buffer is made with this growth step, whatever step the source buffer had.
constexpr std::uint64_t pageBufferStep = 2048;

// A missing buffer stays missing; otherwise the copy is a new buffer holding the same bytes, so
// the two pages never share a buffer.
std::unique_ptr<KLTextBuffer> copyBuffer(const std::unique_ptr<KLTextBuffer>& source)
{
    if (!source)
        return nullptr;
    auto copy = std::make_unique<KLTextBuffer>(pageBufferStep);
    copy->append(source->data(), source->length());
    return copy;
}
} // namespace

KLAppPage::KLAppPage(const KLAppPage& other)
    : text(other.text), buffer(copyBuffer(other.buffer)), text2(other.text2), object(other.object), value(other.value)
{}

KLAppPage& KLAppPage::operator=(const KLAppPage& other)
{
    if (this != &other) {
        text = other.text;
        buffer = copyBuffer(other.buffer);
        text2 = other.text2;
        object = other.object;
        value = other.value;
    }
    return *this;
}

// A buffer always takes precedence over text, even when the buffer is empty.
std::string KLAppPage::pageText() const
{
    if (buffer)
        return std::string(buffer->data(), buffer->length());
    return text;
}
