// What a peer can make the console programs keep: whatever one peer, or a
// few, do (pipeline without end while reading the answers, never read a
// queued answer, ask for a long script answer and never read it), the
// program's resident memory and open descriptors stay within the bounds of
// its connections, read from /proc while the peers misbehave, and a newcomer
// is served meanwhile.
#include "support/KLE2EProcess.h"
#include "support/KLE2ESockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace kle2e;

namespace {

constexpr long mebibyte = 1024;

std::string statusOf(const std::string& url, const std::string& options = "")
{
    return run("curl -s -o /dev/null --max-time 10 -w '%{http_code}' " + options + " '" + url + "'").output;
}

// Occurrences of text in a stream read in pieces (a match may span two).
class Counter {
public:
    explicit Counter(std::string text) : text_(std::move(text)) {}
    void add(const char* bytes, std::size_t length)
    {
        tail_.append(bytes, length);
        for (std::size_t at = tail_.find(text_); at != std::string::npos; at = tail_.find(text_, at + 1))
            ++count_;
        tail_.erase(0, tail_.size() - std::min(tail_.size(), text_.size() - 1));
    }
    std::size_t count() const { return count_; }

private:
    std::string text_;
    std::string tail_;
    std::size_t count_ = 0;
};

// The peer of a pipelining test runs on its own thread; the test samples the
// program's memory until it is done.
struct Peak {
    long before = 0;
    long highest = 0;
};

template <typename Body>
Peak sampleWhile(const Server& server, Body body)
{
    Peak peak;
    peak.before = server.residentKiB();
    peak.highest = peak.before;
    std::atomic<bool> done{false};
    std::thread peer([&] {
        body();
        done = true;
    });
    for (int i = 0; i < 6000 && !done; ++i) {
        peak.highest = std::max(peak.highest, server.residentKiB());
        std::this_thread::sleep_for(10ms);
    }
    peer.join();
    peak.highest = std::max(peak.highest, server.residentKiB());
    return peak;
}

// count requests of 64 bytes for a small file, the last of which closes the
// connection.
std::string pipelinedRequests(std::size_t count)
{
    const std::string one = "GET /a.txt HTTP/1.1\r\nHost: a\r\nX-Pad: 01234567890123456789012\r\n\r\n";
    std::string requests;
    requests.reserve(one.size() * count + 64);
    for (std::size_t i = 1; i < count; ++i)
        requests += one;
    requests += "GET /a.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    return requests;
}

// Peers with a small receive window that each ask for the path once and
// read only their answer's head, announced with its whole length: once a
// peer has it, the whole answer is queued.
std::vector<int> peersHoldingAnswers(int port, const std::string& path, std::size_t length, int count)
{
    std::vector<int> peers;
    for (int i = 0; i < count; ++i) {
        const int fd = rawConnect(port, 4096);
        EXPECT_GE(fd, 0);
        if (fd < 0 || !rawSend(fd, "GET " + path + " HTTP/1.1\r\nHost: a\r\n\r\n")) {
            ADD_FAILURE() << "peer " << i << " could not ask";
            break;
        }
        peers.push_back(fd);
    }
    for (int fd : peers) {
        const std::string head = rawReadUntil(fd, "\r\n\r\n", 30s);
        EXPECT_NE(head.find("Content-Length: " + std::to_string(length) + "\r\n"), std::string::npos) << head;
    }
    return peers;
}

class KerbolanPeerBoundsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(program("kerbolan_ssl")))
            GTEST_SKIP() << "kerbolan_ssl is not built";
    }
    // kerbolan_ssl serving the site on both servers, once they listen.
    std::unique_ptr<Server> start(const Site& site)
    {
        site.makeCertificates();
        site.writeConfig();
        auto server = std::make_unique<Server>(program("kerbolan_ssl"), site.dir());
        httpPort = server->port("http");
        httpsPort = server->port("https");
        EXPECT_TRUE(Server::waitForPort(httpPort)) << server->output() << server->errors();
        EXPECT_TRUE(Server::waitForPort(httpsPort)) << server->output() << server->errors();
        return server;
    }
    // kerbolan_ssl with 256 descriptors serving a file long enough to be
    // sent from its descriptor (17 KiB) and a home page, once it listens.
    std::unique_ptr<Server> startWithFewDescriptors(const Site& site)
    {
        site.write("f17k.bin", std::string(17 * 1024, 'x'));
        site.write("index.html", "home\n");
        site.makeCertificates();
        site.writeConfig();
        auto server = std::make_unique<Server>(
            "/bin/sh", site.dir(),
            std::vector<std::string>{"-c", "ulimit -n 256 && exec '" + program("kerbolan_ssl") + "'"});
        httpPort = server->port("http");
        EXPECT_TRUE(Server::waitForPort(httpPort)) << server->output() << server->errors();
        return server;
    }
    // Peers that each pipeline 200 requests for that file with a small
    // receive window, and never read.
    std::vector<int> unreadFilePeers(std::size_t count) const
    {
        std::string requests;
        for (int i = 0; i < 200; ++i)
            requests += "GET /f17k.bin HTTP/1.1\r\nHost: a\r\n\r\n";
        std::vector<int> peers;
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = rawConnect(httpPort, 4096);
            EXPECT_GE(fd, 0);
            EXPECT_TRUE(rawSend(fd, requests));
            peers.push_back(fd);
        }
        return peers;
    }
    int httpPort = 0;
    int httpsPort = 0;
};

