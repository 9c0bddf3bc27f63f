// The two entry points of the document reader: readDocument (a stream under a
// named DTD gives its first top-level element, detached and owned by the
// caller) and readXmlConfigValue (one attribute value of an XML file by a
// three-level name path, with a default). Each call builds its own reader and
// destroys it before returning, so any thread may call them at any time; the
// caller guards the stream it passes.
#pragma once

#include <fstream>
#include <istream>
#include <memory>
#include <string>

class KLXMLComplexElement;
class KLDTDElementReaderStream;

// A configuration file read and parsed once, for several values. In the
// first element named first, the element named second must be the only one
// of its name (counting the first element itself); values are looked up
// below it. A file that exists but does not parse, holds no element at all,
// or names second more than once gets one line on standard error, and every
// value takes its default; a missing file silently gives the defaults.
class KLXmlConfigFile {
public:
    KLXmlConfigFile(const std::string& path, const std::string& first, const std::string& second);
    ~KLXmlConfigFile();
    KLXmlConfigFile(const KLXmlConfigFile&) = delete;
    KLXmlConfigFile& operator=(const KLXmlConfigFile&) = delete;

    // The last element named third decides: its attribute, or the default
    // when it lacks it (also when there is no such element).
    std::string value(const std::string& third, const std::string& attribute, const std::string& defaultValue) const;

private:
    std::unique_ptr<std::ifstream> file_;
    std::unique_ptr<KLDTDElementReaderStream> reader_; // owns the parsed tree
    KLXMLComplexElement* section_ = nullptr;
};

// Returns the first top-level node of non-zero kind (under "xml" the first
// element; under the HTML DTDs the document's element, not the doctype), or
// null. On a parse error the message goes to errorText and null is returned.
KLXMLComplexElement* readDocument(std::istream& input, const std::string& dtdName, std::string& errorText);

// Reads the file under "xml"; in the first element named first, the element
// named second must be the only one of its name (counting the first element
// itself); the last element named third below it decides: its attribute, or
// the default when it lacks it. Any failure gives the default; a file that
// exists but does not parse also gets one line on standard error.
std::string readXmlConfigValue(const std::string& path, const std::string& first, const std::string& second,
                               const std::string& third, const std::string& attribute, const std::string& defaultValue);
