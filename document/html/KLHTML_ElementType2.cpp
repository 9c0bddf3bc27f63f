// KLHTML_ElementType2: type class of the void HTML tags: a leaf, written as one tag, refusing children. One thread per
// tree.
#include "document/html/KLHTML_ElementType2.h"

// The base initialiser only counts when this class is the most derived one,
// which it never is.
KLHTML_ElementType2::KLHTML_ElementType2(const std::string& tag) : KLHTML_BaseElement2(tag, false, false)
{
    setLeaf(true);
}

KLHTML_ElementType2::~KLHTML_ElementType2() = default;
