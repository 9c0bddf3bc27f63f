// The console program under requests that take long: a large form body, slow
// CGI programs and PHP scripts. Other requests must be answered meanwhile,
// and "quit" or a signal must end the program soon even while scripts run.
// The built programs, curl and the real php-cgi; every bound is generous,
// these tests look for requests held up for many seconds, not for speed.
#include "support/KLE2EProcess.h"
#include "support/KLE2ESockets.h"
#include "support/KLTestProcesses.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kle2e;

namespace {

std::string http(int port, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Status code and body, as "200 body".
std::string fetch(const std::string& url, const std::string& options = "", int seconds = 10)
{
    return run("curl -s --max-time " + std::to_string(seconds) + " -w ' %{http_code}' " + options + " '" + url + "'")
        .output;
}

// Waits (bounded) until the file exists and is not empty.
bool appears(const std::filesystem::path& file)
{
    for (int i = 0; i < 500; ++i) {
        std::error_code ignored;
        if (std::filesystem::file_size(file, ignored) > 0 && !ignored)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class KerbolanSideBySideTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(program("kerbolan")))
            GTEST_SKIP() << "the console program is not built";
        site_.write("files/data.txt", "plain file contents\n");
        site_.write("cgi-bin/sleep.sh",
                    "#!/bin/sh\nsleep \"${QUERY_STRING:-2}\"\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                    "echo \"slept $QUERY_STRING\"\n",
                    true);
        // Scripts that note their process id and then run for a minute.
        site_.write("cgi-bin/long.sh", "#!/bin/sh\necho $$ > .long-cgi.pid\nexec sleep 60\n", true);
        site_.write("long.php", "<?php file_put_contents('.long-php.pid', getmypid()); sleep(60);\n");
        site_.write("slow.php", "<?php sleep((int)($_GET['s'] ?? 2)); echo 'php slept';\n");
        // Scripts that note that they run, then take five seconds.
        site_.write("cgi-bin/nap.sh",
                    "#!/bin/sh\necho $$ > .nap-cgi.pid\nsleep 5\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                    "echo napped\n",
                    true);
        site_.write("nap.php", "<?php file_put_contents('.nap-php.pid', getmypid()); sleep(5); echo 'php napped';\n");
        // A script that notes its process id in a file of its own, then runs
        // for a minute.
        site_.write("cgi-bin/held.sh", "#!/bin/sh\necho $$ > .held-$$.pid\nexec sleep 60\n", true);
        port_ = start(server_);
    }

    // Starts the program on a port of its choice; the port.
    int start(std::unique_ptr<Server>& server)
    {
        site_.writeConfig();
        server = std::make_unique<Server>(program("kerbolan"), site_.dir());
        const int port = server->port("http");
        EXPECT_TRUE(Server::waitForPort(port)) << server->output() << server->errors();
        return port;
    }

    Site site_{"sidebyside"};
    int port_ = 0;
    std::unique_ptr<Server> server_;
};

TEST_F(KerbolanSideBySideTest, QuitAndSignalsEndTheProgramSoonWhileScriptsRun)
{
    struct Case {
        std::string path, pidFile;
        int signal; // 0: "quit"
    } cases[] = {
        {"/cgi-bin/long.sh", ".long-cgi.pid", 0},       {"/long.php", ".long-php.pid", SIGTERM},
        {"/cgi-bin/long.sh", ".long-cgi.pid", SIGTERM}, {"/long.php", ".long-php.pid", 0},
        {"/long.php", ".long-php.pid", SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.signal == 0 ? " quit" : " signal " + std::to_string(c.signal)));
        std::unique_ptr<Server> server;
        const int port = start(server);
        const std::filesystem::path pidFile = site_.dir() / c.pidFile;
        std::filesystem::remove(pidFile);
        auto request = std::async(std::launch::async, [&] { return fetch(http(port, c.path), "", 90); });
        ASSERT_TRUE(appears(pidFile));

        const auto asked = std::chrono::steady_clock::now();
        if (c.signal == 0)
            server->send("quit\n");
        else
            server->signal(c.signal);
        EXPECT_EQ(server->waitExit(30s), std::optional<int>(0)) << server->errors();
        const auto took = std::chrono::steady_clock::now() - asked;
        // About a second; the script alone would have run for a minute.
        EXPECT_LT(took, 10s);
        EXPECT_TRUE(testEndedSoon(pidFile)) << "the script's process is gone";
        request.get();
    }
}

