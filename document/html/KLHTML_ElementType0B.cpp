// KLHTML_ElementType0B: marker mixin of body, button, div, form and p. One thread per tree.
#include "document/html/KLHTML_ElementType0B.h"

// The base initialiser only counts when this class is the most derived one,
// which it never is.
KLHTML_ElementType0B::KLHTML_ElementType0B(const std::string& tag) : KLHTML_BaseElement2(tag, false, false)
{}

KLHTML_ElementType0B::~KLHTML_ElementType0B() = default;
