// The console programs at their edges, as a hostile or broken peer meets
// them: half a TLS record, slow and idle connections past the connection cap
// and the descriptor limit.
#include "support/KLE2EProcess.h"
#include "support/KLE2ESockets.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

using namespace kle2e;

namespace {

std::string statusOf(const std::string& url, const std::string& options = "")
{
    return run("curl -s -o /dev/null --max-time 10 -w '%{http_code}' " + options + " '" + url + "'").output;
}

// kerbolan_ssl serving the site with 256 descriptors: 192 for connections,
// all servers together, the rest for files, pipes and children.
struct LimitedServer {
    static constexpr int descriptors = 256;

    // Writes the site's certificates and configuration first.
    explicit LimitedServer(const Site& site)
        : server("/bin/sh", configured(site),
                 {"-c", "ulimit -n " + std::to_string(descriptors) + " && exec '" + program("kerbolan_ssl") + "'"}),
          httpPort(server.port("http")), httpsPort(server.port("https"))
    {}
    static const std::filesystem::path& configured(const Site& site)
    {
        site.makeCertificates();
        site.writeConfig();
        return site.dir();
    }
    // Ends the program with quit; it never ran out of descriptors.
    void quitWithinTheLimit()
    {
        server.send("quit\n");
        EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
        EXPECT_EQ(server.errors().find("Too many open files"), std::string::npos) << server.errors();
    }
    bool listening() const { return Server::waitForPort(httpPort) && Server::waitForPort(httpsPort); }

