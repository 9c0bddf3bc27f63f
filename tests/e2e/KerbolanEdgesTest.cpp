// The console programs at their edges, as a hostile or broken peer meets
// them: half a TLS record, slow and idle connections past the connection cap
// and the descriptor limit.
#include "support/KLE2EProcess.h"
#include "support/KLE2ESockets.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace kle2e;

namespace {

std::string statusOf(const std::string& url, const std::string& options = "")
{
    return run("curl -s -o /dev/null --max-time 10 -w '%{http_code}' " + options + " '" + url + "'").output;
}

class KerbolanEdgesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(program("kerbolan")) || !std::filesystem::exists(program("kerbolan_ssl")))
            GTEST_SKIP() << "the console programs are not built";
    }
};

TEST_F(KerbolanEdgesTest, HalfATlsRecordCostsNoProcessorTime)
{
    Site site("halfrecord");
    site.write("index.html", "home\n");
    site.makeCertificates();
    site.writeConfig();
    Server server(program("kerbolan_ssl"), site.dir());
    const int httpsPort = server.port("https");
    ASSERT_TRUE(Server::waitForPort(httpsPort)) << server.output() << server.errors();

    // Three bytes of a record header, and nothing more: the server must wait
    // for the rest in its poll, not read again and again.
    const int fd = rawConnect(httpsPort);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawSend(fd, std::string("\x16\x03\x01", 3)));
    std::this_thread::sleep_for(200ms);
    const long before = server.cpuTicks();
    std::this_thread::sleep_for(2s);
    const long used = server.cpuTicks() - before;
    EXPECT_LT(used, 50) << "clock ticks used in two seconds with half a record held (a busy core uses 200)";
    EXPECT_EQ(statusOf("https://127.0.0.1:" + std::to_string(httpsPort) + "/", "-k"), "200");
    rawClose(fd);
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

} // namespace
