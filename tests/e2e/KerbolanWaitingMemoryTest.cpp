// What a kept-alive connection that waits for its next request costs the
// console program: 2,000 peers each have one request answered and then stay
// silent, and the program's resident memory grows by less than the target
// per waiting connection.
#include "support/KLE2EProcess.h"
#include "support/KLE2ESockets.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <memory>
#include <vector>

using namespace kle2e;

namespace {

constexpr int waiting = 2000;
// The target is 2 kB per waiting connection, held with no allowance: a
// waiting connection costs well below it, and repeated runs of 2,000 and
// 4,000 waiting connections read within 0.06 kB of each other.
constexpr double targetKiB = 2.0;

// Raises this process's descriptor limit (which the program inherits) so
// that both ends of every connection fit; false when the hard limit is too
// low.
bool roomForDescriptors(rlim_t wanted)
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur >= wanted)
        return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        return false;
    limit.rlim_cur = wanted;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// Asks for the file once on a new connection and reads the whole answer;
// the connection stays open. -1 when either failed.
int answeredOnce(int port)
{
    const int fd = rawConnect(port);
    if (fd < 0)
        return -1;
    if (!rawSend(fd, "GET /1k.bin HTTP/1.1\r\nHost: a\r\n\r\n") ||
        rawReceiveAnswer(fd, 30s).find("HTTP/1.1 200 OK") != 0) {
        rawClose(fd);
        return -1;
    }
    return fd;
}

TEST(KerbolanWaitingMemoryTest, AWaitingKeptAliveConnectionHoldsLessThanTheTarget)
{
    if (!residentMemoryTells)
        GTEST_SKIP() << "resident memory is the sanitizer's under a sanitizer";
    if (!std::filesystem::exists(program("kerbolan_ssl")))
        GTEST_SKIP() << "kerbolan_ssl is not built";
    if (!roomForDescriptors(3 * waiting))
        GTEST_SKIP() << "the descriptor limit cannot be raised to " << 3 * waiting;

    Site site("waiting");
    site.write("1k.bin", std::string(1024, 'x'));
    site.makeCertificates();
    site.writeConfig();
    Server server(program("kerbolan_ssl"), site.dir());
    const int port = server.port("http");
    ASSERT_TRUE(Server::waitForPort(port)) << server.output() << server.errors();

    // What the first connections make once (the file's cache entry, the
    // media types, each loop's first structures) is not counted.
    for (int i = 0; i < 50; ++i) {
        const int fd = answeredOnce(port);
        ASSERT_GE(fd, 0) << "warm-up connection " << i;
        rawClose(fd);
    }
    const long before = server.residentKiB();
    std::vector<int> peers;
    peers.reserve(waiting);
    for (int i = 0; i < waiting; ++i) {
        const int fd = answeredOnce(port);
        if (fd < 0)
            break;
        peers.push_back(fd);
    }
    const long after = server.residentKiB();
    for (int fd : peers)
        rawClose(fd);
    ASSERT_EQ(static_cast<std::size_t>(waiting), peers.size()) << server.errors();
    ASSERT_GT(before, 0);

    const double perConnection = static_cast<double>(after - before) / waiting;
    RecordProperty("KiBPerWaitingConnection", std::to_string(perConnection));
    EXPECT_LT(perConnection, targetKiB) << "resident memory " << before << " KiB before, " << after << " KiB with "
                                        << waiting << " waiting connections";
}

} // namespace
