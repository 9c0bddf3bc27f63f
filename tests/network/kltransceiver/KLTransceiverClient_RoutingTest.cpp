// Routing, static files, CGI programs and PHP scripts end to end: a real
// HTTP server on a free loopback port, curl and raw sockets as clients, the
// real php-cgi and small /bin/sh programs in a temporary site folder.
#include "network/KLHttpLimits.h"
#include "network/kltransceiver/KLTransceiverClient.h"

#include "platform/KLPlatformProcess.h"
#include "platform/KLPlatformSocket.h"
#include "support/KLTestCommand.h"
#include "support/KLTestServer.h"
#include "support/KLTestSockets.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The site lives in a folder whose name has a blank, so every script and
// program path handed to a child has one.
class RoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
        std::random_device random;
        top_ = fs::temp_directory_path() / ("klsite_" + std::to_string(random()));
        site_ = top_ / "my site";
        fs::create_directories(site_ / "sub");
        fs::create_directories(site_ / "cgi-bin");
        write("index.php", "<?php echo 'index:', $_SERVER['REQUEST_METHOD'];");
        write("index.html", "<p>static start</p>");
        write("a.html", "hello");
        write(".hidden", "hidden");
        write("privkey.pem", "-----BEGIN PRIVATE KEY-----");
        write("kerbolan.xml", "<kerbolan/>");
        write("form.php", "<?php echo 'x=', $_GET['x'] ?? '-', ' y=', $_POST['y'] ?? '-';");
        write("upload.php",
              "<?php $f = $_FILES['f']; echo $f['name'], ':', $f['size'], ':', file_get_contents($f['tmp_name']);");
        write("redirect.php", "<?php header('Location: /a.html');");
        write("gone.php", "<?php http_response_code(404); echo 'gone';");
        write("server.php", "<?php foreach (['REDIRECT_STATUS', 'SCRIPT_FILENAME', 'REQUEST_METHOD', 'QUERY_STRING',"
                            " 'HTTP_HOST', 'CONTENT_TYPE', 'CONTENT_LENGTH'] as $k) echo $k, '=', $_SERVER[$k] ?? '-', "
                            "\"\\n\";");
        program("lf.sh", "printf 'Content-Type: text/plain\\n\\nlf body\\n'");
        program("cat.sh", "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'; exec cat");
        program("env.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'; env");
        program("hang.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\npartial'; exec sleep 30");
        write("cgi-bin/plain.sh", "#!/bin/sh\necho never\n");
        std::ofstream(top_ / "outside.txt") << "outside";
        fs::create_symlink(top_ / "outside.txt", site_ / "link-out");
        fs::create_symlink("/bin/sh", site_ / "cgi-bin" / "sh");

        port_ = startOn(server_, "30000");
        ASSERT_NE(port_, 0u);
        base_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    // Starts an HTTP server for the site with a CGI time limit (none set
    // when empty); its port.
    unsigned startOn(KLTestServer& server, const std::string& timeLimitMs)
    {
        std::map<std::string, std::string> settings{{"_baseDirectoryHTTP", site_.string()}};
        if (!timeLimitMs.empty())
            settings["_cgitimelimitms"] = timeLimitMs;
        server.useClient([settings](const KLServerCallback& callback, const std::map<std::string, std::string>&,
                                    KLTransceiverApplication* application) {
            return std::make_shared<KLTransceiverClient>(callback, settings, application);
        });
        return server.start(3);
    }
    void TearDown() override { fs::remove_all(top_); }

    void write(const std::string& name, const std::string& text) { std::ofstream(site_ / name) << text; }
    void program(const std::string& name, const std::string& body)
    {
        write("cgi-bin/" + name, "#!/bin/sh\n" + body + "\n");
        fs::permissions(site_ / "cgi-bin" / name, fs::perms::owner_all);
    }

    std::string curl(const std::string& arguments) { return testRun("curl -s --max-time 20 " + arguments).output; }
    // Status line, header lines and body of a curl request.
    std::string curlWithHeaders(const std::string& arguments) { return curl("-i " + arguments); }

    // Sends raw bytes on a new connection and reads until the server closes.
    std::string exchange(const std::string& bytes)
    {
        const int fd = testConnect(port_);
        EXPECT_GE(fd, 0);
        testSendAll(fd, bytes);
        std::string answer = testReceiveUntilClosed(fd, 10s);
        testClose(fd);
        return answer;
    }
    static std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

    fs::path top_, site_;
    KLTestServer server_;
    unsigned port_ = 0;
    std::string base_;
};

TEST_F(RoutingTest, StartPageRunsIndexPhpBeforeIndexHtml)
{
    EXPECT_EQ(curl(base_ + "/"), "index:GET");
    fs::remove(site_ / "index.php");
    EXPECT_EQ(curl(base_ + "/"), "<p>static start</p>");
}

