// KLDTDElementReaderStream: see the header. Runs on the reader's thread.
#include "document/KLDTDElementReaderStream.h"

KLDTDElementReaderStream::KLDTDElementReaderStream(std::istream& input) : input_(input) {}

bool KLDTDElementReaderStream::isEof() { return input_.eof(); }

bool KLDTDElementReaderStream::isGood() { return input_.good(); }

// The stream hands out bytes as 0..255 and the end of input as -1.
int KLDTDElementReaderStream::peek() { return input_.peek(); }

int KLDTDElementReaderStream::get() { return input_.get(); }
