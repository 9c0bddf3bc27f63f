// Tests of the DTD record: adding token readers and factories.
#include <gtest/gtest.h>

#include <map>

#include "core/KLException.h"
#include "document/KLDTD.h"
#include "document/KLDTDElementRead_Comment.h"
#include "document/KLDTDElementRead_Text.h"
#include "document/KLXMLGenericText.h"

TEST(KLDTD, SecondReaderOfATokenNameIsRefusedAndTheFirstStays)
{
    KLDTD dtd;
    auto first = std::make_unique<KLDTDElementRead_Text>();
    KLDTDElementRead* kept = first.get();
    // addTokenReader answers with the reader's token name.
    EXPECT_EQ(dtd.addTokenReader(std::move(first)), "xmltext");
    try {
        // A second reader under the same name throws, and the first one stays registered.
        dtd.addTokenReader(std::make_unique<KLDTDElementRead_Text>());
        ADD_FAILURE() << "no exception";
    } catch (const KLException& e) {
        EXPECT_STREQ(e.what(), "name can't be twice");
    }
    ASSERT_EQ(dtd.tokenReaders.size(), 1u);
    EXPECT_EQ(dtd.tokenReaders.at("xmltext").get(), kept);

    // A null reader adds nothing and gives an empty name.
    EXPECT_EQ(dtd.addTokenReader(nullptr), "");
    EXPECT_EQ(dtd.tokenReaders.size(), 1u);
}

TEST(KLDTD, AddsChainOnTheTokenNameAndALaterFactoryReplaces)
{
    KLDTD dtd;
    // addTokenReader, addFactory and addContainer each return the name they work on, so they can
    // be chained; this first factory returns null and is replaced below.
    const std::string name =
        dtd.addContainer(dtd.addFactory(dtd.addTokenReader(std::make_unique<KLDTDElementRead_Comment>()),
                                        [](const std::string&, KLDTD&) -> KLXMLComplexElement* { return nullptr; }));
    EXPECT_EQ(name, "xmlcomment");
    dtd.addFactory(name,
                   [](const std::string& text, KLDTD&) -> KLXMLComplexElement* { return new KLXMLGenericText(text); });
    // The replacement builds a text node, so the node is named "xmltext" even though it is stored
    // under "xmlcomment".
    std::unique_ptr<KLXMLComplexElement> node(dtd.elementFactories.at(name)("x", dtd));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->name(), "xmltext");
    EXPECT_EQ(dtd.containerTokens.count("xmlcomment"), 1u);

    // setExclusions returns the name, and a second call replaces the set rather than adding to it.
    EXPECT_EQ(dtd.setExclusions("rule", {"a"}), "rule");
    dtd.setExclusions("rule", {"b"});
    EXPECT_EQ(dtd.exclusions.at("rule"), std::set<std::string>{"b"});
}

TEST(KLDTD, EntryMadeByLookupIsNamedNotSet)
{
    std::map<std::string, KLDTD> table;
    // An entry created by operator[] is default-constructed, and its name reads "not set".
    EXPECT_EQ(table["fresh"].name, "not set");
}