TEST_F(RoutingTest, FilesAreSentWithTheirLengthAndMediaType)
{
    EXPECT_EQ(exchange("GET /a.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nServer: tandrel/1.28.1(96)\r\nContent-Length: 5\r\n"
              "Content-Type: text/html\r\n\r\nhello");
    // A directory is an empty file.
    EXPECT_EQ(exchange("GET /sub HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"),
              "HTTP/1.1 200 OK\r\nServer: tandrel/1.28.1(96)\r\nContent-Length: 0\r\n"
              "Content-Type: application/octet-stream\r\n\r\n");
}

TEST_F(RoutingTest, PhpScriptsGetQueriesFormsUploadsAndTheirVariables)
{
    EXPECT_EQ(curl("'" + base_ + "/form.php?x=1'"), "x=1 y=-");
    EXPECT_EQ(curl("-d 'y=two+words' " + base_ + "/form.php"), "x=- y=two words");
    fs::path upload = top_ / "up.txt";
    std::ofstream(upload) << "file body";
    EXPECT_EQ(curl("-F 'f=@" + upload.string() + "' " + base_ + "/upload.php"), "up.txt:9:file body");
    EXPECT_EQ(curl("'" + base_ + "/server.php?q=a%20b'"),
              "REDIRECT_STATUS=CGI\nSCRIPT_FILENAME=" + fs::canonical(site_ / "server.php").string() +
                  "\nREQUEST_METHOD=GET\nQUERY_STRING=q=a%20b\nHTTP_HOST=127.0.0.1:" + std::to_string(port_) +
                  "\nCONTENT_TYPE=-\nCONTENT_LENGTH=-\n");
    EXPECT_EQ(curl("-d 'a=1' " + base_ + "/server.php"),
              "REDIRECT_STATUS=CGI\nSCRIPT_FILENAME=" + fs::canonical(site_ / "server.php").string() +
                  "\nREQUEST_METHOD=POST\nQUERY_STRING=-\nHTTP_HOST=127.0.0.1:" + std::to_string(port_) +
                  "\nCONTENT_TYPE=application/x-www-form-urlencoded\nCONTENT_LENGTH=3\n");
}

// curl waits for the interim answer far longer than its whole time limit
// here: only a server that sends "100 Continue" after the header block (or
// answers at once) gets the body and finishes in time.
TEST_F(RoutingTest, ExpectContinueGetsTheInterimAnswerAndARefusedBodyIsNotAwaited)
{
    const std::string waitLong = "--expect100-timeout 120 -H 'Expect: 100-continue' ";
    EXPECT_EQ(curl(waitLong + "-d 'y=two' " + base_ + "/form.php"), "x=- y=two");
    const std::string exchangeText = curl("-v " + waitLong + "-d 'y=three' " + base_ + "/form.php 2>&1");
    const std::string interim = "HTTP/1.1 100 Continue";
    const std::size_t first = exchangeText.find(interim);
    EXPECT_NE(first, std::string::npos) << exchangeText;
    EXPECT_EQ(exchangeText.find(interim, first + 1), std::string::npos) << "sent once: " << exchangeText;
    // A body over the limit is refused on its announced length.
    EXPECT_EQ(curl("-o /dev/null -w '%{http_code}' " + waitLong +
                   "-H 'Content-Length: " + std::to_string(KLHttpLimits::body + 1) + "' -d 'x' " + base_ + "/form.php"),
              "413");
}

TEST_F(RoutingTest, PhpHeaderLinesAndStatusReachTheAnswer)
{
    std::string page = curlWithHeaders(base_ + "/form.php?x=1");
    EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("Content-Length: 7\r\n"), std::string::npos) << page;
    EXPECT_NE(page.find("Content-type: text/html"), std::string::npos) << page;
    // The script's own type only: no media type of the server's beside it.
    EXPECT_EQ(page.find("Content-Type:"), std::string::npos) << page;

    std::string redirect = curlWithHeaders(base_ + "/redirect.php");
    EXPECT_EQ(statusLine(redirect).substr(0, 13), "HTTP/1.1 302 ") << redirect;
    EXPECT_NE(redirect.find("Location: /a.html\r\n"), std::string::npos) << redirect;
    EXPECT_EQ(curl("-L " + base_ + "/redirect.php"), "hello");

    std::string gone = curlWithHeaders(base_ + "/gone.php");
    EXPECT_EQ(statusLine(gone).substr(0, 13), "HTTP/1.1 404 ") << gone;
    EXPECT_EQ(gone.substr(gone.size() - 4), "gone");
}

