// KLMessageContent: the parts of a message made on first use.
#include "network/http/KLMessageContent.h"

// Writers create the body, field list and forms on first use; the const readers never create
// anything, and hand out static empty objects when a part is missing, so an unread message reads
// as having none.
KLStringBuf& KLMessageContent::bodyBuffer()
{
    if (!body)
        body = std::make_unique<KLStringBuf>();
    return *body;
}

KLHeaderFields& KLMessageContent::writableFields()
{
    if (!fields)
        fields = std::make_shared<KLHeaderFields>();
    return *fields;
}

const KLHeaderFields& KLMessageContent::fieldList() const
{
    // A function-local static, so the returned reference stays valid after the call even when no
    // fields exist.
    static const KLHeaderFields none;
    return fields ? *fields : none;
}

std::string KLMessageContent::field(std::string_view name) const
{
    const std::string* value = fieldList().find(name);
    return value ? *value : std::string();
}

KLMessageForms& KLMessageContent::writableForms()
{
    if (!forms)
        forms = std::make_unique<KLMessageForms>();
    return *forms;
}

const std::deque<KLHTTPMessageBlock>& KLMessageContent::formBlocks() const
{
    static const std::deque<KLHTTPMessageBlock> none;
    return forms ? forms->blocks() : none;
}

bool KLMessageContent::formField(const std::string& name, std::string& out) const
{
    // Without forms, out is left unchanged.
    return forms && forms->field(name, out);
}
