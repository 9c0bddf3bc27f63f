// KLDTDElementReaderStream: see the header. Runs on the reader's thread.
#include "document/KLDTDElementReaderStream.h"

KLDTDElementReaderStream::KLDTDElementReaderStream(std::istream& input) : input_(input)
{}

bool KLDTDElementReaderStream::isEof()
{
    return input_.eof();
}

bool KLDTDElementReaderStream::isGood()
{
    return input_.good();
}

// The stream hands out bytes as 0..255 and the end of input as -1.
int KLDTDElementReaderStream::peek()
{
    return input_.peek();
}

int KLDTDElementReaderStream::get()
{
    return input_.get();
}

std::size_t KLDTDElementReaderStream::read(char* into, std::size_t size)
{
    // readsome never waits for more input; get() waits for the next byte
    // (and sets the stream's end-of-input state when there is none).
    const std::streamsize ready = input_.good() ? input_.readsome(into, static_cast<std::streamsize>(size)) : 0;
    if (ready > 0)
        return static_cast<std::size_t>(ready);
    return KLDTDElementReader::read(into, size);
}