// 16 MiB of pipelined requests, sent as fast as the peer can while it reads
// every answer: the connection reads no further ahead than its input bound
// (1 MiB), whatever it has already taken into the request being read, so
// the program grows by far less than it was sent, over HTTP and HTTPS alike.
TEST_F(KerbolanPeerBoundsTest, PipelinedInputIsHeldOnlyUpToTheInputBound)
{
    Site site("pipeline");
    site.write("a.txt", "a\n");
    site.write("index.html", "home\n");
    const std::unique_ptr<Server> running = start(site);
    Server& server = *running;

    // One peer pipelines the requests over the scheme and counts the answers
    // as they come; a newcomer asks for a page halfway (plain HTTP).
    const auto pipeline = [&](const std::string& scheme, const std::string& requests, std::string& newcomer) {
        if (scheme == "https") {
            const std::string file = (site.dir() / "requests.txt").string();
            std::ofstream(file, std::ios::binary | std::ios::trunc) << requests;
            return std::stoul(run("openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(httpsPort) + " < '" +
                                  file + "' 2>/dev/null | grep -c '^HTTP/1.1 200 OK'")
                                  .output);
        }
        const int fd = rawConnect(httpPort);
        if (fd < 0)
            return 0ul;
        std::size_t answers = 0;
        std::thread reader([&] {
            Counter counter("HTTP/1.1 200 OK");
            char buffer[65536];
            for (;;) {
                pollfd entry{fd, POLLIN, 0};
                if (::poll(&entry, 1, 30000) <= 0)
                    break;
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                counter.add(buffer, static_cast<std::size_t>(n));
            }
            answers = counter.count();
        });
        rawSend(fd, requests.substr(0, requests.size() / 2));
        newcomer = statusOf("http://127.0.0.1:" + std::to_string(httpPort) + "/index.html");
        rawSend(fd, requests.substr(requests.size() / 2));
        reader.join();
        rawClose(fd);
        return answers;
    };

    // Under a sanitizer the memory is not measured, so a few times the input
    // bound is enough to show every request is answered; the long run
    // measures what the server keeps.
    constexpr std::size_t count = (residentMemoryTells ? 16 : 4) * 1024 * 1024 / 64;
    const std::string requests = pipelinedRequests(count);
    for (const std::string scheme : {"http", "https"}) {
        SCOPED_TRACE(scheme);
        // A first, short run lets every thread of the program make its
        // allocations; what the long one adds is what it keeps.
        std::string newcomer;
        ASSERT_EQ(pipeline(scheme, pipelinedRequests(count / 8), newcomer), count / 8);
        std::size_t answers = 0;
        const Peak peak = sampleWhile(server, [&] { answers = pipeline(scheme, requests, newcomer); });
        EXPECT_EQ(answers, count) << "every pipelined request is answered";
        if (scheme == "http") {
            EXPECT_EQ(newcomer, "200");
        }
        // The bound itself is 1 MiB in and 1 MiB out; the rest is what the
        // allocator keeps of the buffers the threads used.
        if (residentMemoryTells) {
            EXPECT_LT(peak.highest - peak.before, 14 * mebibyte)
                << "KiB of resident memory gained while 16 MiB were pipelined (from " << peak.before << ")";
        }
    }
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

// Peers that pipeline 200 requests for a file long enough to be sent from its
// descriptor (17 KiB), with a small receive window, and never read: each
// connection takes requests only while its queued answers hold fewer than a
// few descriptors, so 20 such peers hold a small part of a table of 256, and
// a newcomer is served meanwhile.
TEST_F(KerbolanPeerBoundsTest, QueuedFileAnswersOfPeersThatDoNotReadHoldFewDescriptors)
{
    Site site("queuedfiles");
    const std::unique_ptr<Server> running = startWithFewDescriptors(site);
    Server& server = *running;
    // Once one connection has been served, every thread of the socket jobs
    // holds what it keeps.
    ASSERT_EQ(statusOf("http://127.0.0.1:" + std::to_string(httpPort) + "/index.html"), "200");
    const std::size_t before = server.openDescriptors();

    constexpr std::size_t peerCount = 20;
    constexpr std::size_t filesPerConnection = 4;
    const std::vector<int> peers = unreadFilePeers(peerCount);
    // Every connection fills its queue up to its bound (a socket and the
    // files of its queued answers). A few more are the server's own: the
    // file's checked descriptor kept for the next request of its path, and
    // what its threads open as the load starts (each receive loop the peers
    // wake for the first time: its poller and its wake, one loop per
    // processor at most), and the newcomer's socket, which stays open until
    // the server has read its end. Without the bound the peers would fill
    // the table.
    const std::size_t own = 5 + 2 * std::max(1u, std::thread::hardware_concurrency());
    const std::size_t full = before + own + peerCount * (1 + filesPerConnection);
    for (int i = 0; i < 1000 && server.openDescriptors() < full; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(statusOf("http://127.0.0.1:" + std::to_string(httpPort) + "/index.html"), "200");
    EXPECT_LE(server.openDescriptors(), full) << "descriptors held (" << before << " before the peers came)";

    for (int fd : peers)
        rawClose(fd);
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
    EXPECT_EQ(server.errors().find("Too many open files"), std::string::npos) << server.errors();
}

// More such peers than the table holds with their files (60 peers, each a
// socket and up to 4 files, against 256 descriptors): the files count in the
// process's one descriptor account with the sockets, scripts and kept files,
// so the table never fills, and when a newcomer finds the account short the
// peers that have gone longest without reading give their files back first.
// The newcomer's own file answer holds a descriptor too.
TEST_F(KerbolanPeerBoundsTest, FilesOfAnswersThatPeersDoNotReadCountInTheProcesssDescriptorAccount)
{
    Site site("descriptoraccount");
    const std::unique_ptr<Server> running = startWithFewDescriptors(site);
    Server& server = *running;
    const std::string base = "http://127.0.0.1:" + std::to_string(httpPort);
    const std::vector<int> peers = unreadFilePeers(60);
    // The peers take what the account leaves them (without it, the table).
    std::size_t most = 0;
    for (int i = 0; i < 1000 && most < 200 && server.errors().find("Too many open files") == std::string::npos; ++i) {
        most = std::max(most, server.openDescriptors());
        std::this_thread::sleep_for(10ms);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(statusOf(base + "/f17k.bin"), "200") << "newcomer " << i;
        most = std::max(most, server.openDescriptors());
        EXPECT_EQ(statusOf(base + "/index.html"), "200") << "newcomer " << i;
        most = std::max(most, server.openDescriptors());
    }
    EXPECT_LT(most, 256u);

    for (int fd : peers)
        rawClose(fd);
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
    EXPECT_EQ(server.errors().find("Too many open files"), std::string::npos) << server.errors();
}

// A script's long answer (24 MiB) is held in memory only up to its bound:
// the rest waits in a temporary file and goes out from there as the peer
// takes it, announced with its whole length. Six peers that ask for it and
// never read past its head leave the program's memory nearly as it was, and
// a newcomer's file and script are served meanwhile.
TEST_F(KerbolanPeerBoundsTest, LongScriptAnswersToPeersThatDoNotReadWaitOutsideMemory)
{
    Site site("scriptanswers");
    site.write("index.html", "home\n");
    site.write("cgi-bin/big.sh",
               "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\n"
               "head -c \"$QUERY_STRING\" /dev/zero\n",
               true);
    site.write("cgi-bin/hello.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\necho hello\n", true);
    const std::unique_ptr<Server> running = start(site);
    Server& server = *running;

    // Whole and exactly as long as announced, over both servers.
    constexpr std::size_t length = 24 * 1024 * 1024;
    const std::string path = "/cgi-bin/big.sh?" + std::to_string(length);
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(httpPort) + path,
                                   "https://127.0.0.1:" + std::to_string(httpsPort) + path}) {
        const std::string got =
            run("curl -sk -o /dev/null --max-time 30 -w '%{http_code} %{size_download}' '" + url + "'").output;
        EXPECT_EQ(got, "200 " + std::to_string(length)) << url;
    }

    const long before = server.residentKiB();
    const std::vector<int> peers = peersHoldingAnswers(httpPort, path, length, 6);
    const long gained = server.residentKiB() - before;
    if (residentMemoryTells) {
        EXPECT_LT(gained, 16 * mebibyte) << "KiB of resident memory gained with six 24 MiB answers unread (from "
                                         << before << ")";
    }
    EXPECT_EQ(statusOf("http://127.0.0.1:" + std::to_string(httpPort) + "/index.html"), "200");
    EXPECT_EQ(statusOf("http://127.0.0.1:" + std::to_string(httpPort) + "/cgi-bin/hello.sh"), "200");

    for (int fd : peers)
        rawClose(fd);
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

// Script answers just under what one answer may keep in memory (900 KiB)
// share one budget for all connections: 160 peers that ask for one each and
// never read past its head leave the program well below their 140 MiB, the
// answers past the budget waiting in files; a newcomer is served meanwhile,
// and a reader gets every byte.
TEST_F(KerbolanPeerBoundsTest, ScriptAnswersInMemoryShareOneBudget)
{
    Site site("smallanswers");
    site.write("index.html", "home\n");
    site.write("cgi-bin/big.sh",
               "#!/bin/sh\nprintf 'Content-Type: application/octet-stream\\r\\n\\r\\n'\n"
               "head -c \"$QUERY_STRING\" /dev/zero\n",
               true);
    const std::unique_ptr<Server> running = start(site);
    Server& server = *running;

    constexpr std::size_t length = 900 * 1024;
    const std::string path = "/cgi-bin/big.sh?" + std::to_string(length);
    const long before = server.residentKiB();
    const std::vector<int> peers = peersHoldingAnswers(httpPort, path, length, 160);
    const long gained = server.residentKiB() - before;
    if (residentMemoryTells) {
        EXPECT_LT(gained, 28 * mebibyte) << "KiB of resident memory gained with 160 answers of 900 KiB unread (from "
                                         << before << ")";
    }
    EXPECT_EQ(statusOf("http://127.0.0.1:" + std::to_string(httpPort) + "/index.html"), "200");
    for (const std::string& url : {"http://127.0.0.1:" + std::to_string(httpPort) + path,
                                   "https://127.0.0.1:" + std::to_string(httpsPort) + path}) {
        const std::string got = run("printf %s $(curl -sk --max-time 30 '" + url +
                                    "' | tr -d '\\000' | wc -c); "
                                    "curl -sk -o /dev/null --max-time 30 -w ' %{http_code} %{size_download}' '" +
                                    url + "'")
                                    .output;
        // Nothing but the zeros the script wrote, and all of them.
        EXPECT_EQ(got, "0 200 " + std::to_string(length)) << url;
    }

    for (int fd : peers)
        rawClose(fd);
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

} // namespace