TEST_F(RoutingTest, CgiProgramsRunWithTheirBodyAndOutput)
{
    // LF-only header lines still end the child's header block.
    std::string lf = curlWithHeaders(base_ + "/cgi-bin/lf.sh");
    EXPECT_EQ(statusLine(lf), "HTTP/1.1 200 OK");
    EXPECT_EQ(lf.substr(lf.size() - 8), "lf body\n") << lf;

    // A body larger than any pipe goes through a program that reads to the
    // end of its input, and comes back whole.
    std::string big(1 << 20, 'x');
    for (std::size_t i = 0; i < big.size(); i += 97)
        big[i] = static_cast<char>('a' + i % 26);
    fs::path bodyFile = top_ / "big.bin";
    std::ofstream(bodyFile, std::ios::binary) << big;
    EXPECT_TRUE(curl("--data-binary '@" + bodyFile.string() + "' " + base_ + "/cgi-bin/cat.sh") == big);
}

TEST_F(RoutingTest, ProgramsThatFailOrHangGetErrorAnswersAndTheServerGoesOn)
{
    testing::internal::CaptureStdout();
    std::string plain = curlWithHeaders(base_ + "/cgi-bin/plain.sh");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(statusLine(plain), "HTTP/1.1 502 Server Error");
    EXPECT_NE(printed.find("Error on CreateProcess\n"), std::string::npos);

    EXPECT_EQ(statusLine(curlWithHeaders(base_ + "/cgi-bin/missing.sh")), "HTTP/1.1 404 Not Found");

    // A server with a short time limit, so the test need not wait long.
    KLTestServer shortLimit;
    const std::string shortBase = "http://127.0.0.1:" + std::to_string(startOn(shortLimit, "700"));
    std::string hang = curlWithHeaders(shortBase + "/cgi-bin/hang.sh");
    EXPECT_EQ(statusLine(hang), "HTTP/1.1 504 Gateway Timeout") << hang;
    EXPECT_EQ(curl(shortBase + "/a.html"), "hello");

    // Without the setting the hub's own limit holds.
    KLHttpLimits limits;
    limits.scriptTimeLimitMilliseconds = 700;
    KLTestServer hubLimit(limits);
    const std::string hubBase = "http://127.0.0.1:" + std::to_string(startOn(hubLimit, ""));
    EXPECT_EQ(statusLine(curlWithHeaders(hubBase + "/cgi-bin/hang.sh")), "HTTP/1.1 504 Gateway Timeout");
}

TEST_F(RoutingTest, HostilePathsGetNotFoundAndRunNothing)
{
    const fs::path marker = top_ / "pwned";
    const std::string command = "touch '" + marker.string() + "'";
    const std::string paths[] = {
        "/cgi-bin/../../../../../../bin/sh",
        "/cgi-bin/sh",
        "/sub/../a.html",
        "/sub/../../outside.txt",
        "//cgi-bin/cat.sh",
        "//.hidden",
        "/.hidden",
        "/./a.html",
        "/link-out",
        "/privkey.pem",
        "/kerbolan.xml",
        std::string("/a.html\0.php", 12),
        "/a\x01.html",
    };
    auto hasControlByte = [](const std::string& path) {
        for (char c : path)
            if (static_cast<unsigned char>(c) < 0x20)
                return true;
        return false;
    };
    for (const std::string& path : paths) {
        for (const char* method : {"GET", "POST"}) {
            std::string request = std::string(method) + " " + path + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
            if (std::string(method) == "POST")
                request += "Content-Length: " + std::to_string(command.size()) + "\r\n";
            request += "\r\n";
            if (std::string(method) == "POST")
                request += command;
            std::string answer = exchange(request);
            // The message parser may refuse control bytes in the request
            // line before the router sees them; then the answer is 400.
            if (hasControlByte(path))
                EXPECT_NE(statusLine(answer).find(" 40"), std::string::npos) << method << " " << path;
            else
                EXPECT_EQ(statusLine(answer), "HTTP/1.1 404 Not Found") << method << " " << path;
            EXPECT_EQ(answer.find("hello"), std::string::npos) << method << " " << path;
            EXPECT_EQ(answer.find("PRIVATE"), std::string::npos) << method << " " << path;
            EXPECT_EQ(answer.find("outside"), std::string::npos) << method << " " << path;
        }
    }
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RoutingTest, RequestsCannotSetTheProxyOfScriptsNorTouchTheServersEnvironment)
{
    const auto before = klplatform::environmentEntries();
    std::string env = curl("-H 'Proxy: http://evil:1' -H 'X-Custom: a b' " + base_ + "/cgi-bin/env.sh");
    EXPECT_EQ(env.find("HTTP_PROXY"), std::string::npos) << env;
    EXPECT_NE(env.find("HTTP_X_CUSTOM=a b\n"), std::string::npos) << env;
    EXPECT_NE(env.find("REDIRECT_STATUS=CGI\n"), std::string::npos) << env;
    EXPECT_EQ(klplatform::environmentEntries(), before);
}

