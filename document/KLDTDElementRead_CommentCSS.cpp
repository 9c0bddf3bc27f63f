// KLDTDElementRead_CommentCSS: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_CommentCSS.h"

#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

KLDTDElementRead_CommentCSS::KLDTDElementRead_CommentCSS() : KLDTDElementRead("css_c_comment")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_CommentCSS::clone() const
{
    return std::make_unique<KLDTDElementRead_CommentCSS>();
}

KLDTDElementRead* KLDTDElementRead_CommentCSS::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    if (!kldtd::takeLiteral(cursor, "/*"))
        return kldtd::failAttempt(cursor);
    text = "/*";
    // The comment ends at a "/" whose preceding byte in the body is "*"; the
    // "*" of the opening does not count, so "/*/" is still open.
    int previous = -1;
    for (;;) {
        const int c = cursor.peek();
        if (c < 0)
            return kldtd::failAttempt(cursor);
        text.push_back(static_cast<char>(cursor.take()));
        if (c == '/' && previous == '*')
            return this;
        previous = c;
    }
}
