// KLXMLContentSplitter: see the header. Runs on the reader's thread.
#include "document/KLXMLContentSplitter.h"

#include <utility>

#include "core/KLException.h"
#include "document/KLDTD.h"
#include "document/KLDTDElementRead.h"
#include "document/KLDTDElementReader.h"
#include "document/KLXMLGenericElement.h"

namespace {

// Adds the reader's line to a message unless it already has one, so an error wrapped twice (by
// readTokens, then by splitContent) names its line once.
std::string withLine(const std::string& message, const KLDTDElementReader& reader)
{
    if (message.find("around line") != std::string::npos)
        return message;
    return message + " around line " + std::to_string(reader.line());
}

} // namespace

// The tree starts with current_ at the root, so the first tokens become children of the root.
KLXMLContentSplitter::KLXMLContentSplitter()
    : root_(std::make_unique<KLXMLGenericElement>("KLXMLContentSplitter::TOP", 1)), current_(root_.get())
{}

KLXMLContentSplitter::~KLXMLContentSplitter() = default;

KLXMLGenericElement* KLXMLContentSplitter::splitContent(KLDTDElementReader& reader, const std::string& dtdName)
{
    // Raised only when current_ is null, which a close of the root or a parentless element would
    // cause.
    if (current_ == nullptr)
        throw KLException("missing topelement", 959, "src");
    dtdName_ = dtdName;
    // The root stores the outer DTD name; by the base rule an empty name is not stored.
    root_->contentDtd(dtdName);
    if (dtdName.empty())
        throw KLException("DTD can't be empty", 970, "src");
    // A KLException reaches the caller with the line added, and any other exception becomes a
    // generic message, so callers only have to catch KLException.
    try {
        readTokens(reader);
    } catch (const KLException& e) {
        throw KLException(withLine(e.what(), reader), 1109, "src");
    } catch (...) {
        throw KLException("catched an error while processing input", 1113, "src");
    }
    return root_.get();
}

void KLXMLContentSplitter::readTokens(KLDTDElementReader& reader)
{
    // Fails at once when the look-ahead is used up and the stream is not good.
    if (reader.lookAheadUsedUp() && !reader.isGood())
        throw KLException("error in stream", 978, "src");
    std::map<std::string, KLDTD>& dtds = reader.dtds();
    // The DTD in use and its tokens, looked up again only when its name changes.
    KLDTD* inUse = nullptr;
    std::string inUseName;
    std::vector<TokenKind> kinds;
    while (!reader.lookAheadUsedUp() || !reader.isEof()) {
        // dtdName_ changes when an element opens or closes with a DTD of its own; only then is the
        // DTD looked up and its token list built again.
        if (inUse == nullptr || inUseName != dtdName_) {
            // find, not operator[]: an unknown name must not make an empty DTD.
            const auto found = dtds.find(dtdName_);
            if (found == dtds.end())
                throw KLException("DTD '" + dtdName_ + "' not defined", 986, "src");
            inUse = &found->second;
            inUseName = dtdName_;
            kinds = tokenKindsOf(*inUse);
        }
        KLDTD& dtd = *inUse;

        const std::set<std::string>* excluded = nullptr;
        // The token names listed for the current element's name are not tried inside it.
        const auto exclusion = dtd.exclusions.find(current_->name());
        if (exclusion != dtd.exclusions.end())
            excluded = &exclusion->second;

        const TokenKind* read = nullptr;
        // The first reader whose tryRead gives a result wins, so the order of kinds decides
        // between tokens that match the same text.
        for (const TokenKind& kind : kinds) {
            if (excluded != nullptr && excluded->count(*kind.name) != 0)
                continue;
            if (kind.reader->tryRead(reader) != nullptr) {
                read = &kind;
                break;
            }
        }
        if (read == nullptr) {
            // With the input fully used, continue goes back to the loop test, which is then false
            // and ends the loop.
            if (reader.lookAheadUsedUp() && reader.isEof())
                continue;
            throw KLException("reading error ", 1095, "src");
        }

        // Every attempt starts from an empty token, so the reader that read
        // this one reads the next one too (no fresh copy is needed).
        const KLDTDElementRead& token = *read->reader;
        try {
            handleToken(reader, dtd, *read);
        } catch (const KLException& e) {
            throw KLException(withLine(e.what(), reader), 1079, "src");
        } catch (...) {
            throw KLException("element type '" + token.tokenName + "' not defined in DTD around line " +
                                  std::to_string(reader.line()),
                              1083, "src");
        }
    }
}

