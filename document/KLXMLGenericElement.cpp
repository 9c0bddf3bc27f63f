// KLXMLGenericElement: attributes, searches, paths and the element form.
// One thread per tree; no locks.
#include "document/KLXMLGenericElement.h"

#include "core/KLException.h"
#include "document/KLXMLComplexAttributeProxy2.h"
#include "document/KLXMLGenericAttribute.h"

#include <sstream>
#include <utility>

// A kind of 0 makes the element inline and any other value makes it block; writeElementForm reads
// this through kind() to place line breaks.
KLXMLGenericElement::KLXMLGenericElement(const std::string& name, std::uint8_t kind)
    : KLXMLComplexElement(name, false, true)
{
    setKind(kind);
}

KLXMLGenericElement::KLXMLGenericElement(KLElementText name, std::uint8_t kind)
    : KLXMLComplexElement(std::move(name), false, true)
{
    setKind(kind);
}

KLXMLGenericElement::~KLXMLGenericElement()
{
    // Attributes go before the children (which the base deletes).
    dropAttributeMap();
}

// Subclasses that override write can still produce this same markup by calling writeElementForm.
void KLXMLGenericElement::write(std::ostream& out)
{
    writeElementForm(out);
}

// Attributes come out in map order, which is byte-wise name order. Unset ones are skipped, and
// values go between double quotes exactly as their objects write them, with nothing escaped here.
void KLXMLGenericElement::writeAttributes(std::ostream& out) const
{
    for (const auto& [name, object] : attributes()) {
        if (!object->isSet())
            continue;
        out << ' ' << name << "=\"";
        object->write(out);
        out << '"';
    }
}

void KLXMLGenericElement::writeElementForm(std::ostream& out)
{
    beforeWrite(out);
    out << '<' << name();
    writeAttributes(out);
    const std::size_t count = childCount();
    // A leaf is always written as an empty tag, and any children it holds are then not written.
    if (isLeaf() || (isSelfClosing() && count == 0)) {
        out << " />";
        return;
    }
    out << '>';
    beforeChildren(out);
    // A block child starts a new line after the start tag or another block
    // child; after inline content it stays on the line.
    bool previousIsBlock = true;
    // For example, children block, inline, block give a line break before the first block only.
    // The second block follows inline content, so it stays on the line.
    for (std::size_t i = 0; i < count; ++i) {
        KLXMLComplexElement* child = childAt(i);
        const bool isBlock = child->kind() != 0;
        if (isBlock && previousIsBlock)
            out << '\n';
        child->write(out);
        previousIsBlock = isBlock;
    }
    afterChildren(out);
    // When the last child is a block, the end tag goes on a line of its own.
    if (count > 0 && childAt(count - 1)->kind() != 0)
        out << '\n';
    out << "</" << name() << '>';
}

void KLXMLGenericElement::beforeChildren(std::ostream&)
{}

void KLXMLGenericElement::afterChildren(std::ostream&)
{}

// Only direct children are listed, and any that are not KLXMLGenericElement are skipped. Results
// are appended to the caller's list, which is not cleared.
KLXMLGenericElement::GenericList& KLXMLGenericElement::listGenericChildren(GenericList& list)
{
    for (std::size_t i = 0; i < childCount(); ++i)
        if (auto* generic = dynamic_cast<KLXMLGenericElement*>(childAt(i)))
            list.push_back(generic);
    return list;
}

void KLXMLGenericElement::parseAttribute(const std::string& text)
{
    // A text with no equals sign is ignored, and the error flag is not set.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        return;
    try {
        // The two characters around the value are its quotes; whatever they
        // are, they are dropped.
        if (eq + 2 > text.size())
            throw KLException("attribute text ends after its equals sign", 640, "src");
        const std::size_t valueStart = eq + 2;
        // The last character is dropped as the closing quote. For example, a="b" has size 5 and eq
        // 1, so valueStart is 3 and the length is 5-1-3=1, giving "b". The text a=" gives an empty
        // value, while a= throws and so sets the error flag.
        const std::size_t valueLength = valueStart < text.size() ? text.size() - 1 - valueStart : 0;
        setAttribute(text.substr(0, eq), text.substr(valueStart, valueLength));
    } catch (...) {
        setError();
    }
}

