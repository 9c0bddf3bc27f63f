// The description of a server to start: its protocol and options.
#include "network/http/KLXServerHeader.h"

#include <gtest/gtest.h>

TEST(KLXServerHeader, OptionsFallBackToTheDefaultUntilSet)
{
    KLXServerHeader header(1, KLProtocolHTTPS);
    EXPECT_EQ(header.kind(), KLMessageKindPost);
    EXPECT_EQ(header.protocolCode(), KLProtocolHTTPS);
    EXPECT_EQ(header.option("tcp_port", "2098"), "2098");
    header.setOption("tcp_port", "0");
    EXPECT_EQ(header.option("tcp_port", "2098"), "0");
    EXPECT_EQ(header.server(), nullptr);
}
