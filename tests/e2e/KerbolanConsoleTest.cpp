// The console programs as a user runs them: started in a site folder with a
// kerbolan.xml on free loopback ports, driven with curl and openssl, ended
// with "quit" on standard input or a signal.
#include "support/KLE2EProcess.h"
#include "support/KLE2ESockets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <memory>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kle2e;

namespace {

const std::string startupLines =
    "going to run...\n\n\nNOTICE:\nEnter   quit   to terminate the program.\ngoing to run app\n";

std::string curl(const std::string& url, const std::string& options = "")
{
    return run("curl -s -S --max-time 10 " + options + " '" + url + "' 2>&1").output;
}

std::string statusOf(const std::string& url, const std::string& options = "")
{
    return run("curl -s -o /dev/null --max-time 10 -w '%{http_code}' " + options + " '" + url + "'").output;
}

std::string http(int port, const std::string& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// Lines of the output after the start-up lines that are access-log lines.
std::vector<std::string> accessLog(const std::string& output)
{
    std::vector<std::string> found;
    for (const std::string& line : lines(output))
        if (line.find("\"GET ") != std::string::npos || line.find("\"POST ") != std::string::npos)
            found.push_back(line);
    return found;
}

bool waitForLogLines(const Server& server, std::size_t count)
{
    for (int i = 0; i < 500; ++i) {
        if (accessLog(server.output()).size() >= count)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A site with a page, a CGI program and PHP scripts.
void writeSite(const Site& site)
{
    site.write("index.html", "<html><body>home page</body></html>\n");
    site.write("files/data.txt", "plain file contents\n");
    site.write("cgi-bin/env.sh",
               "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
               "echo \"method=$REQUEST_METHOD query=$QUERY_STRING\"\n",
               true);
    site.write("hello.php", "<?php echo 'php says ' . (6 * 7) . \"\\n\";\n");
}

// kerbolan_ssl serving a site with a certificate on HTTP and HTTPS ports of
// its own choice, both accepting.
struct ServedOverBoth {
    explicit ServedOverBoth(const Site& site)
    {
        site.makeCertificates();
        site.writeConfig();
        server = std::make_unique<Server>(program("kerbolan_ssl"), site.dir());
    }
    bool up()
    {
        httpPort = server->port("http");
        httpsPort = server->port("https");
        return httpPort != 0 && httpsPort != 0;
    }
    std::vector<std::string> bases() const
    {
        return {http(httpPort, ""), "https://127.0.0.1:" + std::to_string(httpsPort)};
    }
    // curl's option for a base: the test certificate is self-signed.
    static std::string insecureFor(const std::string& base) { return base.rfind("https", 0) == 0 ? "-k" : ""; }

    int httpPort = 0;
    int httpsPort = 0;
    std::unique_ptr<Server> server;
};

class KerbolanConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(program("kerbolan")) || !std::filesystem::exists(program("kerbolan_ssl")))
            GTEST_SKIP() << "the console programs are not built";
    }
};

TEST_F(KerbolanConsoleTest, PrintsTheStartupLinesLogsEveryAnswerAndEndsWithQuit)
{
    Site site("serve");
    writeSite(site);
    site.writeConfig();
    // Command-line arguments change nothing.
    Server server(program("kerbolan"), site.dir(), {"--port", "1", "quit"});
    ASSERT_TRUE(server.waitForOutput("going to run app\n")) << server.errors();
    const int httpPort = server.port("http");
    ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();
    EXPECT_EQ(server.output().substr(0, startupLines.size()), startupLines);

    const char* paths[] = {"/", "/files/data.txt", "/no/such/file", "/cgi-bin/env.sh?a=1", "/hello.php"};
    for (const char* path : paths)
        EXPECT_NE(statusOf(http(httpPort, path)), "000") << path;
    ASSERT_TRUE(waitForLogLines(server, std::size(paths))) << server.output();
    const std::string output = server.output();
    EXPECT_EQ(output.substr(0, startupLines.size()), startupLines) << "nothing comes before the start-up lines";
    const std::vector<std::string> log = accessLog(output);
    ASSERT_EQ(log.size(), std::size(paths)) << output;
    EXPECT_NE(log[1].find("\"GET /files/data.txt"), std::string::npos) << log[1];

    // Words that only look like "quit" are ignored; "quit" ends the program.
    server.send("Quit QUIT quit. quitter\n");
    EXPECT_FALSE(server.waitExit(300ms));
    EXPECT_NE(statusOf(http(httpPort, "/")), "000");
    server.send("foo quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
    EXPECT_FALSE(portAccepts(httpPort));
}

TEST_F(KerbolanConsoleTest, EveryAnswersLogLineIsWrittenBeforeTheProgramEnds)
{
    // Log lines go out in batches; "quit" right after the last answer must
    // not lose the lines still waiting for their batch.
    Site site("loglines");
    writeSite(site);
    site.writeConfig();
    Server server(program("kerbolan"), site.dir());
    const int httpPort = server.port("http");
    ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();
    const int count = 200;
    std::string urls;
    for (int i = 0; i < count; ++i)
        urls += " '" + http(httpPort, "/files/data.txt?n=" + std::to_string(i)) + "'";
    run("curl -s -o /dev/null --max-time 30" + urls);
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
    const std::vector<std::string> log = accessLog(server.output());
    ASSERT_EQ(log.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        EXPECT_NE(log[i].find("?n=" + std::to_string(i) + "\""), std::string::npos) << log[i];
}

TEST_F(KerbolanConsoleTest, ServesFilesCgiPhpAndTheNotFoundPageOverHttpAndHttps)
{
    Site site("content");
    writeSite(site);
    ServedOverBoth served(site);
    Server& server = *served.server;
    ASSERT_TRUE(served.up()) << server.output() << server.errors();

    for (const std::string& base : served.bases()) {
        const std::string k = ServedOverBoth::insecureFor(base);
        EXPECT_EQ(curl(base + "/", k), "<html><body>home page</body></html>\n") << base;
        EXPECT_EQ(curl(base + "/files/data.txt", k), "plain file contents\n") << base;
        EXPECT_EQ(curl(base + "/cgi-bin/env.sh?a=1", k), "method=GET query=a=1\n") << base;
        EXPECT_EQ(curl(base + "/hello.php", k), "php says 42\n") << base;
        EXPECT_EQ(statusOf(base + "/no/such/file", k), "404") << base;
        EXPECT_NE(curl(base + "/no/such/file", k).find("<html"), std::string::npos) << base;
        EXPECT_EQ(statusOf(base + "/kerbolan.xml", k), "404") << "the configuration is not served";
        EXPECT_EQ(statusOf(base + "/privkey.pem", k), "404") << "the key is not served";
        EXPECT_EQ(statusOf(base + "/files/data.txt?kerboid=nosuch&kerbocommand=x", k), "200")
            << "an unknown command id goes on to the router";
        // Doubled slashes, as a page's links may hold them, count as one.
        const std::string asIs = "--path-as-is " + k;
        EXPECT_EQ(curl(base + "//files//data.txt", asIs), "plain file contents\n") << base;
        EXPECT_EQ(curl(base + "/cgi-bin//env.sh?a=1", asIs), "method=GET query=a=1\n") << base;
        EXPECT_EQ(statusOf(base + "//privkey.pem", asIs), "404") << "the key is not served";
    }
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

TEST_F(KerbolanConsoleTest, LargeFilesComeWholeAndTheConnectionStaysOpenForTheNext)
{
    // A file of several send blocks, fetched twice on one kept-alive
    // connection: both answers whole, and the second reuses the connection.
    Site site("large");
    std::string content;
    for (int i = 0; content.size() < 300000; ++i)
        content += "line " + std::to_string(i) + "\n";
    site.write("big.txt", content);
    ServedOverBoth served(site);
    Server& server = *served.server;
    ASSERT_TRUE(served.up()) << server.output() << server.errors();

    for (const std::string& base : served.bases()) {
        const std::string k = ServedOverBoth::insecureFor(base);
        const std::string url = base + "/big.txt";
        EXPECT_TRUE(curl(url + "' '" + url, k) == content + content) << base;
        EXPECT_EQ(run("curl -s -o /dev/null -o /dev/null --max-time 10 -w '%{num_connects} ' " + k + " '" + url +
                      "' '" + url + "'")
                      .output,
                  "1 0 ")
            << base << ": the second request goes over the first connection";
    }
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

TEST_F(KerbolanConsoleTest, HttpsServesWithTheConfiguredCertificate)
{
    Site site("tls");
    writeSite(site);
    site.makeCertificates();
    site.writeConfig();
    Server server(program("kerbolan_ssl"), site.dir());
    ASSERT_TRUE(server.waitForOutput("going to run app\n")) << server.errors();
    const int httpPort = server.port("http");
    const int httpsPort = server.port("https");
    ASSERT_TRUE(Server::waitForPort(httpsPort)) << server.output() << server.errors();
    ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();

    const std::string https = "https://127.0.0.1:" + std::to_string(httpsPort);
    EXPECT_NE(statusOf(https + "/files/data.txt", "-k"), "000");
    EXPECT_NE(statusOf(https + "/", "-k"), "000");
    EXPECT_NE(statusOf(http(httpPort, "/files/data.txt")), "000");
    EXPECT_EQ(statusOf(https + "/files/data.txt"), "000") << "the self-signed certificate is what is shown";

    const CommandResult handshake =
        run("echo | openssl s_client -connect 127.0.0.1:" + std::to_string(httpsPort) + " 2>&1");
    EXPECT_NE(handshake.output.find("CN = 127.0.0.1"), std::string::npos) << handshake.output;

    ASSERT_TRUE(waitForLogLines(server, 3)) << server.output();
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
    EXPECT_FALSE(portAccepts(httpsPort));
    EXPECT_FALSE(portAccepts(httpPort));
}

TEST_F(KerbolanConsoleTest, AKeyFileOfAnyConfiguredNameIsNeverServed)
{
    Site site("keyname");
    writeSite(site);
    site.makeCertificates();
    std::filesystem::rename(site.dir() / "privkey.pem", site.dir() / "site-key.pem");
    site.write("kerbolan.xml", "<kerbolan>\n  <kerbolanserver port='0'/>\n  <kerbolanserverssl port='0' "
                               "privkey='site-key.pem'/>\n</kerbolan>\n");
    Server server(program("kerbolan_ssl"), site.dir());
    const int httpPort = server.port("http");
    const int httpsPort = server.port("https");
    ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();
    ASSERT_TRUE(Server::waitForPort(httpsPort)) << server.output() << server.errors();
    const std::string https = "https://127.0.0.1:" + std::to_string(httpsPort);
    EXPECT_EQ(statusOf(https + "/files/data.txt", "-k"), "200") << "the renamed key is in use";
    EXPECT_EQ(statusOf(http(httpPort, "/site-key.pem")), "404");
    EXPECT_EQ(statusOf(https + "/site-key.pem", "-k"), "404");
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

TEST_F(KerbolanConsoleTest, MissingKeyFilesLeaveHttpServing)
{
    Site site("nokeys");
    writeSite(site);
    site.writeConfig();
    Server server(program("kerbolan_ssl"), site.dir());
    ASSERT_TRUE(server.waitForOutput("going to run app\n")) << server.errors();
    const int httpPort = server.port("http");
    ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();
    EXPECT_NE(statusOf(http(httpPort, "/files/data.txt")), "000");
    bool reported = false;
    for (int i = 0; i < 500 && !reported; ++i) {
        reported = !server.errors().empty();
        if (!reported)
            std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(reported) << "the failed HTTPS server is reported on standard error";
    EXPECT_EQ(server.port("https", 0ms), 0) << "no HTTPS server listens";
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

TEST_F(KerbolanConsoleTest, TheBuildWithoutTlsStartsOnlyHttp)
{
    Site site("plain");
    writeSite(site);
    site.makeCertificates();
    site.writeConfig();
    Server server(program("kerbolan"), site.dir());
    const int httpPort = server.port("http");
    ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();
    EXPECT_TRUE(server.waitForOutput("unknown protocol!! (3)\n")) << server.output();
    EXPECT_EQ(server.port("https", 0ms), 0) << "no HTTPS server listens";
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

TEST_F(KerbolanConsoleTest, BadPortsEndTheProgramBeforeAnyServerStarts)
{
    for (const std::string port : {"abc", "70000", "-1"}) {
        Site site("badport");
        site.write("kerbolan.xml", "<kerbolan><kerbolanserver port='" + port + "'/></kerbolan>");
        Server server(program("kerbolan"), site.dir());
        EXPECT_EQ(server.waitExit(), std::optional<int>(1)) << port;
        const std::string errors = server.errors();
        EXPECT_NE(errors.find("bad port '" + port + "'"), std::string::npos) << errors;
        EXPECT_NE(errors.find("kerbolan.xml"), std::string::npos) << errors;
        EXPECT_EQ(server.output().find("going to run app"), std::string::npos) << server.output();
    }
}

TEST_F(KerbolanConsoleTest, WithoutConfigurationTheDefaultPortsAreUsed)
{
    Site site("defaults");
    writeSite(site);
    const bool defaultPortFree = !portAccepts(8000);
    Server server(program("kerbolan"), site.dir());
    ASSERT_TRUE(server.waitForOutput("going to run app\n")) << server.errors();
    EXPECT_EQ(server.output().substr(0, startupLines.size()), startupLines);
    if (defaultPortFree) {
        ASSERT_TRUE(Server::waitForPort(8000));
        const std::string headers = run("curl -s -D - -o /dev/null --max-time 10 http://127.0.0.1:8000/x").output;
        EXPECT_NE(headers.find("Server: tandrel/"), std::string::npos) << headers;
    }
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

// Whether every thread of the process has SIGHUP, SIGINT and SIGTERM
// blocked: a thread that had not would take a signal meant for the main
// loop, and die of it.
bool everyThreadBlocksTheStopSignals(int pid, std::string& report)
{
    const unsigned long stopBits = (1ul << (SIGHUP - 1)) | (1ul << (SIGINT - 1)) | (1ul << (SIGTERM - 1));
    int threads = 0;
    bool all = true;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigBlk:", 0) != 0)
                continue;
            ++threads;
            const unsigned long blocked = std::stoul(line.substr(7), nullptr, 16);
            if ((blocked & stopBits) != stopBits) {
                all = false;
                report += task.path().filename().string() + " " + line + "\n";
            }
        }
    }
    return all && threads > 1;
}

TEST_F(KerbolanConsoleTest, AStandardOutputNobodyReadsNeitherStopsServingNorTheEnd)
{
    for (const char* ending : {"SIGTERM", "quit"}) {
        SCOPED_TRACE(ending);
        Site site("unread");
        writeSite(site);
        site.writeConfig();
        // A FIFO whose reader, this test, never reads: once its buffer is
        // full, every write to it would wait.
        const std::string fifo = (site.dir() / "stdout.fifo").string();
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        Launch launch;
        launch.outputTo = fifo;
        Server server(program("kerbolan_ssl"), site.dir(), launch);
        const int httpPort = server.port("http");
        ASSERT_NE(httpPort, 0) << server.errors();
        // Thousands of answers, each with its log line, on one connection
        // and then on new ones: far more than the FIFO holds.
        const std::string statuses =
            run("curl -s -o /dev/null --max-time 60 -w '%{http_code}\\n' '" +
                http(httpPort, "/files/data.txt?n=[1-3000]&padding=" + std::string(100, 'p')) + "'")
                .output;
        EXPECT_EQ(std::count(statuses.begin(), statuses.end(), '\n'), 3000);
        EXPECT_EQ(statuses.find_first_not_of("200\n"), std::string::npos) << "every answer is 200";
        EXPECT_EQ(statusOf(http(httpPort, "/index.html")), "200") << "a new connection is served too";
        if (std::string(ending) == "quit")
            server.send("quit\n");
        else
            server.signal(SIGTERM);
        EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
        EXPECT_NE(server.errors().find(" lines of output could not be written\n"), std::string::npos)
            << server.errors();
        ::close(reader);
    }
}

TEST_F(KerbolanConsoleTest, AClientWhoseScriptStillRunsAtTheEndGets503)
{
    for (const char* ending : {"SIGTERM", "quit"}) {
        SCOPED_TRACE(ending);
        Site site("drain");
        writeSite(site);
        // Says it runs, then waits far longer than the test: only the stop
        // ends it.
        const std::string started = (site.dir() / "started").string();
        site.write("cgi-bin/slow.sh", "#!/bin/sh\ntouch '" + started + "'\nsleep 60\n", true);
        site.writeConfig();
        Server server(program("kerbolan"), site.dir());
        const int httpPort = server.port("http");
        ASSERT_NE(httpPort, 0) << server.errors();
        std::string status;
        std::thread client([&] { status = statusOf(http(httpPort, "/cgi-bin/slow.sh"), "--max-time 30"); });
        for (int i = 0; i < 1000 && !std::filesystem::exists(started); ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(std::filesystem::exists(started)) << "the script started";
        if (std::string(ending) == "quit")
            server.send("quit\n");
        else
            server.signal(SIGTERM);
        client.join();
        EXPECT_EQ(status, "503");
        EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
        const std::vector<std::string> log = accessLog(server.output());
        ASSERT_EQ(log.size(), 1u) << server.output();
        EXPECT_NE(log[0].find("\"GET /cgi-bin/slow.sh\" --> 503 "), std::string::npos) << log[0];
    }
}

// A peer with a small receive buffer: a large answer waits in the server's
// output while it reads slowly.
int connectReadingSlowly(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int size = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Every script request the end finds unanswered gets 503 and a log line, and
// its connection closes: scripts running, scripts waiting for a runner, and
// a script asked for while the last answers still go out (a large download
// keeps that short while open).
TEST_F(KerbolanConsoleTest, ScriptRequestsTheEndFindsUnansweredGet503AndALogLine)
{
    Site site("drainscripts");
    writeSite(site);
    site.write("big.bin", std::string(32 * 1024 * 1024, 'b'));
    site.write("cgi-bin/hello.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello\\n'\n", true);
    // Notes that it runs, then waits for a gate the test never opens: only
    // the end stops it.
    site.write("cgi-bin/gated.sh", "#!/bin/sh\necho $$ > \".gated-$$.pid\"\nread line < .gate\necho never\n", true);
    const std::filesystem::path gate = site.dir() / ".gate";
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const int gateFd = ::open(gate.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(gateFd, 0);
    site.writeConfig();
    // 256 descriptors leave room for five script runners, four of which
    // one script may take.
    Server server("/bin/sh", site.dir(), {"-c", "ulimit -n 256 && exec '" + program("kerbolan") + "'"});
    const int port = server.port("http");
    ASSERT_TRUE(Server::waitForPort(port)) << server.output() << server.errors();

    const auto running = [&] { return site.filesStartingWith(".gated-"); };
    // Each script request has another behind it, which the 503 that closes
    // the connection leaves unanswered.
    const std::string fileRequest = "GET /files/data.txt HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<int> scripts;
    for (int i = 0; i < 7; ++i) {
        scripts.push_back(rawConnect(port));
        ASSERT_GE(scripts.back(), 0);
        ASSERT_TRUE(rawSend(scripts.back(), "GET /cgi-bin/gated.sh HTTP/1.1\r\nHost: x\r\n\r\n" + fileRequest));
        // Four run; the three after them wait for a runner.
        for (int wait = 0; i == 3 && wait < 500 && running() < 4; ++wait)
            std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(running(), 4u);

    const int download = connectReadingSlowly(port);
    ASSERT_GE(download, 0);
    ASSERT_TRUE(rawSend(download, "GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(rawReadUntil(download, std::string(1000, 'b'), 10s).find("HTTP/1.1 200 OK"), 0u);
    const int kept = rawConnect(port);
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(rawSend(kept, "GET /files/data.txt HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_NE(rawReceiveAnswer(kept, 10s).find("plain file contents"), std::string::npos);

    server.signal(SIGTERM);
    // The listener is closed first; the download keeps the end waiting.
    for (int wait = 0; wait < 500 && portAccepts(port); ++wait)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(rawSend(kept, "GET /cgi-bin/hello.sh HTTP/1.1\r\nHost: x\r\n\r\n" + fileRequest));
    scripts.push_back(kept);
    for (int fd : scripts) {
        const std::string answer = rawReadAll(fd, 10s);
        EXPECT_EQ(answer.find("HTTP/1.1 503 Service Unavailable\r\n"), 0u) << answer;
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("plain file contents"), std::string::npos) << answer;
        rawClose(fd);
    }
    rawClose(download);
    ::close(gateFd);
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();

    std::size_t gated = 0, hello = 0;
    for (const std::string& line : accessLog(server.output())) {
        gated += line.find("\"GET /cgi-bin/gated.sh\" --> 503 ") != std::string::npos ? 1 : 0;
        hello += line.find("\"GET /cgi-bin/hello.sh\" --> 503 ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(gated, 7u) << server.output();
    EXPECT_EQ(hello, 1u) << server.output();
}

TEST_F(KerbolanConsoleTest, SignalsEndTheProgramLikeQuit)
{
    // SIGHUP too (a closed terminal, a dropped ssh session): orderly, exit 0,
    // every answer's log line written.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        Site site("signal");
        writeSite(site);
        site.writeConfig();
        Server server(program("kerbolan_ssl"), site.dir());
        const int httpPort = server.port("http");
        ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();
        std::string report;
        EXPECT_TRUE(everyThreadBlocksTheStopSignals(server.pid(), report)) << report;
        const int answers = 5;
        for (int i = 0; i < answers; ++i)
            EXPECT_EQ(statusOf(http(httpPort, "/files/data.txt")), "200");
        server.signal(signal);
        EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
        EXPECT_FALSE(portAccepts(httpPort));
        EXPECT_EQ(accessLog(server.output()).size(), std::size_t{answers}) << server.output();
    }
}

TEST_F(KerbolanConsoleTest, AtTheEndOfInputItKeepsServingWithoutSpinning)
{
    for (bool devNull : {true, false}) {
        Site site("eof");
        writeSite(site);
        site.writeConfig();
        Server server(program("kerbolan"), site.dir(), {}, devNull);
        if (!devNull)
            server.closeInput();
        const int httpPort = server.port("http");
        ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();
        const long before = server.cpuTicks();
        std::this_thread::sleep_for(1s);
        const long used = server.cpuTicks() - before;
        EXPECT_LT(used, 50) << "clock ticks used in one idle second";
        EXPECT_FALSE(server.waitExit(10ms));
        EXPECT_NE(statusOf(http(httpPort, "/files/data.txt")), "000");
        server.signal(SIGINT);
        EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
    }
}

} // namespace

namespace {

// Started with standard descriptors closed, the program puts /dev/null on
// them before it opens anything: its own pipes and sockets never take 0-2
// (a stop pipe on descriptor 2 would turn every error line into a stop).
TEST_F(KerbolanConsoleTest, ClosedStandardDescriptorsAreOpenedOnDevNull)
{
    const std::vector<std::vector<int>> closedSets = {{0, 1, 2}, {1, 2}, {0}, {2}};
    for (const std::vector<int>& closed : closedSets) {
        std::string name;
        for (int fd : closed)
            name += std::to_string(fd);
        Site site("closed" + name);
        writeSite(site);
        // Without key files the HTTPS server writes its error line at start.
        site.writeConfig();
        Launch launch;
        launch.closed = closed;
        Server server(program("kerbolan_ssl"), site.dir(), launch);
        const int httpPort = server.port("http");
        ASSERT_TRUE(Server::waitForPort(httpPort)) << name;
        for (int fd = 0; fd <= 2; ++fd) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(
                "/proc/" + std::to_string(server.pid()) + "/fd/" + std::to_string(fd), error);
            const bool wasClosed = std::find(closed.begin(), closed.end(), fd) != closed.end();
            if (wasClosed)
                EXPECT_EQ(target.string(), "/dev/null") << "descriptor " << fd << " of set " << name;
            else
                EXPECT_NE(target.string(), "/dev/null") << "descriptor " << fd << " of set " << name;
        }
        // A CGI program's error line goes to the server's standard error.
        site.write("cgi-bin/warn.sh", "#!/bin/sh\necho warning >&2\nprintf 'Content-Type: text/plain\\r\\n\\r\\nok'\n",
                   true);
        EXPECT_EQ(curl(http(httpPort, "/cgi-bin/warn.sh")), "ok") << name;
        EXPECT_EQ(statusOf(http(httpPort, "/files/data.txt")), "200") << name;
        EXPECT_FALSE(server.waitExit(10ms)) << name;
        server.signal(SIGTERM);
        EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << name;
    }
}

// "kerbolan &" in an interactive shell: the user's next line must not stop
// the program (a read of the terminal from the background would); the
// console waits for the foreground and the program keeps serving meanwhile.
// After "fg" the read is tried again, and "quit" ends the program.
TEST_F(KerbolanConsoleTest, InTheBackgroundOfATerminalTypedLinesDoNotStopItAndAfterFgQuitEndsIt)
{
    Site site("background");
    writeSite(site);
    site.writeConfig();
    Launch launch;
    launch.backgroundOfTerminal = true;
    Server server(program("kerbolan"), site.dir(), launch);
    const int httpPort = server.port("http");
    ASSERT_TRUE(Server::waitForPort(httpPort)) << server.errors();
    server.send("ls\n");
    // The console polls the terminal and the stop signals together (two
    // descriptors); once its read of the terminal has failed in the
    // background it waits on the stop signals alone.
    ASSERT_TRUE(server.waitUntilPolling(1)) << "the console never tried to read in the background";
    EXPECT_EQ(statusOf(http(httpPort, "/files/data.txt")), "200");
    EXPECT_NE(server.processState(), "T");
    server.send("quit\n");
    EXPECT_EQ(statusOf(http(httpPort, "/files/data.txt")), "200") << "not read in the background";
    server.foreground();
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
    EXPECT_FALSE(portAccepts(httpPort));
}

} // namespace