bool KLXMLGenericElement::setAttribute(const std::string& name, const std::string& value)
{
    // ownAttributes attaches the member attributes first, so a member's name is found here and
    // that member takes the value.
    AttributeMap& attributes = ownAttributes();
    auto found = attributes.find(name);
    if (found != attributes.end())
        found->second->set(value);
    else
        attributes.emplace(name, std::make_unique<KLXMLGenericAttribute>(value));
    return true;
}

KLXMLComplexAttribute2* KLXMLGenericElement::attribute(const std::string& name)
{
    // operator[] enters an empty slot for an unknown name, which is then filled. Asking for an
    // attribute therefore always adds it.
    auto& slot = ownAttributes()[name];
    if (!slot)
        slot = std::make_unique<KLXMLGenericAttribute>(std::string());
    return slot.get();
}

std::string KLXMLGenericElement::attributeText(const std::string& name, const std::string& defaultText)
{
    const AttributeMap& attributes = this->attributes();
    auto found = attributes.find(name);
    if (found == attributes.end())
        return defaultText;
    std::ostringstream out;
    found->second->write(out);
    return out.str();
}

bool KLXMLGenericElement::attributeEquals(const std::string& name, const std::string& text)
{
    // The comparison is made against the written form, so an unset attribute equals "".
    const AttributeMap& attributes = this->attributes();
    auto found = attributes.find(name);
    if (found == attributes.end())
        return false;
    std::ostringstream out;
    found->second->write(out);
    return out.str() == text;
}

bool KLXMLGenericElement::hasAttribute(const std::string& name)
{
    // This counts entries, not set values. Member attributes are attached before the lookup, so
    // their names are always present.
    return attributes().count(name) != 0;
}

bool KLXMLGenericElement::removeAttribute(const std::string& name)
{
    // existingAttributes makes no map when there is none, so removing from an element without
    // attributes answers false.
    AttributeMap* attributes = existingAttributes();
    return attributes != nullptr && attributes->erase(name) != 0;
}

bool KLXMLGenericElement::replaceByAttribute(KLXMLGenericElement* newElement, const std::string& attributeName,
                                             const std::string& attributeText)
{
    // Direct children are checked first. Only when none matches is each child's own
    // replaceByAttribute tried in turn, so a direct match wins over a deeper one.
    for (std::size_t i = 0; i < childCount(); ++i) {
        auto* generic = dynamic_cast<KLXMLGenericElement*>(childAt(i));
        if (generic == nullptr || !generic->attributeEquals(attributeName, attributeText))
            continue;
        // The null check is made only once a match is found, so a null newElement with no match
        // just answers false.
        if (newElement == nullptr)
            throw KLException("Nullelement", 687, "src");
        checkLinkable(newElement);
        // Set before linking: a refused value leaves the tree untouched.
        newElement->setAttribute(attributeName, attributeText);
        replaceAt(i, newElement);
        return true;
    }
    for (std::size_t i = 0; i < childCount(); ++i)
        if (childAt(i)->replaceByAttribute(newElement, attributeName, attributeText))
            return true;
    return false;
}

bool KLXMLGenericElement::replaceOrAppendByAttribute(KLXMLGenericElement* newElement, const std::string& attributeName,
                                                     const std::string& attributeText)
{
    // A null newElement changes nothing and answers false, the same answer as an append.
    if (newElement == nullptr)
        return false;
    if (replaceByAttribute(newElement, attributeName, attributeText))
        return true;
    // The append path still answers false. True means an existing element was replaced.
    checkLinkable(newElement);
    newElement->setAttribute(attributeName, attributeText);
    appendChild(newElement);
    return false;
}

