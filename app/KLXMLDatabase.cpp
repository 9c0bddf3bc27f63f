// KLXMLDatabase: dotted-path access to one element tree, reading from files.
#include "app/KLXMLDatabase.h"

#include "core/KLConsole.h"
#include "core/KLException.h"
#include "core/KLTextUtilities.h"
#include "document/KLDocumentReader.h"
#include "document/KLXML_Declaration2.h"
#include "document/KLXML_Document2.h"

#include <fstream>
#include <sstream>

// The default handler does nothing, and readFile still goes on to open the file and raises its own
// KLException.
void ignoreMissingFile(const std::string&)
{}

KLXMLDatabase::KLXMLDatabase(const std::string& rootName)
{
    // Every tree starts with an XML declaration; with an empty rootName no base element is made,
    // so path operations raise until readFile or setBase gives one.
    auto document = std::make_unique<KLXML_Document2>();
    document->appendGenericChild(new KLXML_Declaration2("version=\"1.0\" encoding=\"UTF-8\""));
    if (!rootName.empty()) {
        rootName_ = rootName;
        base_ = document->appendGenericChild(new KLXMLGenericElement(rootName, 1));
    }
    document_ = std::move(document);
}

KLXMLDatabase::~KLXMLDatabase() = default;

void KLXMLDatabase::setBase(KLXMLGenericElement* base, const std::string& rootName)
{
    base_ = base;
    rootName_ = rootName;
}

KLXMLGenericElement* KLXMLDatabase::findStep(KLXMLGenericElement* current, const std::string& piece)
{
    KLXMLGenericElement::GenericList found;
    // Only the first match is used, so a path never reaches a second element of the same name at
    // one step.
    current->findGenericByName(piece, found, 1);
    return found.empty() ? nullptr : found.front();
}

KLXMLGenericElement* KLXMLDatabase::resolvePath(const std::string& path, std::string& attributeName, bool create)
{
    if (rootName_.empty() || !base_)
        throw KLException("the base element must have a length", 296, "src");
    // Example: "server.ssl.port" gives three pieces; "server" and "ssl" are walked from base_ and
    // "port" comes back as the attribute name. A lone "port" raises 300.
    const std::vector<std::string> pieces = splitString(path, ".", false);
    if (pieces.size() < 2)
        throw KLException("the element and attribute name can't be empty", 300, "src");
    attributeName = pieces.back();
    KLXMLGenericElement* current = base_;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        KLXMLGenericElement* next = findStep(current, pieces[i]);
        if (!next) {
            if (!create)
                return nullptr;
            // With create, each missing step gets a new empty child, so setting "a.b.x" on a bare
            // root builds a and then b.
            next = current->appendGenericChild(new KLXMLGenericElement(pieces[i], 1));
        }
        current = next;
    }
    return current;
}

void KLXMLDatabase::setAttribute(const std::string& path, const std::string& value)
{
    try {
        std::string attributeName;
        if (KLXMLGenericElement* element = resolvePath(path, attributeName, true))
            element->parseAttribute(attributeName + "=\"" + value + "\"");
    } catch (...) {
    }
}

std::string KLXMLDatabase::getAttribute(const std::string& path, const std::string& defaultValue)
{
    try {
        std::string attributeName;
        // Looking up never creates: a missing step gives null and the default is returned.
        if (KLXMLGenericElement* element = resolvePath(path, attributeName, false))
            return element->attributeText(attributeName, defaultValue);
    } catch (...) {
    }
    return defaultValue;
}

bool KLXMLDatabase::writeFile(const std::string& path)
{
    klconsole::err("writing: " + path + " to disk is blocked!!");
    std::lock_guard<std::mutex> guard(lock_);
    return false;
}