// The entries point into the DTD's maps, so they stay valid only while that DTD's maps are
// unchanged.
std::vector<KLXMLContentSplitter::TokenKind> KLXMLContentSplitter::tokenKindsOf(KLDTD& dtd)
{
    std::vector<TokenKind> kinds;
    for (auto& [tokenName, tokenReader] : dtd.tokenReaders) {
        const auto factory = dtd.elementFactories.find(tokenName);
        kinds.push_back({&tokenName, tokenReader.get(),
                         factory != dtd.elementFactories.end() ? &factory->second : nullptr,
                         dtd.containerTokens.count(tokenName) != 0});
    }
    return kinds;
}

void KLXMLContentSplitter::handleToken(KLDTDElementReader& reader, KLDTD& dtd, const TokenKind& kind)
{
    KLDTDElementRead& token = *kind.reader;
    // A void element that was not written self-closed is current until the
    // next token: its own end tag closes it; any other token closes it
    // implicitly and is then handled against the parent.
    while (current_ != root_.get() && dtd.voidElementNames.count(current_->name()) != 0) {
        if (token.isCloser() && token.closes(current_->name())) {
            closeCurrent(reader, token);
            return;
        }
        current_->elementClosed();
        leaveCurrent();
    }
    if (token.isCloser())
        closeCurrent(reader, token);
    else
        makeNode(reader, dtd, kind);
}

void KLXMLContentSplitter::makeNode(KLDTDElementReader& reader, KLDTD& dtd, const TokenKind& kind)
{
    KLDTDElementRead& token = *kind.reader;
    std::unique_ptr<KLXMLComplexElement> node;
    if (kind.factory != nullptr)
        node.reset((*kind.factory)(token.text, dtd));
    // A token without a factory, or a factory that gives null, is refused in the same way.
    if (!node || current_ == nullptr)
        throw KLException("problem in DTD with '" + token.tokenName + "'", 1041, "src");

    // Attributes can only be stored on a generic element; a valueless attribute gets the text
    // "true".
    if (token.hasAttributes() && !reader.attributes.empty()) {
        auto* element = dynamic_cast<KLXMLGenericElement*>(node.get());
        if (element == nullptr)
            throw KLException("problem in DTD with '" + token.tokenName + "'", 1041, "src");
        for (const KLDTDElementReader::Attribute& attribute : reader.attributes)
            element->setAttribute(attribute.name, attribute.valueless ? std::string("true") : attribute.value);
    }

    KLXMLComplexElement* child = node.get();
    try {
        current_->appendChild(child);
    } catch (...) {
        // A child refused after linking belongs to the tree now.
        if (child->parent() != nullptr)
            node.release();
        throw;
    }
    node.release();

    // A self-closed tag or a non-container token is closed at once, and current_ stays where it
    // is.
    const bool opens = !token.selfClosed && kind.container;
    if (!opens) {
        child->elementClosed();
        return;
    }
    // The child is already linked when this is raised, and it stays in the tree.
    if (depth_ >= maxDepth)
        throw KLException("elements nested too deeply", 1090, "src");
    // The child stores the outer DTD and answers the DTD for its own content, which becomes the
    // DTD in use until it closes.
    std::string contentDtd = child->contentDtd(dtdName_);
    current_ = child;
    ++depth_;
    dtdName_ = std::move(contentDtd);
}

void KLXMLContentSplitter::closeCurrent(KLDTDElementReader& reader, KLDTDElementRead& token)
{
    // elementClosed runs before the tag is checked, so a wrong closing tag still closes the
    // element's content.
    current_->elementClosed();
    if (current_->parent() == nullptr || !token.closes(current_->name()))
        throw KLException("wrong closing tag '" + token.text + "' instead '/" + current_->name() + "' around line " +
                              std::to_string(reader.line()),
                          1022, "src");
    leaveCurrent();
}

void KLXMLContentSplitter::leaveCurrent()
{
    // An empty name reads back the outer DTD stored when the element opened, which puts the
    // parent's DTD back in use.
    dtdName_ = current_->contentDtd(std::string());
    current_ = current_->parent();
    --depth_;
}
