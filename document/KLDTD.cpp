// KLDTD: see the header. Used by the thread of the reader that owns it.
#include "document/KLDTD.h"

#include "core/KLException.h"
#include "document/KLDTDElementRead.h"

KLDTD::KLDTD() = default;
KLDTD::~KLDTD() = default;

std::string KLDTD::addTokenReader(std::unique_ptr<KLDTDElementRead> reader)
{
    // A null reader leaves the DTD unchanged.
    if (!reader)
        return std::string();
    // The name is copied out first because the reader is moved into the map below.
    std::string tokenName = reader->tokenName;
    // On this throw the refused reader is freed as its unique_ptr goes out of scope.
    if (tokenReaders.find(tokenName) != tokenReaders.end())
        throw KLException("name can't be twice", 1122, "src");
    tokenReaders.emplace(tokenName, std::move(reader));
    return tokenName;
}

std::string KLDTD::addFactory(const std::string& tokenName, KLElementFactory_t factory)
{
    // operator[] replaces a factory already stored under the name.
    elementFactories[tokenName] = std::move(factory);
    return tokenName;
}

std::string KLDTD::addContainer(const std::string& tokenName)
{
    // Adding a token that is already present changes nothing, as the set holds each name once.
    containerTokens.insert(tokenName);
    return tokenName;
}

std::string KLDTD::setExclusions(const std::string& elementName, std::set<std::string> tokenNames)
{
    // The new set replaces the earlier one; the two are not merged.
    exclusions[elementName] = std::move(tokenNames);
    return elementName;
}
