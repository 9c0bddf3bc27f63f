// KLDTDElementReaderStream: the document reader over a standard input stream,
// read with no character set decoded. The stream is not owned;
// the caller keeps it open for the reader's life. Used by one thread.
#pragma once

#include <istream>

#include "document/KLDTDElementReader.h"

class KLDTDElementReaderStream : public KLDTDElementReader {
public:
    explicit KLDTDElementReaderStream(std::istream& input);

    bool isEof() override;
    bool isGood() override;
    int peek() override;
    int get() override;
    // What the stream holds ready, else one byte read the ordinary way.
    std::size_t read(char* into, std::size_t size) override;

private:
    std::istream& input_;
};
