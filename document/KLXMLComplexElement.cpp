// KLXMLComplexElement: tree operations and the plain markup form.
// One thread per tree; no locks.
#include "document/KLXMLComplexElement.h"

#include <algorithm>

#include "core/KLException.h"

KLXMLComplexElement::KLXMLComplexElement(const std::string& name, bool leaf, bool selfClosing)
    : name_(name), leaf_(leaf), selfClosing_(selfClosing || leaf)
{
}

KLXMLComplexElement::~KLXMLComplexElement()
{
    // Document order, without hooks.
    for (auto& child : children_)
        child.reset();
}

void KLXMLComplexElement::beforeWrite(std::ostream&) {}

void KLXMLComplexElement::childAdded(KLXMLComplexElement*) {}

void KLXMLComplexElement::childRemoved(KLXMLComplexElement*) {}

std::uint8_t KLXMLComplexElement::kind() const { return kind_; }

const std::string& KLXMLComplexElement::contentDtd(const std::string& dtdName)
{
    if (!dtdName.empty())
        contentDtd_ = dtdName;
    return contentDtd_;
}

const std::string& KLXMLComplexElement::switchContentDtd(const std::string& dtdName, const std::string& innerDtd)
{
    if (dtdName.empty())
        return contentDtd_;
    contentDtd_ = dtdName;
    return innerDtd;
}

void KLXMLComplexElement::writeText(std::ostream& out)
{
    for (auto& child : children_)
        child->writeText(out);
}

bool KLXMLComplexElement::isLeaf() const { return leaf_; }

void KLXMLComplexElement::setLeaf(bool leaf) { leaf_ = leaf; }

bool KLXMLComplexElement::isSelfClosing() const { return selfClosing_; }

void KLXMLComplexElement::setSelfClosing(bool selfClosing) { selfClosing_ = selfClosing; }

void KLXMLComplexElement::write(std::ostream& out) { writeComplexForm(out); }

void KLXMLComplexElement::writeComplexForm(std::ostream& out)
{
    beforeWrite(out);
    out << '<' << name_;
    if (leaf_ || (selfClosing_ && children_.empty())) {
        out << " />";
        return;
    }
    out << '>';
    writeChildren(out);
    out << "</" << name_ << '>';
}

void KLXMLComplexElement::writeChildren(std::ostream& out)
{
    for (auto& child : children_)
        child->write(out);
}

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
        throw KLException("child elements not allowed for " + name_, 631, "src");
}

void KLXMLComplexElement::checkLinkable(const KLXMLComplexElement* child) const
{
    if (child->parent_ != nullptr)
        throw KLException("element already has a parent", 632, "src");
    // A root has no parent either, so walk up: linking this element or one
    // of its ancestors below it would make a cycle.
    for (const KLXMLComplexElement* up = this; up != nullptr; up = up->parent_)
        if (up == child)
            throw KLException("element cannot contain itself or an ancestor", 633, "src");
}

KLXMLComplexElement* KLXMLComplexElement::linkAtEnd(KLXMLComplexElement* child, bool atFront)
{
    refuseChildrenOfLeaf();
    if (child == nullptr)
        return nullptr;
    checkLinkable(child);
    if (atFront)
        children_.emplace(children_.begin(), child);
    else
        children_.emplace_back(child);
    child->parent_ = this;
    childAdded(child);
    return child;
}

KLXMLComplexElement* KLXMLComplexElement::appendChild(KLXMLComplexElement* child) { return linkAtEnd(child, false); }

KLXMLComplexElement* KLXMLComplexElement::addChild(KLXMLComplexElement* child) { return appendChild(child); }

KLXMLComplexElement* KLXMLComplexElement::appendOwned(std::unique_ptr<KLXMLComplexElement> child)
{
    return linkOwned(std::move(child), false);
}

KLXMLComplexElement* KLXMLComplexElement::prependOwned(std::unique_ptr<KLXMLComplexElement> child)
{
    return linkOwned(std::move(child), true);
}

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
    child.release();
    return node;
}

KLXMLComplexElement* KLXMLComplexElement::prependChild(KLXMLComplexElement* child) { return linkAtEnd(child, true); }

std::ptrdiff_t KLXMLComplexElement::indexOf(const KLXMLComplexElement* child) const
{
    if (child == nullptr)
        return -1;
    for (std::size_t i = 0; i < children_.size(); ++i)
        if (children_[i].get() == child)
            return static_cast<std::ptrdiff_t>(i);
    return -1;
}

