// KLDTDElementReader: the document reader. It owns the character source of one
// parse (a look-ahead buffer over the input with a line counter), the content
// splitter that builds the tree, and its own table of the five DTDs ("xml",
// "html", "xmlhtml", "css", "cssRule"). A reader is built for one parse, used
// by one thread and destroyed afterwards; no state is shared between readers,
// so any number of threads may read at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "document/KLDTD.h"

class KLXMLContentSplitter;
class KLXMLGenericElement;

class KLDTDElementReader {
public:
    // One attribute of the last tag read by the element token.
    struct Attribute {
        std::string name;
        std::string value;
        int valueless = 0;
    };

    KLDTDElementReader();
    virtual ~KLDTDElementReader();
    KLDTDElementReader(const KLDTDElementReader&) = delete;
    KLDTDElementReader& operator=(const KLDTDElementReader&) = delete;

    // The character source: the stream's state, and its next byte as 0..255
    // or -1 at the end of input.
    virtual bool isEof() = 0;
    virtual bool isGood() = 0;
    virtual int peek() = 0;
    virtual int get() = 0;
    // Reads up to size bytes into the buffer and returns how many; 0 only at
    // the end of input. This one reads a single byte through get(); a source
    // that can hand out several at once does so, which spares the look-ahead
    // a call per byte.
    virtual std::size_t read(char* into, std::size_t size);

    // Parses the input under the named DTD; returns the root (still owned by
    // the reader). Errors are KLExceptions whose message ends in
    // " around line " and the line.
    KLXMLGenericElement* parse(const std::string& dtdName);

    // Whether every byte already read from the stream has been consumed.
    bool lookAheadUsedUp() const { return lookAheadPosition_ == lookAhead_.size(); }
    // The line of the next unconsumed byte, counting from 1.
    std::uint64_t line() const { return line_; }

    std::map<std::string, KLDTD>& dtds() { return dtds_; }
    KLXMLContentSplitter& splitter() { return *splitter_; }

    // Filled by the element token, read by the splitter after a tag succeeded.
    std::vector<Attribute> attributes;

private:
    friend class KLDTDReadCursor;

    // Appends the next bytes of the input to the look-ahead; false at the
    // end of input.
    bool fillLookAhead();

    // Line feeds are counted once, when a cursor consumes them.
    std::uint64_t line_ = 1;
    // Bytes read from the stream and not yet consumed start at
    // lookAheadPosition_. A cursor appends what it reads from the stream, so
    // bytes given back by a failed attempt are read again from here without
    // copying; consumed bytes are dropped now and then.
    std::string lookAhead_;
    std::uint64_t lookAheadPosition_ = 0;

    std::unique_ptr<KLXMLContentSplitter> splitter_;
    std::map<std::string, KLDTD> dtds_;
};