TEST_F(RoutingTest, OtherMethodsOnScriptsAndMissingPathsGetNotFound)
{
    EXPECT_EQ(statusLine(exchange("NONE /form.php HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 404 Not Found");
    EXPECT_EQ(statusLine(exchange("ANSWER /cgi-bin/env.sh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 404 Not Found");
    // Files are sent for any method.
    EXPECT_EQ(statusLine(exchange("NONE /a.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(exchange("GET /missing.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 404 Not Found");
}

TEST_F(RoutingTest, FormBodiesWithTooManyFieldsAreRefusedLikeSuchQueries)
{
    auto fields = [](int n) {
        std::string text = "y=1";
        for (int i = 1; i < n; ++i)
            text += "&f=" + std::to_string(i);
        return text;
    };
    const fs::path atLimit = top_ / "at-limit.txt", over = top_ / "over.txt";
    std::ofstream(atLimit) << fields(1000);
    std::ofstream(over) << fields(1001);
    auto status = [this](const std::string& arguments) { return curl("-o /dev/null -w '%{http_code}' " + arguments); };
    // Whoever would answer: a file, a script, nothing.
    EXPECT_EQ(status("--data-binary '@" + atLimit.string() + "' " + base_ + "/a.html"), "200");
    EXPECT_EQ(status("--data-binary '@" + over.string() + "' " + base_ + "/a.html"), "400");
    EXPECT_EQ(status("--data-binary '@" + over.string() + "' " + base_ + "/form.php"), "400");
    EXPECT_EQ(status("--data-binary '@" + over.string() + "' " + base_ + "/missing.html"), "400");
    EXPECT_EQ(curl("--data-binary '@" + atLimit.string() + "' " + base_ + "/form.php"), "x=- y=1");
    // The same fields in a query.
    EXPECT_EQ(status("'" + base_ + "/a.html?" + fields(1001) + "'"), "400");
    EXPECT_EQ(status("'" + base_ + "/a.html?" + fields(1000) + "'"), "200");
}

// While the server has no descriptor left, an existing file is answered 503
// (try again), not 404; a missing one is still not found, and once
// descriptors are free again the file is sent.
TEST_F(RoutingTest, FileThatCannotBeOpenedForWantOfDescriptorsIsUnavailable)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs every descriptor; the sanitizer runtime needs some too";
#endif
    namespace P = klplatform;
    const std::string ask = "GET /a.html HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\nServer: tandrel/1.28.1(96)\r\nContent-Length: 5\r\n"
                           "Content-Type: text/html\r\n\r\nhello";
    // Connected and served once before the shortage: the connection needs
    // no new descriptor on either side.
    const int fd = testConnect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testSendAll(fd, ask));
    ASSERT_EQ(testReceiveUntil(fd, "hello", 10s), ok);

    const long previous = P::setDescriptorLimit(512);
    std::vector<int> filler;
    for (int spare; (spare = P::duplicateAtLeast(fd, 0)) >= 0;)
        filler.push_back(spare);
    // The router's file, an application's answer with a file, a missing file.
    std::string appFile = (site_ / "a.html").string();
    appFile.replace(appFile.find(' '), 1, "%20");
    const bool sent = testSendAll(fd, ask + "GET /?kerboid=t&kerbocommand=file:" + appFile +
                                          " HTTP/1.1\r\nHost: h\r\n\r\nGET /missing.html HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string during = testReceiveUntil(fd, "Startseite</a>", 10s);
    for (int spare : filler)
        P::closeDescriptor(spare);
    P::setDescriptorLimit(previous);

    EXPECT_TRUE(sent);
    const std::string unavailable =
        "HTTP/1.1 503 Service Unavailable\r\nServer: tandrel/1.28.1(96)\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(during.substr(0, during.find("HTTP/1.1 404")), unavailable + unavailable);
    EXPECT_NE(during.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos) << during;
    ASSERT_TRUE(testSendAll(fd, ask));
    EXPECT_EQ(testReceiveUntil(fd, "hello", 10s), ok);
    testClose(fd);
}

TEST_F(RoutingTest, NotFoundAnswerIsTheGeneratedHtmlPage)
{
    const std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<title>Error 404 - not found</title>\n</head>\n"
                             "<body><h1>Error 404 - not found</h1>The requested page was not found or the project "
                             "was timed out.<br />\n<a href=\"/\">Startseite</a>\n</body>\n</html>";
    EXPECT_EQ(exchange("GET /missing.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"),
              "HTTP/1.1 404 Not Found\r\nServer: tandrel/1.28.1(96)\r\nContent-Length: " + std::to_string(page.size()) +
                  "\r\nContent-Type: text/html\r\n\r\n" + page);
}

} // namespace
