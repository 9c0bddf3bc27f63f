// KLDTD: the description of one input language for the document reader: which
// token readers it tries (in byte order of token name), which node each token
// makes, which tokens open an element, which tokens are skipped inside which
// elements, which element names are void and, for HTML, which tag classes exist.
// A DTD lives in the DTD table of one reader and is used by that reader's
// thread only; nothing in it is shared between readers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

class KLXMLComplexElement;
struct KLDTDElementRead;
struct KLDTD;

// Makes the node for a token from the token's text; the caller owns the node.
// A null result counts as a failure of the DTD.
using KLElementFactory_t = std::function<KLXMLComplexElement*(const std::string& text, KLDTD& dtd)>;

// Makes an element of one HTML tag class; the text argument is not used.
using KLTagFactory_t = std::function<KLXMLComplexElement*(const std::string& text)>;

struct KLDTD {
    KLDTD();
    ~KLDTD();
    KLDTD(const KLDTD&) = delete;
    KLDTD& operator=(const KLDTD&) = delete;

    // Each returns the token name it was given, so the calls for one token can
    // be chained on the name.

    // A null reader is ignored and "" returned; a second reader under a token
    // name already present raises "name can't be twice" (the refused reader is
    // freed, the first one stays).
    std::string addTokenReader(std::unique_ptr<KLDTDElementRead> reader);
    // Stores the factory, replacing an earlier one of that token name.
    std::string addFactory(const std::string& tokenName, KLElementFactory_t factory);
    std::string addContainer(const std::string& tokenName);
    // Replaces the set of token names not tried while an element of that name is current.
    std::string setExclusions(const std::string& elementName, std::set<std::string> tokenNames);

    std::string name = "not set";
    // Ordered by byte value of the token name: that is the order of trying.
    std::map<std::string, std::unique_ptr<KLDTDElementRead>> tokenReaders;
    std::map<std::string, KLElementFactory_t> elementFactories;
    std::set<std::string> containerTokens;
    std::map<std::string, std::set<std::string>> exclusions;
    std::set<std::string> voidElementNames;
    std::map<std::string, KLTagFactory_t> tagFactories;
};