TEST_F(KerbolanSideBySideTest, FilesAreAnsweredWhileScriptsRun)
{
    auto cgi = std::async(std::launch::async, [&] { return fetch(http(port_, "/cgi-bin/nap.sh"), "", 60); });
    auto php = std::async(std::launch::async, [&] { return fetch(http(port_, "/nap.php"), "", 60); });
    ASSERT_TRUE(appears(site_.dir() / ".nap-cgi.pid"));
    ASSERT_TRUE(appears(site_.dir() / ".nap-php.pid"));
    const auto running = std::chrono::steady_clock::now();

    EXPECT_EQ(fetch(http(port_, "/files/data.txt"), "", 30), "plain file contents\n 200");
    // Answered while both scripts still sleep, not after them.
    EXPECT_LT(std::chrono::steady_clock::now() - running, 4s);
    EXPECT_NE(cgi.wait_for(0s), std::future_status::ready);
    EXPECT_NE(php.wait_for(0s), std::future_status::ready);

    EXPECT_EQ(cgi.get(), "napped\n 200");
    EXPECT_EQ(php.get(), "php napped 200");
}

TEST_F(KerbolanSideBySideTest, SlowScriptsRunAtTheSameTime)
{
    // Six two-second programs, one after another, would take twelve seconds.
    const auto asked = std::chrono::steady_clock::now();
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 6; ++i)
        answers.push_back(
            std::async(std::launch::async, [&] { return fetch(http(port_, "/cgi-bin/sleep.sh?2"), "", 60); }));
    for (auto& answer : answers)
        EXPECT_EQ(answer.get(), "slept 2\n 200");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
}

TEST_F(KerbolanSideBySideTest, OnOneProcessorALongScriptDoesNotHoldAShortOne)
{
    // The long script runs until the test writes to its gate (or lets the
    // gate go, which ends its wait too).
    const std::filesystem::path gate = site_.dir() / ".gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const int gateFd = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gateFd, 0);
    site_.write("cgi-bin/gated.sh",
                "#!/bin/sh\necho $$ > .gated.pid\nread line < .gate\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                "echo \"let go $line\"\n",
                true);
    Launch launch;
    launch.oneProcessor = true;
    site_.writeConfig();
    Server server(program("kerbolan"), site_.dir(), launch);
    const int port = server.port("http");
    ASSERT_TRUE(Server::waitForPort(port)) << server.output() << server.errors();

    auto gated = std::async(std::launch::async, [&] { return fetch(http(port, "/cgi-bin/gated.sh"), "", 60); });
    // Let go before the answer is awaited, whatever fails below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{gateFd};
    ASSERT_TRUE(appears(site_.dir() / ".gated.pid"));
    // Answered while the long one runs, not after it: the scripts do not
    // share one runner per processor.
    EXPECT_EQ(fetch(http(port, "/cgi-bin/sleep.sh?0"), "", 20), "slept 0\n 200");
    EXPECT_EQ(fetch(http(port, "/slow.php?s=0"), "", 20), "php slept 200");
    EXPECT_NE(gated.wait_for(0s), std::future_status::ready);

    ASSERT_EQ(::write(gateFd, "now\n", 4), 4);
    EXPECT_EQ(gated.get(), "let go now\n 200");
}