void KLXMLComplexElement::replaceAt(std::size_t index, KLXMLComplexElement* newChild)
{
    childRemoved(children_[index].get());
    // Held here until the end, so that it is deleted also when childAdded
    // refuses the new child.
    std::unique_ptr<KLXMLComplexElement> old = std::move(children_[index]);
    old->parent_ = nullptr;
    children_[index].reset(newChild);
    newChild->parent_ = this;
    childAdded(newChild);
}

bool KLXMLComplexElement::replaceChild(KLXMLComplexElement* oldChild, KLXMLComplexElement* newChild)
{
    const std::ptrdiff_t index = indexOf(oldChild);
    if (index < 0)
        return false;
    if (newChild == nullptr)
        throw KLException("Nullelement", 687, "src");
    checkLinkable(newChild);
    replaceAt(static_cast<std::size_t>(index), newChild);
    return true;
}

bool KLXMLComplexElement::wrapChild(KLXMLComplexElement* child, KLXMLComplexElement* wrapper)
{
    const std::ptrdiff_t index = indexOf(child);
    if (index < 0)
        return false;
    if (wrapper == nullptr)
        throw KLException("Nullelement", 687, "src");
    checkLinkable(wrapper);
    wrapper->refuseChildrenOfLeaf();

    childRemoved(child);
    // The wrapper takes the slot before it receives the child, so that each
    // of the two has exactly one owner whatever the wrapper's hooks do.
    KLXMLComplexElement* moving = children_[index].release();
    moving->parent_ = nullptr;
    children_[index].reset(wrapper);
    wrapper->parent_ = this;
    try {
        wrapper->appendChild(moving);
    } catch (...) {
        if (moving->parent_ == nullptr) {
            // Refused before linking: undo, the caller keeps the wrapper.
            children_[index].release();
            wrapper->parent_ = nullptr;
            children_[index].reset(moving);
            moving->parent_ = this;
        }
        throw;
    }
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
    std::reverse(children_.begin(), children_.end());
    while (!children_.empty()) {
        childRemoved(children_.back().get());
        children_.pop_back();
    }
}

bool KLXMLComplexElement::detachChild(KLXMLComplexElement* child)
{
    const std::ptrdiff_t index = indexOf(child);
    if (index < 0)
        return false;
    childRemoved(child);
    children_[index].release();
    children_.erase(children_.begin() + index);
    child->parent_ = nullptr;
    return true;
}

KLXMLComplexElement* KLXMLComplexElement::parent() const { return parent_; }

bool KLXMLComplexElement::isTextNode() const { return false; }

const std::string& KLXMLComplexElement::name() const { return name_; }

KLXMLComplexElement::ElementList& KLXMLComplexElement::findByName(const std::string& name, ElementList& list,
                                                                  int depth)
{
    if (name_ == name)
        list.push_back(this);
    if (depth == -1 || depth > 0) {
        const int childDepth = depth == -1 ? -1 : depth - 1;
        for (auto& child : children_) {
            if (!child)
                throw KLException("Nullelement", 687, "src");
            child->findByName(name, list, childDepth);
        }
    }
    return list;
}

KLXMLComplexElement* KLXMLComplexElement::nthContentChild(int n, bool skipText)
{
    for (auto& child : children_) {
        const std::string& childName = child->name();
        if (childName == "procinst" || childName == "comment" || (skipText && childName == "xmltext"))
            continue;
        if (n-- == 0)
            return child.get();
    }
    return nullptr;
}

KLXMLComplexElement* KLXMLComplexElement::firstContentChild(bool skipText) { return nthContentChild(0, skipText); }

KLXMLComplexElement* KLXMLComplexElement::secondContentChild(bool skipText) { return nthContentChild(1, skipText); }

KLXMLComplexElement* KLXMLComplexElement::thirdContentChild(bool skipText) { return nthContentChild(2, skipText); }

KLXMLComplexElement::ElementList& KLXMLComplexElement::listChildren(ElementList& list)
{
    for (auto& child : children_)
        list.push_back(child.get());
    return list;
}

bool KLXMLComplexElement::replaceByAttribute(KLXMLGenericElement*, const std::string&, const std::string&)
{
    return false;
}

void KLXMLComplexElement::elementClosed() {}

std::size_t KLXMLComplexElement::childCount() const { return children_.size(); }

KLXMLComplexElement* KLXMLComplexElement::childAt(std::size_t index) const
{
    return index < children_.size() ? children_[index].get() : nullptr;
}

bool KLXMLComplexElement::hasError() const { return error_; }

const std::string& KLXMLComplexElement::errorText() const { return errorText_; }

void KLXMLComplexElement::setKind(std::uint8_t kind) { kind_ = kind; }

void KLXMLComplexElement::setError()
{
    error_ = true;
    errorText_ = "error catched while assigning attritutes";
}
