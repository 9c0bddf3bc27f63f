// KLDTDElementRead_Element: see the header. Runs on the reader's thread.
#include "document/KLDTDElementRead_Element.h"

#include "core/KLException.h"
#include "document/KLDTDElementReader.h"
#include "document/KLDTDReadCursor.h"

KLDTDElementRead_Element::KLDTDElementRead_Element() : KLDTDElementRead("xmlelement")
{}

std::unique_ptr<KLDTDElementRead> KLDTDElementRead_Element::clone() const
{
    return std::make_unique<KLDTDElementRead_Element>();
}

bool KLDTDElementRead_Element::isCloser() const
{
    // A lone "/" is not a closer: a name must follow the slash.
    return text.size() > 1 && text[0] == '/';
}

bool KLDTDElementRead_Element::hasAttributes() const
{
    return true;
}

bool KLDTDElementRead_Element::closes(const std::string& elementName) const
{
    // Compares from the second byte on, skipping the "/" of an end tag, so the text "/div" closes
    // "div".
    return !text.empty() && text.compare(1, std::string::npos, elementName) == 0;
}

KLDTDElementRead* KLDTDElementRead_Element::tryRead(KLDTDElementReader& reader)
{
    if (!beginAttempt(reader))
        return nullptr;
    KLDTDReadCursor cursor(reader);
    // Any first byte other than "<" returns null with nothing taken, without going through
    // failAttempt.
    if (cursor.peek() != '<')
        return nullptr;
    cursor.take();
    if (!readTagName(cursor))
        return kldtd::failAttempt(cursor);
    // The list is shared with the splitter, so it is cleared once the tag name is known and then
    // holds only this tag's attributes.
    reader.attributes.clear();
    // This is the name with its leading "/" when it is an end tag.
    text = cursor.word;
    for (;;) {
        skipBlanks(cursor);
        if (readTagEnd(cursor))
            return this;
        if (!readAttributeName(cursor))
            return kldtd::failAttempt(cursor);
        std::string name = std::move(cursor.word);
        // An attribute with "=" needs a quoted value. One without "=" gets an empty value and
        // valueless 1, so "<input disabled>" gives {"disabled", "", 1}.
        if (cursor.peek() == '=') {
            if (!readAttributeValue(cursor))
                return kldtd::failAttempt(cursor);
            reader.attributes.push_back({std::move(name), std::move(cursor.word), 0});
        } else {
            reader.attributes.push_back({std::move(name), std::string(), 1});
        }
    }
}

bool KLDTDElementRead_Element::readTagName(KLDTDReadCursor& cursor)
{
    cursor.word.clear();
    int c = cursor.peek();
    if (c < 0)
        return false;
    // An end tag may end its name only with "/" or ">", never with a blank. So "</div >" throws
    // "incomplete tag '/div'", while "<div class" goes on to the attributes.
    const bool endTag = c == '/';
    if (endTag) {
        cursor.word.push_back(static_cast<char>(cursor.take()));
        c = cursor.peek();
    }
    if (!kldtd::isLetter(c) && c != '_') {
        // Gives back the "/" so the cursor stands again just after the "<".
        if (endTag)
            cursor.giveBack(1);
        return false;
    }
    cursor.word.push_back(static_cast<char>(cursor.take()));
    while (kldtd::isNameChar(cursor.peek()))
        cursor.word.push_back(static_cast<char>(cursor.take()));
    c = cursor.peek();
    const bool ends = c == '/' || c == '>' || (!endTag && kldtd::isBlank(c));
    if (!ends)
        throw KLException("incomplete tag '" + cursor.word + "'", 377, "src");
    return true;
}

bool KLDTDElementRead_Element::skipBlanks(KLDTDReadCursor& cursor)
{
    cursor.word.clear();
    return kldtd::takeBlanks(cursor, cursor.word);
}

bool KLDTDElementRead_Element::readTagEnd(KLDTDReadCursor& cursor)
{
    const int c = cursor.peek();
    if (c == '/') {
        cursor.take();
        // A "/" not followed by ">" is given back, so the next readAttributeName sees "/" and
        // fails the tag.
        if (cursor.peek() != '>') {
            cursor.giveBack(1);
            return false;
        }
        cursor.take();
        // Records a self-closing tag such as "<br/>".
        selfClosed = true;
        return true;
    }
    if (c == '>') {
        cursor.take();
        return true;
    }
    return false;
}

bool KLDTDElementRead_Element::readAttributeName(KLDTDReadCursor& cursor)
{
    cursor.word.clear();
    const int c = cursor.peek();
    if (!kldtd::isLetter(c) && c != '_')
        return false;
    cursor.word.push_back(static_cast<char>(cursor.take()));
    while (kldtd::isNameChar(cursor.peek()))
        cursor.word.push_back(static_cast<char>(cursor.take()));
    return true;
}

bool KLDTDElementRead_Element::readAttributeValue(KLDTDReadCursor& cursor)
{
    cursor.word.clear();
    // Precondition: the caller has peeked the "=".
    cursor.take(); // the "="
    const int quote = cursor.peek();
    if (quote != '"' && quote != '\'') {
        // Gives back the "="; tryRead then fails the attempt anyway.
        cursor.giveBack(1);
        return false;
    }
    cursor.take();
    for (;;) {
        const int c = cursor.peek();
        // End of input inside the quotes fails. The value keeps the bytes between the quotes as
        // they stand, and the other quote character is allowed inside, as in "it's" within double
        // quotes.
        if (c < 0)
            return false;
        cursor.take();
        if (c == quote)
            return true;
        cursor.word.push_back(static_cast<char>(c));
    }
}
