// The constructors and destructors of the tag classes made from the tag
// list. One thread per tree.
#include "document/html/KLHTMLTags.h"

#define KL_HTML_DEFINE_LISTED_TAG(tag, arguments, ...)                                                                 \
    KLHTML_##tag##2 ::KLHTML_##tag##2() : KLHTML_BaseElement2(#tag, false, false), KLHTMLTag(#tag)                     \
    {}                                                                                                                 \
    KLHTML_##tag##2 ::~KLHTML_##tag##2() = default;
KL_HTML_LISTED_TAGS(KL_HTML_DEFINE_LISTED_TAG)
#undef KL_HTML_DEFINE_LISTED_TAG
