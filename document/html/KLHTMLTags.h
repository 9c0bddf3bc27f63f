// Every HTML tag class (KLHTML_<tag>2, 115 in all): the ones made from the
// tag list are declared here, the hand-written ones are included. Include
// this header to reach any of them. One thread per tree.
#pragma once

#include "document/html/KLHTMLTag.h"
#include "document/html/KLHTMLTagList.h"

#include "document/html/KLHTML_a2.h"
#include "document/html/KLHTML_div2.h"
#include "document/html/KLHTML_form2.h"
#include "document/html/KLHTML_html2.h"
#include "document/html/KLHTML_iframe2.h"
#include "document/html/KLHTML_img2.h"
#include "document/html/KLHTML_input2.h"
#include "document/html/KLHTML_label2.h"
#include "document/html/KLHTML_link2.h"
#include "document/html/KLHTML_meta2.h"
#include "document/html/KLHTML_option2.h"
#include "document/html/KLHTML_progress2.h"
#include "document/html/KLHTML_script2.h"
#include "document/html/KLHTML_select2.h"
#include "document/html/KLHTML_style2.h"
#include "document/html/KLHTML_title2.h"
#include "document/html/KLHTML_text2.h"

#define KL_HTML_DECLARE_LISTED_TAG(tag, arguments, ...)                                                                \
    class KLHTML_##tag##2 : public KLHTMLTag<__VA_ARGS__>                                                              \
    {                                                                                                                  \
    public:                                                                                                            \
        KLHTML_##tag##2();                                                                                             \
        ~KLHTML_##tag##2() override;                                                                                   \
    };
KL_HTML_LISTED_TAGS(KL_HTML_DECLARE_LISTED_TAG)
#undef KL_HTML_DECLARE_LISTED_TAG
