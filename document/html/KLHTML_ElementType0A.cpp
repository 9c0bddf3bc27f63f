// KLHTML_ElementType0A: text-taking mixin. One thread per tree.
#include "document/html/KLHTML_ElementType0A.h"

#include "document/html/KLHTML_text2.h"

// The base initialiser only counts when this class is the most derived one,
// which it never is.
KLHTML_ElementType0A::KLHTML_ElementType0A(const std::string& tag) : KLHTML_BaseElement2(tag, false, false)
{}

KLHTML_ElementType0A::~KLHTML_ElementType0A() = default;

KLHTML_text2* KLHTML_ElementType0A::addText(const std::string& text)
{
    if (!pending_)
        pending_ = std::make_unique<std::ostringstream>();
    *pending_ << text;
    return flushText();
}

KLHTML_text2* KLHTML_ElementType0A::flushText()
{
    auto node = std::make_unique<KLHTML_text2>(pending_ ? pending_->str() : std::string());
    pending_.reset();
    KLHTML_text2* text = node.get();
    appendOwned(std::move(node));
    return text;
}
