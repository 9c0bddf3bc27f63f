// KLHTML_ElementType0C: marker mixin of body, div and p. One thread per tree.
#include "document/html/KLHTML_ElementType0C.h"

// The base initialiser only counts when this class is the most derived one,
// which it never is.
KLHTML_ElementType0C::KLHTML_ElementType0C(const std::string& tag) : KLHTML_BaseElement2(tag, false, false)
{}

KLHTML_ElementType0C::~KLHTML_ElementType0C() = default;
