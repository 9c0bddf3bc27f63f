// KLXMLComplexElement: the base of every node of the document model (XML,
// HTML and CSS trees). It holds the name, the leaf and self-closing flags, the
// owned children in order, the parent link and the kind (0 inline, 1 block),
// and gives the tree operations and the plain markup form.
//
// Ownership: an element owns its children. Every operation that links a child
// in takes ownership of it, except when it refuses before linking (a leaf, a
// child that already has a parent, a child that is this element or one of its
// ancestors); then the caller still owns it. A child refused by childAdded
// after linking stays in the tree. Callers that hold a new node in a
// unique_ptr decide after an exception by looking at node->parent().
//
// Threads: none of its own and no locks; one tree is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>
#include <list>
#include <memory>
#include <ostream>
#include <string>

#include "document/KLElementText.h"

class KLXMLGenericElement;
class KLXMLAttributeMap;

class KLXMLComplexElement {
public:
    using ElementList = std::list<KLXMLComplexElement*>;

    KLXMLComplexElement(const std::string& name, bool leaf, bool selfClosing);
    // For classes whose name is fixed: the name is a shared constant
    // (KLElementText::constant) instead of a copy per element.
    KLXMLComplexElement(KLElementText name, bool leaf, bool selfClosing);
    KLXMLComplexElement(const KLXMLComplexElement&) = delete;
    KLXMLComplexElement& operator=(const KLXMLComplexElement&) = delete;

    // Hook called first by every write; does nothing here.
    virtual void beforeWrite(std::ostream& out);
    // Hook called after a child was linked in; derived classes refuse a
    // child by raising (the child then stays linked and owned).
    virtual void childAdded(KLXMLComplexElement* child);
    // Hook called before a child leaves the list.
    virtual void childRemoved(KLXMLComplexElement* child);
    // Deletes the children in order; no hooks run.
    virtual ~KLXMLComplexElement();
    virtual std::uint8_t kind() const;
    // A non-empty name is stored; the stored name is returned.
    virtual const std::string& contentDtd(const std::string& dtdName);
    // Writes the texts of the HTML text nodes of the subtree.
    virtual void writeText(std::ostream& out);
    virtual bool isLeaf() const;
    virtual void setLeaf(bool leaf);
    virtual bool isSelfClosing() const;
    virtual void setSelfClosing(bool selfClosing);
    virtual void write(std::ostream& out);
    virtual KLXMLComplexElement* appendChild(KLXMLComplexElement* child);
    virtual KLXMLComplexElement* replaceChildrenWith(KLXMLComplexElement* child);
    virtual bool isTextNode() const;
    virtual const std::string& name() const;
    // depth -1: whole subtree; n > 0: n levels down; anything else: only this
    // element. Pre-order, this element first.
    virtual ElementList& findByName(const std::string& name, ElementList& list, int depth);
    // The first/second/third child that is no "procinst" or "comment" (and,
    // with skipText, no "xmltext"), or null.
    virtual KLXMLComplexElement* firstContentChild(bool skipText);
    virtual KLXMLComplexElement* secondContentChild(bool skipText);
    virtual KLXMLComplexElement* thirdContentChild(bool skipText);
    virtual ElementList& listChildren(ElementList& list);
    virtual bool replaceByAttribute(KLXMLGenericElement* newElement, const std::string& attributeName,
                                    const std::string& attributeText);
    // Puts wrapper in child's place and child into wrapper.
    virtual bool wrapChild(KLXMLComplexElement* child, KLXMLComplexElement* wrapper);
    // Puts newChild in oldChild's place and deletes oldChild.
    virtual bool replaceChild(KLXMLComplexElement* oldChild, KLXMLComplexElement* newChild);
    virtual void deleteChildren();
    // Hook the reader calls once an element's content is complete.
    virtual void elementClosed();

    KLXMLComplexElement* prependChild(KLXMLComplexElement* child);
    // Takes child out of the list without deleting it; the caller owns it.
    bool detachChild(KLXMLComplexElement* child);
    KLXMLComplexElement* parent() const;
    // appendChild through the virtual table, for the reader.
    KLXMLComplexElement* addChild(KLXMLComplexElement* child);
    // appendChild for a node held in a unique_ptr: whatever is refused, the
    // node ends with one owner (the tree once linked, else freed here).
    KLXMLComplexElement* appendOwned(std::unique_ptr<KLXMLComplexElement> child);
    KLXMLComplexElement* prependOwned(std::unique_ptr<KLXMLComplexElement> child);

    std::size_t childCount() const;
    KLXMLComplexElement* childAt(std::size_t index) const;
    bool hasError() const;
    const std::string& errorText() const;

protected:
    void setKind(std::uint8_t kind);
    void setError();
    // Every child's write, in order, with nothing between.
    void writeChildren(std::ostream& out);
    // beforeWrite, then the children between an opening and a closing text.
    void writeChildrenBetween(std::ostream& out, const std::string& opening, const char* closing);
    // The plain markup form, for derived classes that build on it.
    void writeComplexForm(std::ostream& out);
    // Refuses, with a KLException, a child that would get two owners or
    // make a cycle. Nothing is changed by a refusal.
    void checkLinkable(const KLXMLComplexElement* child) const;
    // Index of a direct child, or -1.
    std::ptrdiff_t indexOf(const KLXMLComplexElement* child) const;
    // Replaces the child at index with newChild (already checked) and
    // deletes the old one, also when childAdded(newChild) raises.
    void replaceAt(std::size_t index, KLXMLComplexElement* newChild);
    // contentDtd for elements whose content is read with a DTD of their own:
    // a non-empty name (the outer DTD) is stored and innerDtd answered; an
    // empty one reads the outer DTD back.
    const std::string& switchContentDtd(const std::string& dtdName, const std::string& innerDtd);
    // Raises "child elements not allowed for <name>" on a leaf.
    void refuseChildrenOfLeaf() const;

    // The attribute map of a generic element (see KLXMLGenericElement),
    // kept here with the children so that a node without either holds a
    // single pointer for both; null until made.
    KLXMLAttributeMap* attributeMap() const;
    KLXMLAttributeMap& ownAttributeMap();
    void dropAttributeMap();

private:
    // Links child in at the front or the back: refusals, parent, hook.
    KLXMLComplexElement* linkAtEnd(KLXMLComplexElement* child, bool atFront);
    KLXMLComplexElement* linkOwned(std::unique_ptr<KLXMLComplexElement> child, bool atFront);
    KLXMLComplexElement* nthContentChild(int n, bool skipText);
    void storeContentDtd(const std::string& dtdName);

    using ChildList = std::vector<std::unique_ptr<KLXMLComplexElement>>;
    // The children, or a shared empty list when there are none.
    const ChildList& childList() const;

    // What only some elements need, made on first use.
    struct Parts {
        Parts();
        ~Parts();
        ChildList children;
        KLElementText contentDtd;
        std::unique_ptr<KLXMLAttributeMap> attributes;
    };
    Parts& ownParts();

    // Most nodes of a parsed document are small leaves, so the members are
    // kept small: no parts until something needs them, and names that are
    // shared constants where the name is fixed.
    KLXMLComplexElement* parent_ = nullptr; // not owned
    KLElementText name_;
    std::unique_ptr<Parts> parts_;
    bool leaf_;
    bool selfClosing_;
    bool error_ = false;
    std::uint8_t kind_ = 0;
};
