// KLXMLComplexElement: tree operations and the plain markup form.
// One thread per tree; no locks.
#include "document/KLXMLComplexElement.h"

#include <algorithm>
#include <utility>

#include "core/KLException.h"
#include "core/KLGlobals.h"
#include "document/KLStandardDTDs.h"
#include "document/KLXMLGenericElement.h"

// selfClosing_ is forced on for a leaf. The name is copied onto the heap unless it is empty.
KLXMLComplexElement::KLXMLComplexElement(const std::string& name, bool leaf, bool selfClosing)
    : name_(name), leaf_(leaf), selfClosing_(selfClosing || leaf)
{}

// Takes a handle that is shared or constant, so the name text is not copied again.
KLXMLComplexElement::KLXMLComplexElement(KLElementText name, bool leaf, bool selfClosing)
    : name_(std::move(name)), leaf_(leaf), selfClosing_(selfClosing || leaf)
{}

// Resetting front to back fixes the order of destruction, which a vector's own destruction leaves
// open; each child then destroys its own subtree.
KLXMLComplexElement::~KLXMLComplexElement()
{
    // Document order, without hooks.
    if (parts_)
        for (auto& child : parts_->children)
            child.reset();
}

// Runs first in writeComplexForm and writeChildrenBetween; the default writes nothing.
void KLXMLComplexElement::beforeWrite(std::ostream&)
{}

// Runs after the child is linked and its parent is set. If it throws, the child stays linked.
void KLXMLComplexElement::childAdded(KLXMLComplexElement*)
{}

// Runs while the child is still in the list and still points to this element.
void KLXMLComplexElement::childRemoved(KLXMLComplexElement*)
{}

std::uint8_t KLXMLComplexElement::kind() const
{
    return kind_;
}

// An empty name only reads. The read gives emptyText when nothing was stored, and it allocates no
// parts.
const std::string& KLXMLComplexElement::contentDtd(const std::string& dtdName)
{
    if (!dtdName.empty())
        storeContentDtd(dtdName);
    return parts_ ? parts_->contentDtd.text() : emptyText;
}

// With a name, it stores that name but returns innerDtd, not the stored name; without one, it
// returns the current DTD.
const std::string& KLXMLComplexElement::switchContentDtd(const std::string& dtdName, const std::string& innerDtd)
{
    if (dtdName.empty())
        return parts_ ? parts_->contentDtd.text() : emptyText;
    storeContentDtd(dtdName);
    return innerDtd;
}

void KLXMLComplexElement::storeContentDtd(const std::string& dtdName)
{
    // Nearly always one of the standard DTDs: share its name, copy others.
    if (const std::string* standard = standardDtdName(dtdName))
        ownParts().contentDtd = KLElementText::constant(*standard);
    else
        ownParts().contentDtd = KLElementText(dtdName);
}

// Writes only the children's text, recursively; no markup of this element is written.
void KLXMLComplexElement::writeText(std::ostream& out)
{
    for (auto& child : childList())
        child->writeText(out);
}

bool KLXMLComplexElement::isLeaf() const
{
    return leaf_;
}

void KLXMLComplexElement::setLeaf(bool leaf)
{
    leaf_ = leaf;
}

bool KLXMLComplexElement::isSelfClosing() const
{
    return selfClosing_;
}

void KLXMLComplexElement::setSelfClosing(bool selfClosing)
{
    selfClosing_ = selfClosing;
}

void KLXMLComplexElement::write(std::ostream& out)
{
    writeComplexForm(out);
}

void KLXMLComplexElement::writeComplexForm(std::ostream& out)
{
    beforeWrite(out);
    out << '<' << name_.text();
    // Example: a leaf "br" writes "<br />"; a self-closing "p" with no children writes "<p />",
    // and with children writes "<p>...</p>". No attributes are written in this form.
    if (leaf_ || (selfClosing_ && childList().empty())) {
        out << " />";
        return;
    }
    out << '>';
    writeChildren(out);
    out << "</" << name_.text() << '>';
}

