// Short connections one after another, two at a time, as a benchmark without
// keep-alive makes them, against a server on one processor: every one is
// answered, and once the last answer is out the server goes idle instead of
// working on through what the ended connections left behind.
#include "support/KLE2EProcess.h"
#include "support/KLE2ESockets.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace kle2e;

namespace {

// Keeps the calling thread, and so a program it starts meanwhile, on the
// first processor it may use; the thread gets its old set back at the end.
class OnOneProcessor {
public:
    OnOneProcessor()
    {
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0)
            return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &saved_)) {
                cpu_set_t one;
                CPU_ZERO(&one);
                CPU_SET(cpu, &one);
                pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
                return;
            }
        }
    }
    ~OnOneProcessor()
    {
        if (pinned_)
            ::sched_setaffinity(0, sizeof saved_, &saved_);
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

// One HTTP/1.0 request without keep-alive on a new connection; whether the
// whole page came back and the server closed the connection.
bool answeredOnce(int port)
{
    const int fd = rawConnect(port);
    if (fd < 0)
        return false;
    const bool sent = rawSend(fd, "GET /page.html HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    const std::string answer = sent ? rawReadAll(fd, 10s) : std::string();
    rawClose(fd);
    return answer.starts_with("HTTP/1.1 200 OK\r\n") && answer.ends_with("\r\n\r\nchurn\n");
}

TEST(KerbolanChurnTest, ServerIsIdleOnceTheLastShortConnectionIsAnswered)
{
    if (!std::filesystem::exists(program("kerbolan")))
        GTEST_SKIP() << "kerbolan is not built";
    Site site("churn");
    site.write("page.html", "churn\n");
    site.writeConfig();
    std::unique_ptr<Server> server;
    {
        OnOneProcessor pinned;
        server = std::make_unique<Server>(program("kerbolan"), site.dir());
    }
    const int port = server->port("http");
    ASSERT_TRUE(Server::waitForPort(port)) << server->output() << server->errors();

    constexpr int perClient = 3000;
    const long startTicks = server->cpuTicks();
    std::atomic<int> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 2; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < perClient && answeredOnce(port); ++i)
                ++answered;
        });
    }
    for (std::thread& client : clients)
        client.join();
    ASSERT_EQ(answered.load(), 2 * perClient) << server->errors();
    const long lastAnswerTicks = server->cpuTicks();

    // Idle means two readings of its processor time a second apart that
    // differ by at most one clock tick. What it uses from the last answer
    // until then is measured against what the whole churn took, not against
    // the clock, so a loaded machine that runs it slower changes neither.
    // What the last connections leave (their removal, the last log lines)
    // may run after the last answer when every core is busy: a fifth of the
    // churn allows for that, where a delivery loop that spins after churn
    // used more than the churn itself.
    long previous = lastAnswerTicks;
    long idleTicks = -1;
    for (int reading = 0; reading < 60 && idleTicks < 0; ++reading) {
        std::this_thread::sleep_for(1s);
        const long now = server->cpuTicks();
        if (now - previous <= 1)
            idleTicks = previous;
        previous = now;
    }
    ASSERT_GE(idleTicks, 0) << "the server never went idle";
    const long churnTicks = lastAnswerTicks - startTicks;
    const long afterTicks = idleTicks - lastAnswerTicks;
    EXPECT_LE(afterTicks, 2 + churnTicks / 5)
        << "the churn took " << churnTicks << " ticks, the time after it " << afterTicks;

    server->send("quit\n");
    EXPECT_EQ(server->waitExit(), std::optional<int>(0)) << server->errors();
}

} // namespace
