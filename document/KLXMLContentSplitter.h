// KLXMLContentSplitter: the parse loop of the document reader. It tries the
// token readers of the DTD in use, makes nodes through the DTD's factories,
// nests them under the current element, closes elements and switches the DTD
// when an element asks for another one for its content. It owns the root of
// the tree being built. Part of one reader; used by that reader's thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "document/KLDTD.h"

class KLDTDElementReader;
class KLXMLComplexElement;
class KLXMLGenericElement;

class KLXMLContentSplitter {
public:
    // Elements may nest this deep under the root; deeper input is refused,
    // because the tree's destructor, writer and searches recurse.
    static constexpr std::size_t maxDepth = 1000;

    KLXMLContentSplitter();
    ~KLXMLContentSplitter();
    KLXMLContentSplitter(const KLXMLContentSplitter&) = delete;
    KLXMLContentSplitter& operator=(const KLXMLContentSplitter&) = delete;

    // Reads the whole input under the named DTD into the tree under the root
    // and returns the root (still owned by the splitter).
    KLXMLGenericElement* splitContent(KLDTDElementReader& reader, const std::string& dtdName);

    KLXMLGenericElement* root() const { return root_.get(); }
    // The DTD in use at the current position.
    const std::string& dtdName() const { return dtdName_; }

private:
    // One token of the DTD in use, with what its handling needs, so that
    // reading a token takes no look-up by name.
    struct TokenKind {
        const std::string* name;
        KLDTDElementRead* reader;
        const KLElementFactory_t* factory; // null when the DTD has none
        bool container;
    };
    // The tokens of the DTD in the order they are tried.
    static std::vector<TokenKind> tokenKindsOf(KLDTD& dtd);

    void readTokens(KLDTDElementReader& reader);
    void handleToken(KLDTDElementReader& reader, KLDTD& dtd, const TokenKind& kind);
    void makeNode(KLDTDElementReader& reader, KLDTD& dtd, const TokenKind& kind);
    void closeCurrent(KLDTDElementReader& reader, KLDTDElementRead& token);
    void leaveCurrent();

    std::unique_ptr<KLXMLGenericElement> root_;
    KLXMLComplexElement* current_; // not owned: the root or a node under it
    std::string dtdName_;
    std::size_t depth_ = 0; // how far current_ is below the root
};
