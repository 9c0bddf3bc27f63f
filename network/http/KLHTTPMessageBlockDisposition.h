// A message's form fields by name: non-owning pointers into the form blocks
// of the same message, rebuilt by the message whenever blocks are added. Used
// under the message's header lock.
#pragma once

#include "network/http/KLHTTPMessageBlock.h"

#include <map>
#include <string>

class KLHTTPMessageBlockDisposition : public std::map<std::string, KLHTTPMessageBlock*> {
public:
    virtual ~KLHTTPMessageBlockDisposition() = default;
};