    Server server;
    const int httpPort;
    const int httpsPort;
};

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

TEST_F(KerbolanEdgesTest, IdleConnectionsOfBothServersLeaveTheDescriptorReserveToFilesAndScripts)
{
    Site site("budget");
    site.write("files/data.txt", "plain file contents\n");
    site.write("cgi-bin/hello.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\necho hello\n", true);
    LimitedServer limited(site);
    Server& server = limited.server;
    ASSERT_TRUE(limited.listening()) << server.output() << server.errors();
    const int httpPort = limited.httpPort;
    const int httpsPort = limited.httpsPort;

    // More silent peers on both servers than the descriptor table holds.
    std::vector<int> silent;
    for (int i = 0; i < 150; ++i) {
        for (int port : {httpPort, httpsPort}) {
            const int fd = rawConnect(port);
            if (fd >= 0)
                silent.push_back(fd);
        }
    }
    ASSERT_GT(silent.size(), 256u);

    // A connection in the middle of its request, the newest: a head under
    // way shields no one, and the oldest peers make room first.
    const int kept = rawConnect(httpPort);
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(rawSend(kept, "GET /files/data.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n"));

    // The request that was under way is answered, and so is a script behind
    // it on the same connection: files and pipes can still be opened. The
    // script's request comes with the end of the first, so the connection
    // is never idle between them: an idle one may make room for a peer that
    // still waits to be accepted.
    ASSERT_TRUE(rawSend(kept, "\r\nGET /cgi-bin/hello.sh HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const std::string answers = rawReadUntil(kept, "hello\n", 10s);
    EXPECT_EQ(answers.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answers;
    const std::size_t file = answers.find("plain file contents\n");
    EXPECT_NE(file, std::string::npos) << answers;
    const std::size_t script = answers.find("HTTP/1.1 200 OK\r\n", file);
    EXPECT_NE(script, std::string::npos) << answers;
    EXPECT_NE(answers.find("hello\n", script), std::string::npos) << answers;
    // And a newcomer takes the place of an idle peer.
    EXPECT_EQ(statusOf("http://127.0.0.1:" + std::to_string(httpPort) + "/files/data.txt"), "200");

    rawClose(kept);
    for (int fd : silent)
        rawClose(fd);
    limited.quitWithinTheLimit();
}

// The number of descriptors the process holds now.
std::size_t openDescriptors(int pid)
{
    std::error_code ignored;
    std::size_t count = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++count;
    return count;
}

// A home page served by kerbolan_ssl with few descriptors, for peers that
// fill its connection budget.
class KerbolanEdges_Flood : public KerbolanEdgesTest {
protected:
    void SetUp() override
    {
        KerbolanEdgesTest::SetUp();
        if (IsSkipped())
            return;
        site_.write("index.html", "home\n");
        limited_ = std::make_unique<LimitedServer>(site_);
        ASSERT_TRUE(limited_->listening()) << limited_->server.output() << limited_->server.errors();
    }

    Site site_{"flood"};
    std::unique_ptr<LimitedServer> limited_;
};

TEST_F(KerbolanEdges_Flood, PeersThatSendPartOfAHeadOrRecordDoNotLockNewcomersOut)
{
    LimitedServer& limited = *limited_;
    Server& server = limited.server;

    // More peers than the budget, each holding the first byte of a request
    // line or two bytes of a TLS record header.
    std::vector<int> peers;
    std::vector<int> firstPeers; // of each server
    for (int i = 0; i < 150; ++i) {
        for (const auto& [port, bytes] : {std::pair{limited.httpPort, std::string("G")},
                                          std::pair{limited.httpsPort, std::string("\x16\x03", 2)}}) {
            if (port == limited.httpsPort && i >= 100)
                continue;
            const int fd = rawConnect(port);
            if (fd >= 0 && rawSend(fd, bytes)) {
                peers.push_back(fd);
                if (i == 0)
                    firstPeers.push_back(fd);
            }
        }
    }
    ASSERT_GT(peers.size(), 200u);
    ASSERT_EQ(firstPeers.size(), 2u);

    // Newcomers of both servers are served meanwhile, in place of the oldest.
    const std::string http = "http://127.0.0.1:" + std::to_string(limited.httpPort) + "/";
    const std::string https = "https://127.0.0.1:" + std::to_string(limited.httpsPort) + "/";
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(statusOf(http), "200") << "probe " << i;
        EXPECT_EQ(statusOf(https, "-k"), "200") << "probe " << i;
        EXPECT_LE(openDescriptors(server.pid()), std::size_t{LimitedServer::descriptors});
    }
    // The two listeners accept on threads of their own, so the oldest
    // connection is the first peer of either server, whichever took its
    // peer first.
    bool oldestClosed = false;
    for (int round = 0; round < 100 && !oldestClosed; ++round)
        oldestClosed = rawClosedWithin(firstPeers[0], 50ms) || rawClosedWithin(firstPeers[1], 50ms);
    EXPECT_TRUE(oldestClosed) << "the oldest peer made room";

    for (int fd : peers)
        rawClose(fd);
    limited.quitWithinTheLimit();
}

TEST_F(KerbolanEdges_Flood, HttpsPeersThatHaveSentNothingOrPartOfARecordHeaderHoldNoMoreMemoryThanPlainOnes)
{
    if (!residentMemoryTells)
        GTEST_SKIP() << "a sanitizer's memory hides the program's own";
    LimitedServer& limited = *limited_;
    Server& server = limited.server;

    // One answer first, so that what every handshake shares is in place.
    const std::string https = "https://127.0.0.1:" + std::to_string(limited.httpsPort) + "/";
    ASSERT_EQ(statusOf(https, "-k"), "200");

    // Peers within the budget that say nothing, or send part of a record's
    // header and stop: each has its connection, and no whole header has
    // come to make a session and its buffers worth holding.
    for (const std::string& bytes : {std::string(), std::string("\x16\x03", 2), std::string("\x16\x03\x01\x02", 4)}) {
        SCOPED_TRACE(testing::PrintToString(bytes));
        const std::size_t descriptorsBefore = openDescriptors(server.pid());
        const long before = server.residentKiB();
        constexpr std::size_t silent = 150;
        std::vector<int> peers;
        for (std::size_t i = 0; i < silent; ++i) {
            const int fd = rawConnect(limited.httpsPort);
            if (fd >= 0 && (bytes.empty() || rawSend(fd, bytes)))
                peers.push_back(fd);
        }
        ASSERT_EQ(peers.size(), silent);
        // The memory is read when the server holds the most of them: on a
        // machine with every core busy it may take in the last ones only
        // after the handshake deadline closed the first, so that moment
        // counts, not the hope of holding all at once.
        std::size_t mostHeld = 0;
        long residentThen = before;
        for (int i = 0; i < 2000 && mostHeld < silent; ++i) {
            const std::size_t open = openDescriptors(server.pid());
            const std::size_t held = open > descriptorsBefore ? open - descriptorsBefore : 0;
            if (held > mostHeld) {
                mostHeld = held;
                residentThen = server.residentKiB();
            }
            if (mostHeld < silent)
                std::this_thread::sleep_for(5ms);
        }
        ASSERT_GE(mostHeld, silent / 3) << "the server took in too few of the peers to tell";
        const long perPeer = (residentThen - before) / static_cast<long>(mostHeld);
        EXPECT_LT(perPeer, 16) << "KiB resident per HTTPS peer (" << mostHeld << " held)";
        // A newcomer is still answered beside them.
        EXPECT_EQ(statusOf(https, "-k"), "200");

        for (int fd : peers)
            rawClose(fd);
        // Every one of them is gone before the next case counts afresh.
        for (int i = 0; i < 2000 && openDescriptors(server.pid()) > descriptorsBefore; ++i)
            std::this_thread::sleep_for(5ms);
    }
    limited.quitWithinTheLimit();
}

TEST_F(KerbolanEdges_Flood, FloodsThatReconnectAsTheyAreClosedKeepBothServersWithinTheDescriptorLimitAndBoundedMemory)
{
    LimitedServer& limited = *limited_;
    Server& server = limited.server;

    // More peers than the budget on both servers, back as soon as they are
    // closed: both listeners close connections for them side by side, and
    // neither may take the places the other's closed ones still hold.
    ReconnectingPeers requestLines(limited.httpPort, "G", 150);
    ReconnectingPeers records(limited.httpsPort, std::string("\x16\x03", 2), 100);
    std::size_t most = 0;
    long mostResident = 0;
    for (int i = 0; i < 1000 && requestLines.reconnected() + records.reconnected() < 5000; ++i) {
        most = std::max(most, openDescriptors(server.pid()));
        mostResident = std::max(mostResident, server.residentKiB());
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(requestLines.reconnected(), 0u);
    EXPECT_GT(records.reconnected(), 0u);
    EXPECT_LT(most, std::size_t{LimitedServer::descriptors});
    // Each closed peer's memory comes back: what the floods hold is what
    // the budget's connections hold.
    if (residentMemoryTells) {
        EXPECT_LT(mostResident, 64 * 1024) << "KiB resident while the floods went on";
    }
    requestLines.stop();
    records.stop();
    limited.quitWithinTheLimit();
}

TEST_F(KerbolanEdgesTest, SlowUploadsToAScriptKeepTheirFilesWithinTheDescriptorReserve)
{
    Site site("uploads");
    site.write("files/data.txt", "plain file contents\n");
    site.write("cgi-bin/count.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\nwc -c | tr -d ' '\n",
               true);
    LimitedServer limited(site);
    Server& server = limited.server;
    ASSERT_TRUE(limited.listening()) << server.output() << server.errors();

    // Uploads too large for memory that come slowly: each would hold a file
    // beside its connection, twice the descriptors the budget counts.
    std::vector<int> uploads;
    for (int i = 0; i < 150; ++i) {
        const int fd = rawConnect(limited.httpPort);
        if (fd < 0)
            continue;
        uploads.push_back(fd);
        rawSend(fd, "POST /cgi-bin/count.sh HTTP/1.1\r\nHost: a\r\nContent-Length: 2000000\r\n\r\n" +
                        std::string(1000, 'u'));
    }
    for (int i = 0; i < 500 && server.errors().find("not kept in a file") == std::string::npos; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_NE(server.errors().find("not kept in a file: "), std::string::npos) << server.errors();

    // Files and scripts are served meanwhile, and the table never fills.
    const std::string http = "http://127.0.0.1:" + std::to_string(limited.httpPort);
    EXPECT_EQ(statusOf(http + "/files/data.txt"), "200");
    EXPECT_EQ(run("curl -s --max-time 10 --data-binary 'four' '" + http + "/cgi-bin/count.sh'").output, "4\n");
    EXPECT_LE(openDescriptors(server.pid()), std::size_t{LimitedServer::descriptors});

    for (int fd : uploads)
        rawClose(fd);
    limited.quitWithinTheLimit();
}

// Reads from a FIFO opened without blocking until the text has come or the
// wait is over; what was read.
std::string readFifoUntil(int fd, const std::string& text, std::chrono::milliseconds limit)
{
    std::string received;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (received.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

TEST_F(KerbolanEdgesTest, ScriptsThatWriteToAStandardErrorNobodyReadsAreAnsweredAndTheirLinesComeLater)
{
    Site site("unreaderrors");
    // Each run writes more warnings than a pipe holds.
    site.write("cgi-bin/warn.sh",
               "#!/bin/sh\nhead -c 100000 /dev/zero | tr '\\0' w >&2\necho ' cgi warning' >&2\n"
               "printf 'Content-Type: text/plain\\r\\n\\r\\nok'\n",
               true);
    site.write("warn.php", "<?php error_log(str_repeat('w', 100000) . ' php warning'); echo 'ok';\n");
    site.writeConfig();
    // A FIFO whose reader, this test, does not read until the end.
    const std::string fifo = (site.dir() / "stderr.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Launch launch;
    launch.errorsTo = fifo;
    Server server(program("kerbolan"), site.dir(), launch);
    const int port = server.port("http");
    ASSERT_NE(port, 0);

    // More runs of each than there are runners.
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(run("curl -s --max-time 10 '" + base + "/cgi-bin/warn.sh'").output, "ok") << "run " << i;
        EXPECT_EQ(run("curl -s --max-time 10 '" + base + "/warn.php'").output, "ok") << "run " << i;
    }
    // Once standard error is read, the scripts' lines are there.
    const std::string errors = readFifoUntil(reader, " php warning", 10s);
    EXPECT_NE(errors.find(" cgi warning\n"), std::string::npos);
    EXPECT_NE(errors.find(" php warning"), std::string::npos);
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0));
    ::close(reader);
}

TEST_F(KerbolanEdgesTest, AMissingInterpreterOrTemporaryFolderIsNamedOnStandardError)
{
    Site site("nophp");
    site.write("index.php", "<?php echo 'never';\n");
    site.write("cgi-bin/count.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nnever'\n", true);
    site.write("nothing/readme.txt", "no programs here\n");
    site.writeConfig();
    Launch launch;
    launch.environment = {"PATH=" + (site.dir() / "nothing").string(), "TMPDIR=" + (site.dir() / "gone").string()};
    Server server(program("kerbolan"), site.dir(), launch);
    const int port = server.port("http");
    ASSERT_NE(port, 0) << server.errors();
    const std::string http = "http://127.0.0.1:" + std::to_string(port);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(statusOf(http + "/index.php"), "502");
    // A body too large for memory has no folder for its file.
    run("head -c 2000000 /dev/zero > '" + (site.dir() / "upload.bin").string() + "'");
    EXPECT_EQ(statusOf(http + "/cgi-bin/count.sh", "--data-binary @'" + (site.dir() / "upload.bin").string() + "'"),
              "503");
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0));
    EXPECT_NE(server.errors().find("Error on CreateProcess: php-cgi: not found in PATH"), std::string::npos)
        << server.errors();
    EXPECT_NE(server.errors().find("request body of 2000000 bytes not kept in a file: " +
                                   (site.dir() / "gone").string() + ": No such file or directory"),
              std::string::npos)
        << server.errors();
    EXPECT_EQ(server.output().find("Error on CreateProcess"), std::string::npos) << server.output();
}

} // namespace
