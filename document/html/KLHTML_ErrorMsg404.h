// KLHTML_ErrorMsg404: the "not found" page the request router sends for
// every path it cannot serve: a title, a body text (markup, written as it
// is), a line break and one link. Made per request on the stack of the
// buffer-processing job that answers; each request has its own tree.
// Never pass request data (path, query) into it unescaped.
#pragma once

#include "document/html/KLHTML_Document2.h"

class KLHTML_ErrorMsg404 : public KLHTML_Document2 {
public:
    KLHTML_ErrorMsg404(const std::string& title, const std::string& bodyText, const std::string& linkTarget,
                       const std::string& linkText);
    ~KLHTML_ErrorMsg404() override;
};
