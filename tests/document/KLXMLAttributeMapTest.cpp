// Tests of the attribute map: it behaves like an ordered map by byte order of
// the names, checked against std::map over a random run of operations.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document/KLXMLAttributeMap.h"
#include "document/KLXMLGenericAttribute.h"

namespace {

std::string valueOf(const std::unique_ptr<KLXMLComplexAttribute2>& object)
{
    if (!object)
        return "(empty)";
    std::ostringstream out;
    object->write(out);
    return out.str();
}

} // namespace

TEST(KLXMLAttributeMap, BehavesLikeAnOrderedMapByByteOrderOfNames)
{
    // Upper and lower case, digits, a byte above 0x7F and prefixes of each other.
    const std::vector<std::string> names = {"a", "aa", "B", "b", "_x", "z9", "\xc3\xa9t\xc3\xa9", "id", "i", ""};
    std::mt19937 random(7);
    KLXMLAttributeMap attributes;
    std::map<std::string, std::string> model;
    for (int step = 0; step < 2000; ++step) {
        const std::string& name = names[random() % names.size()];
        const std::string value = std::to_string(step);
        switch (random() % 4) {
        case 0: {
            const bool entered = attributes.emplace(name, std::make_unique<KLXMLGenericAttribute>(value)).second;
            EXPECT_EQ(entered, model.emplace(name, value).second);
            break;
        }
        case 1: {
            auto& slot = attributes[name];
            if (!slot)
                slot = std::make_unique<KLXMLGenericAttribute>(value);
            model.emplace(name, value);
            break;
        }
        case 2:
            EXPECT_EQ(attributes.erase(name), model.erase(name));
            break;
        default:
            EXPECT_EQ(attributes.count(name), model.count(name));
            EXPECT_EQ(attributes.find(name) != attributes.end(), model.find(name) != model.end());
        }
        ASSERT_EQ(attributes.size(), model.size());
        auto expected = model.begin();
        for (const auto& [entryName, object] : attributes) {
            ASSERT_EQ(entryName, expected->first) << "step " << step;
            ASSERT_EQ(valueOf(object), expected->second) << "step " << step;
            ++expected;
        }
    }
}
