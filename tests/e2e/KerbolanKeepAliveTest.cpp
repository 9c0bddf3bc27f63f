// HTTP/1.0 clients that keep their connection alive (as "ab -k" does): each
// answer must say that the connection stays open, and the next request on it
// must be answered, for files, scripts and the not-found page alike. A client
// that asks nothing is told that the connection closes, and it does.
#include "support/KLE2EProcess.h"
#include "support/KLE2ESockets.h"

#include <gtest/gtest.h>

using namespace kle2e;

namespace {

TEST(KerbolanKeepAliveTest, Http10KeepAliveRequestsAllCompleteOnOneConnection)
{
    if (!std::filesystem::exists(program("kerbolan")))
        GTEST_SKIP() << "kerbolan is not built";
    Site site("keepalive");
    site.write("index.html", "home\n");
    site.write("hello.php", "<?php echo 'hello from php';");
    site.writeConfig();
    Server server(program("kerbolan"), site.dir());
    const int httpPort = server.port("http");
    ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();

    const int fd = rawConnect(httpPort);
    ASSERT_GE(fd, 0);
    const char* paths[] = {"/index.html", "/hello.php", "/missing.html"};
    const char* bodies[] = {"home\n", "hello from php", "Error 404 - not found"};
    for (int round = 0; round < 10; ++round) {
        for (std::size_t i = 0; i < std::size(paths); ++i) {
            SCOPED_TRACE(std::string(paths[i]) + " round " + std::to_string(round));
            ASSERT_TRUE(rawSend(fd, std::string("GET ") + paths[i] +
                                        " HTTP/1.0\r\nConnection: Keep-Alive\r\nHost: 127.0.0.1\r\n\r\n"));
            const std::string answer = rawReceiveAnswer(fd, 10s);
            ASSERT_FALSE(answer.empty()) << "no whole answer on the kept connection" << server.errors();
            EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << answer;
            EXPECT_NE(answer.find(bodies[i]), std::string::npos) << answer;
        }
    }
    // Without the wish the answer says that the connection ends, and it does.
    ASSERT_TRUE(rawSend(fd, "GET /index.html HTTP/1.0\r\n\r\n"));
    const std::string last = rawReceiveAnswer(fd, 10s);
    EXPECT_NE(last.find("\r\nConnection: close\r\n"), std::string::npos) << last;
    EXPECT_TRUE(rawClosedWithin(fd, 10s));
    rawClose(fd);
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

} // namespace
