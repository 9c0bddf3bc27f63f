// Escaping of outside text before it goes into a tree.
#include "document/KLXMLEscape.h"

#include <gtest/gtest.h>

TEST(KLXMLEscape, EscapesEveryMarkupCharacterOnce)
{
    EXPECT_EQ(escapeMarkup("<a href=\"x\" title='y'>&amp;</a>"),
              "&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;");
    EXPECT_EQ(escapeMarkup("plain \xc3\xa4 text"), "plain \xc3\xa4 text");
    EXPECT_EQ(escapeMarkup(""), "");
}
