// KLMessageContent: the parts of a message made on first use.
#include "network/http/KLMessageContent.h"

KLStringBuf& KLMessageContent::bodyBuffer()
{
    if (!body)
        body = std::make_unique<KLStringBuf>();
    return *body;
}

KLHeaderFieldMap& KLMessageContent::writableFields()
{
    if (!fields)
        fields = std::make_shared<KLHeaderFieldMap>();
    return *fields;
}

const KLHeaderFieldMap& KLMessageContent::fieldMap() const
{
    static const KLHeaderFieldMap none;
    return fields ? *fields : none;
}

std::string KLMessageContent::field(const std::string& name) const
{
    const KLHeaderFieldMap& map = fieldMap();
    auto it = map.find(name);
    if (it == map.end() || it->second.empty())
        return {};
    return it->second.front();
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
    return forms && forms->field(name, out);
}
