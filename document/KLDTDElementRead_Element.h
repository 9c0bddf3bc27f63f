// KLDTDElementRead_Element: the token reader of "xmlelement": a start or end tag; the text is the
// tag name (with a leading "/" for an end tag), the attributes go to the reader's attribute list.
// Lives in a DTD of one reader and is used by that reader's thread.
#pragma once

#include "document/KLDTDElementRead.h"

struct KLDTDElementRead_Element : KLDTDElementRead {
    KLDTDElementRead_Element();
    KLDTDElementRead* tryRead(KLDTDElementReader& reader) override;
    std::unique_ptr<KLDTDElementRead> clone() const override;
    bool isCloser() const override;
    bool hasAttributes() const override;
    bool closes(const std::string& elementName) const override;

    // The part readers; each leaves what it recognised in the cursor's word.
    // A bad first byte makes the tag name fail; a bad byte after a valid
    // name raises "incomplete tag 'name'".
    bool readTagName(KLDTDReadCursor& cursor);
    bool skipBlanks(KLDTDReadCursor& cursor);
    bool readTagEnd(KLDTDReadCursor& cursor);
    bool readAttributeName(KLDTDReadCursor& cursor);
    bool readAttributeValue(KLDTDReadCursor& cursor);
};
