// KLXMLDatabase: a small store held as one XML element tree in memory.
// Values are attributes addressed by dotted paths (element names joined by
// ".", the attribute name last). It can be filled from an XML file; writing
// back to disk is switched off. The base of the application store
// (KLPersistentAppStorage) and the type of its project databases.
//
// Threads: the locked operations may be called from any thread; the
// unlocked setAttribute/getAttribute are for callers that hold the lock or
// use the database from one thread. The lock is not recursive: no locked
// operation may be called while the same thread holds it.
#pragma once

#include "document/KLXMLGenericElement.h"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

// Called by readFile with the path of a file that does not exist.
using KLMissingFileHandler = std::function<void(const std::string&)>;

// The handler used when the caller gives none: it does nothing.
void ignoreMissingFile(const std::string& path);

class KLXMLDatabase {
public:
    explicit KLXMLDatabase(const std::string& rootName);
    KLXMLDatabase(const KLXMLDatabase&) = delete;
    KLXMLDatabase& operator=(const KLXMLDatabase&) = delete;

    // The element that the path leads to (the last piece is the attribute
    // name, returned in attributeName), creating missing elements when asked;
    // null when an element is missing and create is false. Raises KLException
    // for a database without a base element (296) and a path of fewer than
    // two pieces (300).
    KLXMLGenericElement* resolvePath(const std::string& path, std::string& attributeName, bool create);

    // Never raise: a bad path sets nothing or gives the default.
    virtual void setAttribute(const std::string& path, const std::string& value);
    virtual std::string getAttribute(const std::string& path, const std::string& defaultValue);
    virtual ~KLXMLDatabase();
    // Writing to disk is blocked: reports so on standard error and gives
    // false, so that a caller can tell that nothing was saved.
    virtual bool writeFile(const std::string& path);
    // Replaces the tree by the first element of the XML file. Raises
    // KLException (268) for a missing, unreadable or unparsable file and then
    // leaves the tree as it was; a missing file is first passed to the handler.
    virtual void readFile(const std::string& path, const KLMissingFileHandler& handler = ignoreMissingFile);
    virtual void setAttributeLocked(const std::string& path, const std::string& value);
    virtual std::string getAttributeLocked(const std::string& path, const std::string& defaultValue);
    // The value (or the default), written back so that it exists afterwards.
    virtual std::string getOrSetAttribute(const std::string& path, const std::string& defaultValue);
    // Appends the elements that the path names (all pieces are element names).
    virtual void findElements(const std::string& path, KLXMLGenericElement::GenericList& list);
    // Appends every element of that name in the whole tree, in document order.
    virtual void findAllElements(const std::string& name, KLXMLGenericElement::GenericList& list);
    // The users that hold this database open (kept for the application store).
    virtual std::set<std::string>& users();
    // The markup of the content of the string variable of that name, or the
    // default; variables are "project.stringvariables.stringvariable"
    // elements with a "name" attribute.
    virtual std::string stringVariable(const std::string& name, const std::string& defaultValue);
    virtual bool hasStringVariable(const std::string& name);

    // The directory part of the last file read ("" before).
    const std::string& directory() const { return directory_; }
    const std::string& rootName() const { return rootName_; }

protected:
    // The top node and the element that paths start from, for the store.
    KLXMLComplexElement* document() const { return document_.get(); }
    KLXMLGenericElement* base() const { return base_; }
    void setBase(KLXMLGenericElement* base, const std::string& rootName);

private:
    // The first element that one path piece finds from current: current
    // itself when it has that name, else its first direct child of the name.
    static KLXMLGenericElement* findStep(KLXMLGenericElement* current, const std::string& piece);
    // The first stringvariable element of that name, or null.
    KLXMLGenericElement* findStringVariable(const std::string& name);

    std::string directory_;
    std::string rootName_;
    std::unique_ptr<KLXMLComplexElement> document_;
    KLXMLGenericElement* base_ = nullptr; // inside document_
    std::set<std::string> users_;
    // Serialises the locked operations over the tree, the base and the names.
    std::mutex lock_;
};
