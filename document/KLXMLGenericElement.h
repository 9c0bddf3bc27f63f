// KLXMLGenericElement: an element with named attributes. Parsed XML
// elements, the XML store and every HTML element are of this class. Adds the
// attribute map (byte-wise name order, owned objects), the searches by
// attribute, name and path, and the element markup form with its block
// layout.
//
// Threads: none of its own and no locks; one tree is used by one thread.
#pragma once

#include "document/KLXMLAttributeMap.h"
#include "document/KLXMLComplexAttribute2.h"
#include "document/KLXMLComplexElement.h"

#include <list>
#include <memory>
#include <string>

class KLXMLGenericElement : public KLXMLComplexElement {
public:
    using GenericList = std::list<KLXMLGenericElement*>;

    // Starts self-closing (childless ones are written "<name />"), no leaf.
    KLXMLGenericElement(const std::string& name, std::uint8_t kind);
    // For classes whose name is fixed (see KLXMLComplexElement).
    KLXMLGenericElement(KLElementText name, std::uint8_t kind);
    // Deletes the attribute objects, then the children.
    ~KLXMLGenericElement() override;

    void write(std::ostream& out) override;
    bool replaceByAttribute(KLXMLGenericElement* newElement, const std::string& attributeName,
                            const std::string& attributeText) override;

    // Writer hooks right after the start tag's ">" and before the end tag.
    virtual void beforeChildren(std::ostream& out);
    virtual void afterChildren(std::ostream& out);
    virtual GenericList& listGenericChildren(GenericList& list);
    // Takes a text of the form name="value"; a failure only sets the error flag.
    virtual void parseAttribute(const std::string& text);
    // An existing attribute object takes the value; otherwise a free-text
    // attribute is entered. Always true.
    virtual bool setAttribute(const std::string& name, const std::string& value);
    // The object under name, entered as an empty free-text attribute when absent.
    virtual KLXMLComplexAttribute2* attribute(const std::string& name);
    // What the object writes; defaultText when there is no such attribute.
    virtual std::string attributeText(const std::string& name, const std::string& defaultText);
    virtual bool attributeEquals(const std::string& name, const std::string& text);
    virtual bool hasAttribute(const std::string& name);
    virtual bool removeAttribute(const std::string& name);
    // Replaces the first element carrying name=text (depth-first); else sets
    // the attribute on newElement, appends it and answers false.
    virtual bool replaceOrAppendByAttribute(KLXMLGenericElement* newElement, const std::string& attributeName,
                                            const std::string& attributeText);
    virtual GenericList& findByAttribute(GenericList& list, const std::string& attributeName);
    virtual GenericList& findByAttributeValue(const std::string& attributeName, const std::string& attributeText,
                                              GenericList& list);
    virtual KLXMLGenericElement* findFirstByAttributeValue(const std::string& attributeName,
                                                           const std::string& attributeText);
    virtual GenericList& findGenericByName(const std::string& name, GenericList& list, int depth);
    // Deletes the first direct child carrying name=text.
    virtual void removeByAttributeValue(const std::string& attributeName, const std::string& attributeText);
    // Steps "name", "name[attr]" or "name[attr=text]" joined by ".", each
    // among the element it starts from and its direct children.
    virtual std::unique_ptr<GenericList> findByPath(const std::string& path);

    KLXMLGenericElement* appendGenericChild(KLXMLComplexElement* child);
    // Lists a member attribute through a proxy; the element does not own it.
    void attachAttribute(const std::string& name, KLXMLComplexAttribute2& member);
    // Enters an owned attribute object; a name already present raises.
    void insertAttribute(const std::string& name, std::unique_ptr<KLXMLComplexAttribute2> object);

protected:
    // Runs once, right before the attribute map is first used: a class that
    // lists member attributes of every element (attachAttribute) does it
    // here, so that the many elements of a parsed document that nobody asks
    // about never build the map. Nothing here.
    virtual void attachMemberAttributes();
    // The element markup form: attributes, block layout, hooks.
    void writeElementForm(std::ostream& out);
    // The start tag's attributes, ' name="value"' for each set one.
    void writeAttributes(std::ostream& out) const;
    using AttributeMap = KLXMLAttributeMap;
    // The attributes, or a shared empty map when there are none.
    const AttributeMap& attributes() const;

private:
    // The bracket test of a path step, from just after "[".
    struct PathTest {
        std::string name;
        std::string text;
        std::size_t end; // index just past "]" (or the path's size)
    };
    static PathTest readPathTest(const std::string& path, std::size_t start);

    // The attributes, made on first use (most parsed nodes have none).
    AttributeMap& ownAttributes();
    // The map, null when there is none; the member attributes are attached first.
    AttributeMap* existingAttributes() const;

    // Lies in the tail padding of the base, so it costs no space; the map
    // itself is kept by the base.
    mutable bool membersAttached_ = false;
};