void KLXMLComplexElement::writeChildren(std::ostream& out)
{
    for (auto& child : childList())
        child->write(out);
}

// The opening text is written as given, with no element name added.
void KLXMLComplexElement::writeChildrenBetween(std::ostream& out, const std::string& opening, const char* closing)
{
    beforeWrite(out);
    out << opening;
    writeChildren(out);
    out << closing;
}

void KLXMLComplexElement::refuseChildrenOfLeaf() const
{
    if (leaf_)
        throw KLException("child elements not allowed for " + name_.text(), 631, "src");
}

void KLXMLComplexElement::checkLinkable(const KLXMLComplexElement* child) const
{
    // A child that is still in another tree must be detached first.
    if (child->parent_ != nullptr)
        throw KLException("element already has a parent", 632, "src");
    // Linking this element or one of its ancestors below it would make a
    // cycle. A childless element other than this one is no ancestor, which
    // spares the walk to the root for every new node of a deep document.
    if (child == this)
        throw KLException("element cannot contain itself or an ancestor", 633, "src");
    if (child->childList().empty())
        return;
    for (const KLXMLComplexElement* up = this; up != nullptr; up = up->parent_)
        if (up == child)
            throw KLException("element cannot contain itself or an ancestor", 633, "src");
}

// A leaf refuses even a null child. All checks run before the list changes, so a refusal leaves
// the tree untouched. The parent is set before childAdded, so the hook sees the child fully
// linked.
KLXMLComplexElement* KLXMLComplexElement::linkAtEnd(KLXMLComplexElement* child, bool atFront)
{
    refuseChildrenOfLeaf();
    if (child == nullptr)
        return nullptr;
    checkLinkable(child);
    ChildList& children = ownParts().children;
    if (atFront)
        children.emplace(children.begin(), child);
    else
        children.emplace_back(child);
    child->parent_ = this;
    childAdded(child);
    return child;
}

KLXMLComplexElement* KLXMLComplexElement::appendChild(KLXMLComplexElement* child)
{
    return linkAtEnd(child, false);
}

KLXMLComplexElement* KLXMLComplexElement::addChild(KLXMLComplexElement* child)
{
    return appendChild(child);
}

KLXMLComplexElement* KLXMLComplexElement::appendOwned(std::unique_ptr<KLXMLComplexElement> child)
{
    return linkOwned(std::move(child), false);
}

KLXMLComplexElement* KLXMLComplexElement::prependOwned(std::unique_ptr<KLXMLComplexElement> child)
{
    return linkOwned(std::move(child), true);
}

// The pointer is taken before any release. If the link is refused before linking, the unique_ptr
// still owns the node and deletes it while the exception propagates.
KLXMLComplexElement* KLXMLComplexElement::linkOwned(std::unique_ptr<KLXMLComplexElement> child, bool atFront)
{
    KLXMLComplexElement* node = child.get();
    try {
        if (atFront)
            prependChild(node);
        else
            appendChild(node);
    } catch (...) {
        // A refusal by childAdded leaves the node linked: the tree owns it.
        if (node != nullptr && node->parent() != nullptr)
            child.release();
        throw;
    }
    // Only after a successful link does the tree's own unique_ptr become the sole owner.
    child.release();
    return node;
}

KLXMLComplexElement* KLXMLComplexElement::prependChild(KLXMLComplexElement* child)
{
    return linkAtEnd(child, true);
}

// Scans the direct children only; null or a non-child gives -1.
std::ptrdiff_t KLXMLComplexElement::indexOf(const KLXMLComplexElement* child) const
{
    if (child == nullptr)
        return -1;
    const ChildList& children = childList();
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i].get() == child)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

// Requires a valid index, which the callers get from indexOf, so parts_ exists.
void KLXMLComplexElement::replaceAt(std::size_t index, KLXMLComplexElement* newChild)
{
    ChildList& children = parts_->children;
    childRemoved(children[index].get());
    // Held here until the end, so that it is deleted also when childAdded
    // refuses the new child.
    std::unique_ptr<KLXMLComplexElement> old = std::move(children[index]);
    old->parent_ = nullptr;
    children[index].reset(newChild);
    newChild->parent_ = this;
    childAdded(newChild);
}

