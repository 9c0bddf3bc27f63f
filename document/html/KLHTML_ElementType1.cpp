// KLHTML_ElementType1: type class of the HTML tags whose end tag HTML 4 lets one leave out (the writer still writes
// it). One thread per tree.
#include "document/html/KLHTML_ElementType1.h"

// The base initialiser only counts when this class is the most derived one,
// which it never is.
KLHTML_ElementType1::KLHTML_ElementType1(const std::string& tag) : KLHTML_BaseElement2(tag, false, false)
{}

KLHTML_ElementType1::~KLHTML_ElementType1() = default;
