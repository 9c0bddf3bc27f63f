// Tests of the texts elements keep: constants are referred to, copies are
// shared by handles and freed by the last one, on any thread.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "document/KLElementText.h"

TEST(KLElementText, ConstantsAreReferredToAndCopiesOutliveTheirSource)
{
    static const std::string constant = "fixed";
    KLElementText fixed = KLElementText::constant(constant);
    EXPECT_EQ(&fixed.text(), &constant);
    EXPECT_EQ(&fixed.share().text(), &constant);

    auto source = std::make_unique<std::string>("a name longer than any short string buffer");
    KLElementText copy(*source);
    source.reset();
    EXPECT_EQ(copy.text(), "a name longer than any short string buffer");
    EXPECT_EQ(KLElementText().text(), "");
    EXPECT_EQ(KLElementText(std::string()).text(), "");
}

TEST(KLElementText, SharedCopiesLiveUntilTheLastHandleOnAnyThreadGoes)
{
    std::vector<KLElementText> handles;
    {
        KLElementText first(std::string("shared by many"));
        for (int i = 0; i < 400; ++i)
            handles.push_back(first.share());
        EXPECT_EQ(&handles.front().text(), &first.text());
    }
    // Four threads drop their handles at once while this one reads its own.
    KLElementText kept = handles.back().share();
    std::vector<std::thread> droppers;
    for (int part = 0; part < 4; ++part) {
        droppers.emplace_back([&handles, part] {
            for (std::size_t i = static_cast<std::size_t>(part); i < handles.size(); i += 4)
                handles[i] = KLElementText();
        });
    }
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(kept.text(), "shared by many");
    for (std::thread& dropper : droppers)
        dropper.join();
    EXPECT_EQ(kept.text(), "shared by many");

    KLElementText moved = std::move(kept);
    EXPECT_EQ(moved.text(), "shared by many");
    EXPECT_EQ(kept.text(), "");
}