bool KLXMLComplexElement::replaceChild(KLXMLComplexElement* oldChild, KLXMLComplexElement* newChild)
{
    const std::ptrdiff_t index = indexOf(oldChild);
    // A missing oldChild gives false before newChild is looked at, even when newChild is null.
    if (index < 0)
        return false;
    if (newChild == nullptr)
        throw KLException("Nullelement", 687, "src");
    // Checked before anything changes, so a refusal leaves the old child in place.
    checkLinkable(newChild);
    replaceAt(static_cast<std::size_t>(index), newChild);
    return true;
}

// Example: with children [a, b, c], wrapChild(b, w) gives [a, w, c], with b as w's last child.
bool KLXMLComplexElement::wrapChild(KLXMLComplexElement* child, KLXMLComplexElement* wrapper)
{
    const std::ptrdiff_t index = indexOf(child);
    if (index < 0)
        return false;
    if (wrapper == nullptr)
        throw KLException("Nullelement", 687, "src");
    checkLinkable(wrapper);
    // The wrapper's leaf refusal is tested here, before any change, rather than inside the try
    // below.
    wrapper->refuseChildrenOfLeaf();

    childRemoved(child);
    // The wrapper takes the slot before it receives the child, so that each
    // of the two has exactly one owner whatever the wrapper's hooks do.
    ChildList& children = parts_->children;
    KLXMLComplexElement* moving = children[index].release();
    moving->parent_ = nullptr;
    children[index].reset(wrapper);
    wrapper->parent_ = this;
    try {
        wrapper->appendChild(moving);
    } catch (...) {
        if (moving->parent_ == nullptr) {
            // Refused before linking: undo, the caller keeps the wrapper.
            children[index].release();
            wrapper->parent_ = nullptr;
            children[index].reset(moving);
            moving->parent_ = this;
        }
        throw;
    }
    // Only the wrapper is reported to this element, after it holds the child.
    childAdded(wrapper);
    return true;
}

KLXMLComplexElement* KLXMLComplexElement::replaceChildrenWith(KLXMLComplexElement* child)
{
    // Checked before anything is deleted: the child may be one of the
    // children about to go.
    if (child != nullptr)
        checkLinkable(child);
    deleteChildren();
    return appendChild(child);
}

void KLXMLComplexElement::deleteChildren()
{
    // Children go in document order; taking them from the back of a
    // reversed list keeps that order without shifting the rest each time.
    if (!parts_)
        return;
    ChildList& children = parts_->children;
    std::reverse(children.begin(), children.end());
    while (!children.empty()) {
        // The hook sees the child still in the list; pop_back then deletes it together with its
        // subtree.
        childRemoved(children.back().get());
        children.pop_back();
    }
}

bool KLXMLComplexElement::detachChild(KLXMLComplexElement* child)
{
    const std::ptrdiff_t index = indexOf(child);
    if (index < 0)
        return false;
    childRemoved(child);
    ChildList& children = parts_->children;
    // Released before the erase so that the erase does not delete it; the caller owns the child
    // afterwards.
    children[index].release();
    children.erase(children.begin() + index);
    child->parent_ = nullptr;
    return true;
}

KLXMLComplexElement* KLXMLComplexElement::parent() const
{
    return parent_;
}

bool KLXMLComplexElement::isTextNode() const
{
    return false;
}

const std::string& KLXMLComplexElement::name() const
{
    return name_.text();
}