KLXMLGenericElement::GenericList& KLXMLGenericElement::findByAttribute(GenericList& list,
                                                                       const std::string& attributeName)
{
    // The search is pre-order and includes this element. Subtrees under children that are not
    // KLXMLGenericElement are not searched.
    if (hasAttribute(attributeName))
        list.push_back(this);
    for (std::size_t i = 0; i < childCount(); ++i)
        if (auto* generic = dynamic_cast<KLXMLGenericElement*>(childAt(i)))
            generic->findByAttribute(list, attributeName);
    return list;
}

KLXMLGenericElement::GenericList& KLXMLGenericElement::findByAttributeValue(const std::string& attributeName,
                                                                            const std::string& attributeText,
                                                                            GenericList& list)
{
    if (attributeEquals(attributeName, attributeText))
        list.push_back(this);
    for (std::size_t i = 0; i < childCount(); ++i)
        if (auto* generic = dynamic_cast<KLXMLGenericElement*>(childAt(i)))
            generic->findByAttributeValue(attributeName, attributeText, list);
    return list;
}

KLXMLGenericElement* KLXMLGenericElement::findFirstByAttributeValue(const std::string& attributeName,
                                                                    const std::string& attributeText)
{
    // This is a pre-order search, so the element itself is tried first, then each generic child's
    // subtree in child order.
    if (attributeEquals(attributeName, attributeText))
        return this;
    for (std::size_t i = 0; i < childCount(); ++i)
        if (auto* generic = dynamic_cast<KLXMLGenericElement*>(childAt(i)))
            if (KLXMLGenericElement* found = generic->findFirstByAttributeValue(attributeName, attributeText))
                return found;
    return nullptr;
}

KLXMLGenericElement::GenericList& KLXMLGenericElement::findGenericByName(const std::string& name, GenericList& list,
                                                                         int depth)
{
    // The base search by name fills a temporary list, and only its KLXMLGenericElement entries are
    // passed on. depth goes through unchanged.
    ElementList found;
    findByName(name, found, depth);
    for (KLXMLComplexElement* element : found)
        if (auto* generic = dynamic_cast<KLXMLGenericElement*>(element))
            list.push_back(generic);
    return list;
}

void KLXMLGenericElement::removeByAttributeValue(const std::string& attributeName, const std::string& attributeText)
{
    // Only direct children are searched, and only the first match is removed. The loop returns at
    // once because detaching shifts the later indices.
    for (std::size_t i = 0; i < childCount(); ++i) {
        auto* generic = dynamic_cast<KLXMLGenericElement*>(childAt(i));
        if (generic != nullptr && generic->attributeEquals(attributeName, attributeText)) {
            detachChild(generic);
            delete generic;
            return;
        }
    }
}

KLXMLGenericElement::PathTest KLXMLGenericElement::readPathTest(const std::string& path, std::size_t start)
{
    // end starts at the path's size, so a test with no closing "]" runs to the end of the path.
    PathTest test{{}, {}, path.size()};
    bool escaped = false;
    bool quoted = false;
    bool inText = false;
    for (std::size_t i = start; i < path.size(); ++i) {
        const char c = path[i];
        // Characters go into the name until an unquoted "=" is seen, and into the text after it.
        std::string& target = inText ? test.text : test.name;
        if (c == '"') {
            // Never stored; toggles also when escaped (the flag stays).
            quoted = !quoted;
        } else if (c == '=') {
            if (!quoted)
                inText = true;
        } else if (c == '\\') {
            // Only inside quotes does a backslash escape. A doubled backslash stores one
            // backslash, and a backslash outside quotes is dropped.
            if (quoted) {
                if (escaped)
                    target += '\\';
                escaped = !escaped;
            }
        } else if (c == ']') {
            // An escaped "]" or one inside quotes does not end the test, and the escape flag is
            // cleared.
            if (!quoted && !escaped) {
                test.end = i + 1;
                return test;
            }
            escaped = false;
        } else {
            target += c;
            escaped = false;
        }
    }
    return test;
}

