// KLXMLComplexAttribute2: the value of one attribute of a KLXMLGenericElement.
// It knows whether it holds a value, writes that value as text and takes a new
// value from text. The kinds (free text, string, number, bool, proxy, style)
// derive from it. Used by whichever single thread owns the element.
#pragma once

#include <ostream>
#include <string>

class KLXMLComplexAttribute2 {
public:
    KLXMLComplexAttribute2() = default;
    // An attribute belongs to exactly one element (or one member slot); a
    // copy would give the value two owners.
    KLXMLComplexAttribute2(const KLXMLComplexAttribute2&) = delete;
    KLXMLComplexAttribute2& operator=(const KLXMLComplexAttribute2&) = delete;

    virtual ~KLXMLComplexAttribute2();
    // Whether the writer should write this attribute at all.
    virtual bool isSet() const;
    // Writes the value text (never quotes, never escapes).
    virtual void write(std::ostream& out) const;
    // Takes a value from a NUL-terminated text; null has a meaning per kind.
    virtual const char* set(const char* text);
    // Takes a value from a string.
    virtual const std::string& set(const std::string& text);
};