// Preorder, this element included. A depth of -1 is unlimited, 0 checks only this element, and 1
// also checks the children. A null child throws after the matches found so far were appended to
// the list.
KLXMLComplexElement::ElementList& KLXMLComplexElement::findByName(const std::string& name, ElementList& list, int depth)
{
    if (name_.text() == name)
        list.push_back(this);
    if (depth == -1 || depth > 0) {
        const int childDepth = depth == -1 ? -1 : depth - 1;
        for (auto& child : childList()) {
            if (!child)
                throw KLException("Nullelement", 687, "src");
            child->findByName(name, list, childDepth);
        }
    }
    return list;
}

KLXMLComplexElement* KLXMLComplexElement::nthContentChild(int n, bool skipText)
{
    for (auto& child : childList()) {
        const std::string& childName = child->name();
        // Children named "procinst" or "comment", and "xmltext" when skipText is set, are not
        // counted.
        if (childName == "procinst" || childName == "comment" || (skipText && childName == "xmltext"))
            continue;
        // Example: with children [comment, a, xmltext, b], n = 1 gives b when skipText is set and
        // the xmltext node when it is not. A negative n never reaches 0, so it gives null.
        if (n-- == 0)
            return child.get();
    }
    return nullptr;
}

KLXMLComplexElement* KLXMLComplexElement::firstContentChild(bool skipText)
{
    return nthContentChild(0, skipText);
}

KLXMLComplexElement* KLXMLComplexElement::secondContentChild(bool skipText)
{
    return nthContentChild(1, skipText);
}

KLXMLComplexElement* KLXMLComplexElement::thirdContentChild(bool skipText)
{
    return nthContentChild(2, skipText);
}

KLXMLComplexElement::ElementList& KLXMLComplexElement::listChildren(ElementList& list)
{
    for (auto& child : childList())
        list.push_back(child.get());
    return list;
}

// The default declines, so callers can tell that nothing was replaced.
bool KLXMLComplexElement::replaceByAttribute(KLXMLGenericElement*, const std::string&, const std::string&)
{
    return false;
}

void KLXMLComplexElement::elementClosed()
{}

std::size_t KLXMLComplexElement::childCount() const
{
    return parts_ ? parts_->children.size() : 0;
}

KLXMLComplexElement* KLXMLComplexElement::childAt(std::size_t index) const
{
    // An index out of range gives null instead of throwing.
    return index < childCount() ? parts_->children[index].get() : nullptr;
}

const KLXMLComplexElement::ChildList& KLXMLComplexElement::childList() const
{
    // A shared empty list lets elements without parts be iterated without allocating anything.
    static const ChildList none;
    return parts_ ? parts_->children : none;
}

KLXMLComplexElement::Parts::Parts() = default;

// Here, where the attribute map's type is complete.
KLXMLComplexElement::Parts::~Parts() = default;

KLXMLComplexElement::Parts& KLXMLComplexElement::ownParts()
{
    // Parts are allocated on first need, so a childless element with no DTD and no attributes
    // keeps only a null pointer.
    if (!parts_)
        parts_ = std::make_unique<Parts>();
    return *parts_;
}

KLXMLAttributeMap* KLXMLComplexElement::attributeMap() const
{
    // Null until ownAttributeMap() creates the map.
    return parts_ ? parts_->attributes.get() : nullptr;
}

KLXMLAttributeMap& KLXMLComplexElement::ownAttributeMap()
{
    Parts& parts = ownParts();
    if (!parts.attributes)
        parts.attributes = std::make_unique<KLXMLAttributeMap>();
    return *parts.attributes;
}

void KLXMLComplexElement::dropAttributeMap()
{
    // Deletes the map with every attribute object it owns; the parts themselves stay.
    if (parts_)
        parts_->attributes.reset();
}

bool KLXMLComplexElement::hasError() const
{
    return error_;
}

const std::string& KLXMLComplexElement::errorText() const
{
    // The only error an element records.
    static const std::string attributeError = "error catched while assigning attritutes";
    return error_ ? attributeError : emptyText;
}

void KLXMLComplexElement::setKind(std::uint8_t kind)
{
    kind_ = kind;
}

void KLXMLComplexElement::setError()
{
    // Nothing here clears the flag once it is set.
    error_ = true;
}
