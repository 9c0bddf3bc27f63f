// KLHTMLTag: the shape every HTML tag class shares: its type class, then its
// mixins, all on one virtual KLHTML_BaseElement2. A tag class derives from
// KLHTMLTag<Type, Mixins...> and constructs the virtual base itself with its
// own tag name. One thread per tree.
#pragma once

#include "document/html/KLHTML_BaseElement2.h"
#include "document/html/KLHTML_ElementType0.h"
#include "document/html/KLHTML_ElementType0A.h"
#include "document/html/KLHTML_ElementType0B.h"
#include "document/html/KLHTML_ElementType0C.h"
#include "document/html/KLHTML_ElementType1.h"
#include "document/html/KLHTML_ElementType2.h"

template <class Type, class... Mixins>
class KLHTMLTag : public Type, public Mixins... {
protected:
    // The base initialiser is ignored here (the tag class is the most
    // derived and builds the base), but the language asks for one.
    explicit KLHTMLTag(const char* tag) : KLHTML_BaseElement2(tag, false, false), Type(tag), Mixins(tag)... {}
};