TEST_F(KerbolanSideBySideTest, ABurstForOneScriptLeavesRunnersToOtherScripts)
{
    // A page that notes that it runs, then waits until the test lets it go.
    site_.write("held.php", "<?php file_put_contents('.burst-' . getmypid() . '.pid', getmypid());\n"
                            "while (!file_exists('.go')) usleep(20000);\necho 'let go';\n");
    site_.writeConfig();
    // 256 descriptors leave room for five script runners, four of which
    // one script may take.
    Server server("/bin/sh", site_.dir(), {"-c", "ulimit -n 256 && exec '" + program("kerbolan") + "'"});
    const int port = server.port("http");
    ASSERT_TRUE(Server::waitForPort(port)) << server.output() << server.errors();
    const auto running = [&] { return site_.filesStartingWith(".burst-"); };
    // More requests for the page than there are runners, each from a peer
    // of its own: four run, the others wait for them.
    std::vector<int> burst;
    for (int i = 0; i < 6; ++i) {
        burst.push_back(rawConnect(port));
        ASSERT_GE(burst.back(), 0);
        ASSERT_TRUE(rawSend(burst.back(), "GET /held.php HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    for (int wait = 0; wait < 500 && running() < 4; ++wait)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(running(), 4u);

    // Other scripts, a program and a page, asked after the burst are
    // answered while it still waits.
    EXPECT_EQ(fetch(http(port, "/cgi-bin/sleep.sh?0"), "", 20), "slept 0\n 200");
    EXPECT_EQ(fetch(http(port, "/slow.php?s=0"), "", 20), "php slept 200");
    EXPECT_EQ(running(), 4u);

    // Let go, every page of the burst is answered in turn.
    site_.write(".go", "go\n");
    for (int fd : burst) {
        const std::string answer = rawReceiveAnswer(fd, 30s);
        EXPECT_EQ(answer.find("HTTP/1.1 200 OK\r\n"), 0u) << answer;
        EXPECT_NE(answer.find("let go"), std::string::npos) << answer;
        rawClose(fd);
    }
    EXPECT_EQ(running(), 6u);
}

TEST_F(KerbolanSideBySideTest, ScriptsOfPeersThatResetEndAndFreeTheRunners)
{
    // More slow-script requests than there are runners, then every peer
    // resets: the scripts that run are killed, the queued ones never start.
    constexpr int peers = 16;
    std::vector<int> sockets;
    for (int i = 0; i < peers; ++i) {
        const int fd = rawConnect(port_);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(rawSend(fd, "GET /cgi-bin/held.sh HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        sockets.push_back(fd);
    }
    auto heldPids = [&] {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(site_.dir()))
            if (entry.path().filename().string().starts_with(".held-") && entry.file_size() > 0)
                files.push_back(entry.path());
        return files;
    };
    for (int i = 0; i < 500 && heldPids().empty(); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_FALSE(heldPids().empty()) << "the slow scripts started";
    for (int fd : sockets)
        rawReset(fd);

    // A fresh script request finds a runner at once, not after a minute.
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(http(port_, "/cgi-bin/sleep.sh?0"), "", 30), "slept 0\n 200");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 10s);
    for (const auto& file : heldPids())
        EXPECT_TRUE(testEndedSoon(file)) << file << ": the script of a peer that reset is gone";
}

TEST_F(KerbolanSideBySideTest, AScriptRunsOnForAPeerThatOnlyEndedItsInput)
{
    // The peer sends its request and shuts its write side; it still reads.
    const int fd = rawConnect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(rawSend(fd, "GET /cgi-bin/sleep.sh?1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(rawShutdownOutput(fd));
    const std::string answer = rawReadAll(fd, 30s);
    rawClose(fd);
    EXPECT_NE(answer.find("200 OK"), std::string::npos) << answer;
    EXPECT_NE(answer.find("slept 1"), std::string::npos) << answer;
}

// The peak resident memory of a process, in KiB (0 when unknown).
long peakResidentKiB(int pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

TEST_F(KerbolanSideBySideTest, LargeUploadsToAScriptDoNotFillTheServersMemory)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a gigabyte through an instrumented server takes minutes; the release build covers it";
#endif
    // PHP reads the whole body as a stream (no size limit, no form parsing)
    // and tells its length and digest.
    site_.write("php.d/upload.ini", "post_max_size = 0\nenable_post_data_reading = Off\n");
    site_.write("upload.php", "<?php $h = hash_init('md5'); $in = fopen('php://input', 'rb'); $n = 0;\n"
                              "while (!feof($in)) { $d = fread($in, 65536); $n += strlen($d); hash_update($h, $d); }\n"
                              "echo $n, ' ', hash_final($h);\n");
    constexpr long size = 60L * 1024 * 1024;
    const std::filesystem::path upload = site_.dir() / ".upload.bin";
    ASSERT_EQ(run("head -c " + std::to_string(size) + " /dev/urandom > '" + upload.string() + "'").exitCode, 0);
    const std::string digest = run("md5sum < '" + upload.string() + "' | cut -d' ' -f1").output;
    ASSERT_EQ(digest.size(), 33u) << digest;

    Launch launch;
    launch.environment = {"PHP_INI_SCAN_DIR=" + (site_.dir() / "php.d").string()};
    site_.writeConfig();
    Server server(program("kerbolan"), site_.dir(), launch);
    const int port = server.port("http");
    ASSERT_TRUE(Server::waitForPort(port)) << server.output() << server.errors();

    // Sixteen uploads at once, each streamed from the file with its length:
    // 960 MiB, within what bodies in files may hold together (1 GiB).
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 16; ++i)
        answers.push_back(std::async(std::launch::async, [&] {
            return fetch(http(port, "/upload.php"), "-X POST -T '" + upload.string() + "'", 240);
        }));
    const std::string expected = std::to_string(size) + " " + digest.substr(0, 32) + " 200";
    for (auto& answer : answers)
        EXPECT_EQ(answer.get(), expected);
    EXPECT_LT(peakResidentKiB(server.pid()), 256 * 1024) << "peak resident memory of the server, KiB";
}

TEST_F(KerbolanSideBySideTest, ScriptBodiesGoToAFileWhileOtherBodiesHoldTheMemoryBudget)
{
    // Tells whether its input is a file or a pipe, then echoes it.
    site_.write("cgi-bin/input.sh",
                "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                "if [ -f /dev/stdin ]; then printf 'file:'; else printf 'pipe:'; fi\nexec cat\n",
                true);
    const auto post = [&] { return fetch(http(port_, "/cgi-bin/input.sh"), "--data-binary 'a small body'"); };
    EXPECT_EQ(post(), "pipe:a small body 200");

    // 64 peers announce bodies of 1 MiB, the most held in memory: once each
    // is told to go on, its body holds its share of the 64 MiB for bodies in
    // memory, and nothing of it need come.
    std::vector<int> holders;
    for (int i = 0; i < 64; ++i) {
        const int fd = rawConnect(port_);
        ASSERT_GE(fd, 0);
        holders.push_back(fd);
        ASSERT_TRUE(rawSend(fd, "POST /cgi-bin/input.sh HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                "Content-Length: 1048576\r\nExpect: 100-continue\r\n\r\n"));
        ASSERT_NE(rawReadUntil(fd, "\r\n\r\n", 10s).find("100 Continue"), std::string::npos) << "peer " << i;
    }
    // A body of a few bytes finds no room.
    EXPECT_EQ(post(), "file:a small body 200");

    // Once those peers are gone their memory is free again.
    for (int fd : holders)
        rawReset(fd);
    std::string answer;
    for (int i = 0; i < 250 && (answer = post()) != "pipe:a small body 200"; ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(answer, "pipe:a small body 200");
}

TEST_F(KerbolanSideBySideTest, PipelinedAnswersKeepTheirOrderBehindScripts)
{
    const std::string host = "Host: 127.0.0.1\r\n";
    const std::filesystem::path requests = site_.dir() / ".pipelined.txt";
    std::ofstream(requests, std::ios::binary) << "GET /cgi-bin/sleep.sh?1 HTTP/1.1\r\n"
                                              << host << "\r\n"
                                              << "GET /files/data.txt HTTP/1.1\r\n"
                                              << host << "\r\n"
                                              << "GET /slow.php?s=1 HTTP/1.1\r\n"
                                              << host << "\r\n"
                                              << "GET /files/data.txt HTTP/1.1\r\n"
                                              << host << "Connection: close\r\n\r\n";
    // All four requests in one write on one connection; the answers are read
    // until the server closes it after the last one.
    const std::string answers = run("timeout 60 bash -c 'exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port_) +
                                    "; cat \"" + requests.string() + "\" >&3; cat <&3'")
                                    .output;
    const std::size_t cgi = answers.find("slept 1");
    const std::size_t file = answers.find("plain file contents");
    const std::size_t php = answers.find("php slept");
    const std::size_t fileAgain = answers.find("plain file contents", file + 1);
    ASSERT_NE(cgi, std::string::npos) << answers;
    ASSERT_NE(php, std::string::npos) << answers;
    ASSERT_NE(fileAgain, std::string::npos) << answers;
    EXPECT_LT(cgi, file);
    EXPECT_LT(file, php);
    EXPECT_LT(php, fileAgain);
}

TEST_F(KerbolanSideBySideTest, ALargeFormBodyHoldsUpNoOtherRequest)
{
    // 16 MiB of escapes to a file, which never reads form fields.
    const std::filesystem::path body = site_.dir() / ".form.txt";
    {
        std::ofstream out(body, std::ios::binary);
        out << "a=";
        for (int i = 0; i < 16 * 1024 * 1024 / 3; ++i)
            out << "%41";
    }
    auto post = std::async(std::launch::async, [&] {
        return fetch(http(port_, "/files/data.txt"),
                     "-H 'Content-Type: application/x-www-form-urlencoded' --data-binary '@" + body.string() + "'", 60);
    });
    // Files asked for while the body arrives and is handled come at once.
    while (post.wait_for(0s) != std::future_status::ready)
        ASSERT_EQ(fetch(http(port_, "/files/data.txt"), "", 5), "plain file contents\n 200");
    EXPECT_EQ(post.get(), "plain file contents\n 200");
}

TEST_F(KerbolanSideBySideTest, AFormBodyWithTooManyFieldsIsRefused)
{
    std::string fields = "f=0";
    for (int i = 1; i <= 1000; ++i)
        fields += "&f=" + std::to_string(i);
    const std::filesystem::path body = site_.dir() / ".fields.txt";
    std::ofstream(body, std::ios::binary) << fields;
    EXPECT_EQ(fetch(http(port_, "/files/data.txt"), "-o /dev/null --data-binary '@" + body.string() + "'"), " 400");
    EXPECT_EQ(fetch(http(port_, "/files/data.txt?" + fields), "-o /dev/null"), " 400");
    EXPECT_EQ(fetch(http(port_, "/files/data.txt"), "--data-binary 'f=1&g=2'"), "plain file contents\n 200");
}

} // namespace
