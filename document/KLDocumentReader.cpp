// readDocument and readXmlConfigValue: see the header. Run on the caller's thread.
#include "document/KLDocumentReader.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/KLConsole.h"
#include "core/KLException.h"
#include "document/KLDTDElementReaderStream.h"
#include "document/KLXMLGenericElement.h"

KLXMLComplexElement* readDocument(std::istream& input, const std::string& dtdName, std::string& errorText)
{
    try {
        KLDTDElementReaderStream reader(input);
        KLXMLGenericElement* root = reader.parse(dtdName);
        std::list<KLXMLComplexElement*> children;
        root->listChildren(children);
        for (KLXMLComplexElement* child : children) {
            // A doctype is a block node too, but the document is what the
            // caller wants; handing out the doctype would destroy the tree.
            if (child->kind() != 0 && child->name() != "HTMLDoctype") {
                root->detachChild(child);
                return child;
            }
        }
        return nullptr;
    } catch (const KLException& e) {
        errorText = e.what();
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

KLXmlConfigFile::KLXmlConfigFile(const std::string& path, const std::string& first, const std::string& second)
{
    file_ = std::make_unique<std::ifstream>(path, std::ios::binary);
    if (!file_->is_open())
        return;
    // A file that exists but cannot be used is told once, whatever number
    // of values the caller then asks for.
    auto reportUnusable = [&path](const std::string& reason) {
        klconsole::err("error reading " + path + ": " + reason + ", using defaults");
    };
    try {
        reader_ = std::make_unique<KLDTDElementReaderStream>(*file_);
        KLXMLGenericElement* root = nullptr;
        try {
            root = reader_->parse("xml");
        } catch (const std::exception& e) {
            std::error_code ignored;
            if (std::filesystem::exists(path, ignored))
                reportUnusable(e.what());
            return;
        }
        KLXMLComplexElement::ElementList elements;
        root->findByName(first, elements, -1);
        if (elements.empty()) {
            // Plain text, or markup without the element: a file that holds
            // no element at all is no configuration.
            std::list<KLXMLComplexElement*> children;
            root->listChildren(children);
            const bool anyElement = std::any_of(children.begin(), children.end(), [](KLXMLComplexElement* child) {
                return child->kind() != 0 && child->name() != "HTMLDoctype";
            });
            if (!anyElement)
                reportUnusable("no element in the file");
            return;
        }
        KLXMLComplexElement::ElementList seconds;
        elements.front()->findByName(second, seconds, -1);
        if (seconds.size() != 1) {
            if (!seconds.empty())
                reportUnusable("more than one '" + second + "' in '" + first + "'");
            return;
        }
        section_ = seconds.front();
    } catch (...) {
        // Reading a setting never fails: whatever went wrong, the defaults stand.
        section_ = nullptr;
    }
}

KLXmlConfigFile::~KLXmlConfigFile() = default;

std::string KLXmlConfigFile::value(const std::string& third, const std::string& attribute,
                                   const std::string& defaultValue) const
{
    if (section_ == nullptr)
        return defaultValue;
    std::string result = defaultValue;
    try {
        KLXMLComplexElement::ElementList thirdList;
        section_->findByName(third, thirdList, -1);
        for (KLXMLComplexElement* element : thirdList) {
            if (auto* generic = dynamic_cast<KLXMLGenericElement*>(element))
                result = generic->attributeText(attribute, defaultValue);
        }
    } catch (...) {
        return defaultValue;
    }
    return result;
}

std::string readXmlConfigValue(const std::string& path, const std::string& first, const std::string& second,
                               const std::string& third, const std::string& attribute, const std::string& defaultValue)
{
    return KLXmlConfigFile(path, first, second).value(third, attribute, defaultValue);
}
