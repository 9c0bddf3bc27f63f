// KLHTML_img2: image tag. One thread per tree.
#include "document/html/KLHTML_img2.h"

KLHTML_img2::KLHTML_img2(const std::string& src, const std::string& alt, const std::string& title)
    : KLHTML_BaseElement2("img", false, false), KLHTMLTag("img")
{
    // All three start unset and only the non-empty ones are filled, so img2("a.png", "", "")
    // carries src alone.
    attachAttribute("src", src_);
    attachAttribute("alt", alt_);
    attachAttribute("title", title_);
    setWhenGiven(src_, src);
    setWhenGiven(alt_, alt);
    setWhenGiven(title_, title);
}

KLHTML_img2::~KLHTML_img2() = default;
