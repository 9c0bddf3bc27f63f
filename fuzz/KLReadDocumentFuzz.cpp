// Fuzz target of the document reader: the first byte picks one of the five
// DTDs, the rest is the input. Whatever is read is written back, so the tree
// the reader built is walked and destroyed as well.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "document/KLDocumentReader.h"
#include "document/KLXMLComplexElement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const dtds[] = {"xml", "html", "xmlhtml", "css", "cssRule"};
    if (size == 0)
        return 0;
    const std::string dtd = dtds[data[0] % 5];
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    std::string error;
    std::unique_ptr<KLXMLComplexElement> element(readDocument(in, dtd, error));
    if (element) {
        std::ostringstream out;
        element->write(out);
    }
    return 0;
}
