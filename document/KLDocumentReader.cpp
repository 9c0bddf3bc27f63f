// readDocument and readXmlConfigValue: see the header. Run on the caller's thread.
#include "document/KLDocumentReader.h"

#include <filesystem>
#include <fstream>
#include <iostream>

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

std::string readXmlConfigValue(const std::string& path, const std::string& first, const std::string& second,
                               const std::string& third, const std::string& attribute,
                               const std::string& defaultValue)
{
    std::string result = defaultValue;
    std::ifstream file(path, std::ios::binary);
    try {
        KLDTDElementReaderStream reader(file);
        KLXMLGenericElement* root = nullptr;
        try {
            root = reader.parse("xml");
        } catch (const std::exception& e) {
            std::error_code ignored;
            if (std::filesystem::exists(path, ignored))
                std::cerr << "error reading " << path << ": " << e.what() << ", using defaults" << std::endl;
            return result;
        }
        std::list<KLXMLComplexElement*> firstList;
        root->findByName(first, firstList, -1);
        if (firstList.empty())
            return result;
        std::list<KLXMLComplexElement*> secondList;
        firstList.front()->findByName(second, secondList, -1);
        if (secondList.size() != 1) {
            if (!secondList.empty())
                std::cerr << "error reading " << path << ": more than one '" << second << "' in '" << first
                          << "', using defaults" << std::endl;
            return result;
        }
        std::list<KLXMLComplexElement*> thirdList;
        secondList.front()->findByName(third, thirdList, -1);
        for (KLXMLComplexElement* element : thirdList) {
            if (auto* generic = dynamic_cast<KLXMLGenericElement*>(element))
                result = generic->attributeText(attribute, defaultValue);
        }
    } catch (...) {
        // Reading a setting never fails: whatever went wrong, the default stands.
        return defaultValue;
    }
    return result;
}
