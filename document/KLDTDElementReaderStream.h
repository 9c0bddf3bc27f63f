// KLDTDElementReaderStream: the document reader over a standard input stream,
// read byte by byte with no character set decoded. The stream is not owned;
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

private:
    std::istream& input_;
};
