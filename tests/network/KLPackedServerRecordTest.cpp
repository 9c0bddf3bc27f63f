// A packed server record gives back the record it was made from, and its
// values one by one, whatever the texts hold.
#include "network/KLPackedServerRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The accepted record is realistic. The odd one has an unlisted kind, an empty key, an empty
// value, NULs inside a key and a value, and a value longer than 65535 bytes. The third record is
// empty. Each must unpack equal, and look up every key and give "" for an absent one.
TEST(KLPackedServerRecord, GivesBackTheRecordItWasMadeFromAndEachOfItsValues)
{
    KLServerCallback_t accepted;
    accepted.kind = KLServerEventAccepted;
    accepted.values = {
        {"remoteaddress", "::ffff:127.0.0.1"}, {"remoteport", "51234"}, {"ID", "_job*012345600001765800000"},
        {"localaddress", "127.0.0.1"},         {"localport", "8080"},   {"localprotocolstring", "http"}};
    KLServerCallback_t odd;
    odd.kind = static_cast<KLServerEventKind>(9);
    odd.values = {{"", "a value under an empty key"},
                  {"empty", ""},
                  {std::string("nul\0inside", 10), std::string("\0\0x\0", 4)},
                  {"long", std::string(70000, 'x')}};
    KLServerCallback_t none;

    for (const KLServerCallback_t* record : {&accepted, &odd, &none}) {
        const KLPackedServerRecord packed(*record);
        EXPECT_EQ(record->kind, packed.kind());
        const KLServerCallback_t back = packed.unpack();
        EXPECT_EQ(record->kind, back.kind);
        EXPECT_EQ(record->values, back.values);
        for (const auto& [key, value] : record->values)
            EXPECT_EQ(value, packed.value(key)) << key;
        EXPECT_EQ("", packed.value("missing"));
    }
    // An empty record takes no storage, and a default-constructed packed record answers "" for any
    // key.
    EXPECT_EQ(0u, KLPackedServerRecord(none).storage());
    EXPECT_EQ("", KLPackedServerRecord().value("remoteaddress"));
}

} // namespace
