// KLHTML_ElementType0: type class of the ordinary HTML tags. One thread per tree.
#include "document/html/KLHTML_ElementType0.h"

// The base initialiser only counts when this class is the most derived one,
// which it never is.
KLHTML_ElementType0::KLHTML_ElementType0(const std::string& tag) : KLHTML_BaseElement2(tag, false, false)
{}

KLHTML_ElementType0::~KLHTML_ElementType0() = default;