void KLXMLDatabase::readFile(const std::string& path, const KLMissingFileHandler& handler)
{
    // The handler only hears of the missing file; the read below still fails and raises 268.
    if (!fileExists(path))
        handler(path);
    const std::string last = lastPathComponent(path);
    // The directory is the path minus its last component: a last component "app.xml" of
    // "conf/app.xml" leaves "conf/".
    directory_ = path.substr(0, path.size() >= last.size() ? path.size() - last.size() : 0);

    std::lock_guard<std::mutex> guard(lock_);
    std::ifstream input(path, std::ios::binary);
    std::string errorText;
    // A file that cannot be opened has no reader message to pass on.
    std::unique_ptr<KLXMLComplexElement> read(input.is_open() ? readDocument(input, "xml", errorText) : nullptr);
    // Only a generic element can become the base; any other result or a failed read raises before
    // the old tree is touched, and read frees what was read.
    auto* element = dynamic_cast<KLXMLGenericElement*>(read.get());
    if (!element)
        throw KLException("no config was found - " + path + " with " + errorText, 268, "src");
    // Ownership moves from read to document_, which frees the old tree; base_ and rootName_ then
    // refer to the new one.
    read.release();
    document_.reset(element);
    base_ = element;
    rootName_ = element->name();
}

void KLXMLDatabase::setAttributeLocked(const std::string& path, const std::string& value)
{
    std::lock_guard<std::mutex> guard(lock_);
    setAttribute(path, value);
}

std::string KLXMLDatabase::getAttributeLocked(const std::string& path, const std::string& defaultValue)
{
    std::lock_guard<std::mutex> guard(lock_);
    return getAttribute(path, defaultValue);
}

std::string KLXMLDatabase::getOrSetAttribute(const std::string& path, const std::string& defaultValue)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Called without the virtual table: an override that takes the lock
    // would deadlock on the plain mutex held here.
    const std::string value = KLXMLDatabase::getAttribute(path, defaultValue);
    // Writing the value back creates the missing elements and attribute, so a second call finds
    // what the first stored.
    KLXMLDatabase::setAttribute(path, value);
    return value;
}

void KLXMLDatabase::findElements(const std::string& path, KLXMLGenericElement::GenericList& list)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Unlike resolvePath, every piece is an element name: the pieces before the last are walked
    // with findStep, and the last collects the matching elements into list.
    if (path.empty() || !base_)
        throw KLException("the base element must have a length", 396, "src");
    const std::vector<std::string> pieces = splitString(path, ".", false);
    if (pieces.empty())
        return;
    KLXMLGenericElement* current = base_;
    for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
        current = findStep(current, pieces[i]);
        if (!current)
            return;
    }
    current->findGenericByName(pieces.back(), list, 1);
}

void KLXMLDatabase::findAllElements(const std::string& name, KLXMLGenericElement::GenericList& list)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (name.empty() || !base_)
        throw KLException("the base element must have a length", 431, "src");
    base_->findGenericByName(name, list, -1);
}

std::set<std::string>& KLXMLDatabase::users()
{
    return users_;
}

KLXMLGenericElement* KLXMLDatabase::findStringVariable(const std::string& name)
{
    KLXMLGenericElement::GenericList found;
    // Goes through the locking findElements, so this and the two string-variable methods below
    // must not be called while the lock is held.
    findElements("project.stringvariables.stringvariable", found);
    for (KLXMLGenericElement* element : found)
        if (element->attributeText("name", "") == name)
            return element;
    return nullptr;
}

std::string KLXMLDatabase::stringVariable(const std::string& name, const std::string& defaultValue)
{
    KLXMLGenericElement* variable = findStringVariable(name);
    if (!variable)
        return defaultValue;
    KLXMLGenericElement::GenericList children;
    // The value is the serialised markup of each child, joined in order, so nested elements come
    // back as text.
    variable->listGenericChildren(children);
    std::ostringstream value;
    for (KLXMLGenericElement* child : children)
        child->write(value);
    return value.str();
}

bool KLXMLDatabase::hasStringVariable(const std::string& name)
{
    return findStringVariable(name) != nullptr;
}
