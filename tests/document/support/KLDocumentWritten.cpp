// Test helpers: markup of nodes and attributes as strings.
#include "KLDocumentWritten.h"

#include "document/KLXMLComplexAttribute2.h"
#include "document/KLXMLComplexElement.h"

#include <sstream>

std::string writtenNode(KLXMLComplexElement& node)
{
    std::ostringstream out;
    node.write(out);
    return out.str();
}

std::string writtenAttribute(const KLXMLComplexAttribute2& attribute)
{
    std::ostringstream out;
    attribute.write(out);
    return out.str();
}
