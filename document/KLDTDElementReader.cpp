// KLDTDElementReader: see the header. Runs on the reader's thread.
#include "document/KLDTDElementReader.h"

#include "document/KLStandardDTDs.h"
#include "document/KLXMLContentSplitter.h"
#include "document/KLXMLGenericElement.h"

KLDTDElementReader::KLDTDElementReader() : splitter_(std::make_unique<KLXMLContentSplitter>())
{
    buildStandardDtds(dtds_);
}

// The DTD table goes first, then the splitter with the whole tree.
KLDTDElementReader::~KLDTDElementReader() = default;

std::size_t KLDTDElementReader::read(char* into, std::size_t size)
{
    if (size == 0)
        return 0;
    const int c = get();
    if (c < 0)
        return 0;
    into[0] = static_cast<char>(c);
    return 1;
}

bool KLDTDElementReader::fillLookAhead()
{
    char block[16 * 1024];
    const std::size_t count = read(block, sizeof block);
    lookAhead_.append(block, count);
    return count > 0;
}

KLXMLGenericElement* KLDTDElementReader::parse(const std::string& dtdName)
{
    return splitter_->splitContent(*this, dtdName);
}
