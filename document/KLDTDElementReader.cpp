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

KLXMLGenericElement* KLDTDElementReader::parse(const std::string& dtdName)
{
    return splitter_->splitContent(*this, dtdName);
}