std::unique_ptr<KLXMLGenericElement::GenericList> KLXMLGenericElement::findByPath(const std::string& path)
{
    auto result = std::make_unique<GenericList>();
    // An empty path finds nothing.
    if (path.empty())
        return result;
    const std::size_t split = path.find_first_of(".[");
    if (split == std::string::npos) {
        // With depth 1, a step looks at the element itself and its direct children, as the header
        // states.
        findGenericByName(path, *result, 1);
        return result;
    }
    const std::string stepName = path.substr(0, split);
    GenericList candidates;
    findGenericByName(stepName, candidates, 1);

    if (path[split] == '.') {
        // For a "." step, the rest of the path is run from each candidate, and each candidate's
        // results are spliced on in turn.
        const std::string rest = path.substr(split + 1);
        for (KLXMLGenericElement* element : candidates)
            result->splice(result->end(), *element->findByPath(rest));
        return result;
    }

    const PathTest test = readPathTest(path, split + 1);
    // A bracket with no attribute name, such as "row[]", finds nothing.
    if (test.name.empty())
        return result;
    for (KLXMLGenericElement* element : candidates) {
        // An empty text only asks that the attribute be present. A text asks that the written
        // value match exactly.
        const bool passes =
            test.text.empty() ? element->hasAttribute(test.name) : element->attributeEquals(test.name, test.text);
        if (!passes)
            continue;
        if (test.end < path.size()) {
            // The character after "]" is the "." of the next step.
            const std::size_t restStart = test.end + 1;
            const std::string rest = restStart < path.size() ? path.substr(restStart) : std::string();
            result->splice(result->end(), *element->findByPath(rest));
        } else {
            // When the bracket closes the path, or is never closed, the passing candidate itself
            // is a result.
            result->push_back(element);
        }
    }
    return result;
}

KLXMLGenericElement* KLXMLGenericElement::appendGenericChild(KLXMLComplexElement* child)
{
    // The child is appended in every case. The result is null when the child is not a
    // KLXMLGenericElement.
    return dynamic_cast<KLXMLGenericElement*>(appendChild(child));
}

void KLXMLGenericElement::attachAttribute(const std::string& name, KLXMLComplexAttribute2& member)
{
    // The proxy object is owned by the map, and the member it points to is not.
    insertAttribute(name, std::make_unique<KLXMLComplexAttributeProxy2>(member));
}

void KLXMLGenericElement::insertAttribute(const std::string& name, std::unique_ptr<KLXMLComplexAttribute2> object)
{
    // attributes() attaches the member attributes first, so inserting under a member's name also
    // raises.
    if (attributes().count(name) != 0)
        throw KLException("attribute " + name + " already exists", 2, "src");
    ownAttributes().emplace(name, std::move(object));
}

const KLXMLGenericElement::AttributeMap& KLXMLGenericElement::attributes() const
{
    // A shared, always empty map is returned for an element that has none, so read-only lookups
    // never make a map.
    static const AttributeMap none;
    const AttributeMap* attributes = existingAttributes();
    return attributes != nullptr ? *attributes : none;
}

KLXMLGenericElement::AttributeMap& KLXMLGenericElement::ownAttributes()
{
    // This call is made for its side effect: the member attributes are attached before the map is
    // made or handed out.
    existingAttributes();
    return ownAttributeMap();
}

KLXMLGenericElement::AttributeMap* KLXMLGenericElement::existingAttributes() const
{
    if (!membersAttached_) {
        // Set first: attaching uses the map, which must not attach again.
        membersAttached_ = true;
        // Looking at the attributes of an element completes them; that is
        // no change anyone can see, hence the const.
        const_cast<KLXMLGenericElement*>(this)->attachMemberAttributes();
    }
    return attributeMap();
}

void KLXMLGenericElement::attachMemberAttributes()
{}
