// Routing, static files, CGI programs and PHP scripts end to end: a real
// HTTP server on a free loopback port, curl and raw sockets as clients, the
// real php-cgi and small /bin/sh programs in a temporary site folder.
#include "network/http/KLHttpLimits.h"
#include "network/http/KLXHeader.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "network/kltransceiver/KLTransceiver.h"

#include "core/KLConsole.h"
#include "platform/KLPlatformProcess.h"
#include "platform/KLPlatformTime.h"
#include "platform/KLPlatformSocket.h"
#include "tests/platform/support/KLTestDescriptors.h"
#include "support/KLTestCertificates.h"
#include "support/KLTestCommand.h"
#include "support/KLTestHttpHead.h"
#include "support/KLTestServer.h"
#include "support/KLTestSockets.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The site lives in a folder whose name has a blank, so every script and
// program path handed to a child has one.
class KLTransceiverClient_RoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::signal(SIGPIPE, SIG_IGN);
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
        write("status.php", "<?php header_remove('X-Powered-By'); http_response_code((int) $_GET['c']);"
                            " echo 'status ', $_GET['c'], \" from php\\n\";");
        fs::create_directories(site_ / "docs");
        write("docs/index.html", "docs");
        // The CGI variables as each kind of script sees them, one per line.
        const std::string names = "GATEWAY_INTERFACE SERVER_PROTOCOL SERVER_SOFTWARE SERVER_NAME SERVER_PORT "
                                  "REMOTE_ADDR REMOTE_PORT REQUEST_METHOD QUERY_STRING SCRIPT_NAME REQUEST_URI "
                                  "DOCUMENT_ROOT HTTPS HTTP_PROXY PATH_INFO CONTENT_TYPE CONTENT_LENGTH "
                                  "SCRIPT_FILENAME REDIRECT_STATUS";
        program("vars.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\nfor name in " + names +
                               "; do eval \"echo $name=\\${$name-unset}\"; done");
        write("vars.php", "<?php foreach (explode(' ', '" + names +
                              " PHP_SELF') as $k) echo $k, '=', $_SERVER[$k] ?? 'unset', \"\\n\";"
                              " echo 'GET=', json_encode($_GET), \"\\n\";");
        write("cgi-bin/plain.sh", "#!/bin/sh\necho never\n");
        std::ofstream(top_ / "outside.txt") << "outside";
        fs::create_symlink(top_ / "outside.txt", site_ / "link-out");
        fs::create_symlink("/bin/sh", site_ / "cgi-bin" / "sh");

        port_ = startOn(server_, "30000");
        ASSERT_NE(port_, 0u);
        base_ = "http://127.0.0.1:" + std::to_string(port_);
    }

    // Starts an HTTP server for the site with a CGI time limit (none set
    // when empty) and an application (the server's own when none is given);
    // its port.
    unsigned startOn(KLTestServer& server, const std::string& timeLimitMs,
                     KLTransceiverApplication* application = nullptr)
    {
        std::map<std::string, std::string> settings{{"_baseDirectoryHTTP", site_.string()}};
        if (!timeLimitMs.empty())
            settings["_cgitimelimitms"] = timeLimitMs;
        server.useClient([settings, application](const KLServerCallback& callback,
                                                 const std::map<std::string, std::string>&,
                                                 KLTransceiverApplication* own) {
            return std::make_shared<KLTransceiverClient>(callback, settings, application ? application : own);
        });
        return server.start(KLProtocolHTTP);
    }
    // The same with the server's own application as it is before any
    // instance is made: it takes no commands, so no body is kept for one.
    unsigned startWithoutCommands(KLTestServer& server) { return startOn(server, "30000", &noCommands_); }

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
    std::string exchange(const std::string& bytes) { return testExchange(port_, bytes, 10s); }
    static std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

    KLTestFolder folder_{"klsite"};
    fs::path top_ = folder_.path();
    fs::path site_;
    struct NoCommands : KLTestApplication {
        bool takesCommands() override { return false; }
    } noCommands_;
    KLTestServer server_;
    unsigned port_ = 0;
    std::string base_;
};

TEST_F(KLTransceiverClient_RoutingTest, StartPageRunsIndexPhpBeforeIndexHtml)
{
    EXPECT_EQ(curl(base_ + "/"), "index:GET");
    fs::remove(site_ / "index.php");
    EXPECT_EQ(curl(base_ + "/"), "<p>static start</p>");
}

// The start of every answer's header block, its Date masked.
const std::string head = testAnswerStart("").substr(2);

TEST_F(KLTransceiverClient_RoutingTest, FilesAreSentWithTheirLengthAndMediaType)
{
    EXPECT_EQ(testMaskDates(exchange("GET /a.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK\r\n" + head +
                  "Content-Length: 5\r\nContent-Type: text/html\r\nConnection: close\r\n\r\nhello");
}

// Whole answers, byte for byte: where an answer ends, what its Connection
// field says, and whether the connection really goes on (a request behind
// each case asks for a file and to close; it is answered only on a
// connection that stayed open, and must be read as an answer of its own).
TEST_F(KLTransceiverClient_RoutingTest, AnswerHeadsAreExact)
{
    const std::string closer = "GET /a.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    const std::string closerAnswer =
        "HTTP/1.1 200 OK\r\n" + head + "Content-Length: 5\r\nContent-Type: text/html\r\nConnection: close\r\n\r\nhello";
    // A refused request is told why in a short page, and the connection
    // closes after it.
    const auto rejected = [](const std::string& status) {
        const std::string page = "<html><body><h1>" + status + "</h1></body></html>";
        return "HTTP/1.1 " + status + "\r\n" + head + "Content-Length: " + std::to_string(page.size()) +
               "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + page;
    };
    const std::string notFoundPage =
        "<!DOCTYPE html>\n<html>\n<head>\n<title>Error 404 - not found</title>\n</head>\n"
        "<body><h1>Error 404 - not found</h1>The requested page was not found or the project "
        "was timed out.<br />\n<a href=\"/\">Startseite</a>\n</body>\n</html>";
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
        bool staysOpen;
    };
    const Case cases[] = {
        {"a script's 204 ends at its header block", "GET /status.php?c=204 HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 204 No Content\r\n" + head + "Content-type: text/html; charset=UTF-8\r\n\r\n", true},
        {"so does its 304", "GET /status.php?c=304 HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 304 Not Modified\r\n" + head + "\r\n", true},
        {"and its 205", "GET /status.php?c=205 HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 205 Reset Content\r\n" + head + "Content-type: text/html; charset=UTF-8\r\n\r\n", true},
        {"a script's interim status is no answer: a bad gateway", "GET /status.php?c=103 HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 502 Server Error\r\n" + head +
             "Content-Length: 51\r\nContent-Type: text/html\r\n\r\n<html><body><h1>502 Server Error</h1></body></html>",
         true},
        {"400: no version", "GET /a.html\r\n\r\n", rejected("400 Bad Request"), false},
        {"400: raw non-ASCII target", "GET /caf\xc3\xa9.html HTTP/1.1\r\nHost: h\r\n\r\n", rejected("400 Bad Request"),
         false},
        {"400: Host of two words", "GET /a.html HTTP/1.1\r\nHost: x y\r\n\r\n", rejected("400 Bad Request"), false},
        {"501: a method in lower case", "get /a.html HTTP/1.1\r\nHost: h\r\n\r\n", rejected("501 Not Implemented"),
         false},
        {"501: HEAD", "HEAD /a.html HTTP/1.1\r\nHost: h\r\n\r\n", rejected("501 Not Implemented"), false},
        {"505", "GET /a.html HTTP/2.0\r\nHost: h\r\n\r\n", rejected("505 HTTP Version Not Supported"), false},
        {"HTTP/1.0 closes and says so", "GET /a.html HTTP/1.0\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + head +
             "Content-Length: 5\r\nContent-Type: text/html\r\nConnection: close\r\n\r\nhello",
         false},
        {"HTTP/1.0 asking to be kept alive is told so", "GET /a.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + head +
             "Content-Length: 5\r\nContent-Type: text/html\r\nConnection: keep-alive\r\n\r\nhello",
         true},
        {"a folder without its slash moves there, query and all", "GET /docs?x=1 HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\n" + head + "Content-Length: 0\r\nLocation: /docs/?x=1\r\n\r\n", true},
        {"a folder with its slash shows its index", "GET /docs/ HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 200 OK\r\n" + head + "Content-Length: 4\r\nContent-Type: text/html\r\n\r\ndocs", true},
        {"a folder without an index moves to its slash too", "GET /sub HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 301 Moved Permanently\r\n" + head + "Content-Length: 0\r\nLocation: /sub/\r\n\r\n", true},
        {"and is not found there", "GET /sub/ HTTP/1.1\r\nHost: h\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\n" + head + "Content-Length: " + std::to_string(notFoundPage.size()) +
             "\r\nContent-Type: text/html\r\n\r\n" + notFoundPage,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(testMaskDates(exchange(c.request + closer)), c.answer + (c.staysOpen ? closerAnswer : ""));
    }
}

// Whatever answers, a script, a file, the router or the parser, the answer
// is dated once, in the fixed form (the exact tables above mask the value
// only where it is well-formed).
TEST_F(KLTransceiverClient_RoutingTest, EveryKindOfAnswerCarriesOneWellFormedDate)
{
    const std::string requests[] = {
        "GET /cgi-bin/lf.sh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
        "GET /cgi-bin/plain.sh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", // 502
        "GET /form.php?x=1 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
        "GET /redirect.php HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
        "GET /gone.php HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
        "POST /a.html HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(KLHttpLimits::body + 1) +
            "\r\n\r\n",                                                                                   // 413
        "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(KLHttpLimits::headerLine + 1, 'x') + "\r\n\r\n", // 431
    };
    testing::internal::CaptureStdout();
    for (const std::string& request : requests) {
        const std::string answer = exchange(request);
        const std::string header = answer.substr(0, answer.find("\r\n\r\n") + 2);
        SCOPED_TRACE(header);
        const std::size_t at = header.find("\r\nDate: ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(header.find("\r\nDate: ", at + 1), std::string::npos) << "one Date only";
        EXPECT_TRUE(testIsHttpDate(header.substr(at + 8, header.find("\r\n", at + 8) - at - 8)));
    }
    testing::internal::GetCapturedStdout();
}

// The variables scripts read, as a CGI program and as a PHP script see
// them, over HTTP and HTTPS, for GET and for a POST to a target with a query
// (a form whose action names an id).
TEST_F(KLTransceiverClient_RoutingTest, ScriptsSeeTheCgiVariablesOfTheirRequest)
{
    const unsigned tlsPort = server_.startHTTPS();
    ASSERT_NE(tlsPort, 0u);
    struct Case {
        bool tls;
        bool post;
        std::string script;
    };
    const Case cases[] = {
        {false, false, "/vars.php"},       {false, true, "/vars.php"},         {true, false, "/vars.php"},
        {true, true, "/vars.php"},         {false, false, "/cgi-bin/vars.sh"}, {false, true, "/cgi-bin/vars.sh"},
        {true, false, "/cgi-bin/vars.sh"}, {true, true, "/cgi-bin/vars.sh"},
    };
    for (const Case& c : cases) {
        const std::string port = std::to_string(c.tls ? tlsPort : port_);
        const std::string target = c.script + "?id=5&x=a%20b";
        SCOPED_TRACE((c.tls ? "https " : "http ") + std::string(c.post ? "POST " : "GET ") + target);
        std::string seen = curl(std::string(c.tls ? "-k " : "") + (c.post ? "-d 'y=1' " : "") + "'" +
                                (c.tls ? "https" : "http") + "://127.0.0.1:" + port + target + "'");
        // The peer's port is whatever the client got; it is checked apart.
        const std::size_t remotePort = seen.find("REMOTE_PORT=");
        ASSERT_NE(remotePort, std::string::npos) << seen;
        const std::size_t end = seen.find('\n', remotePort);
        const std::string peerPort = seen.substr(remotePort + 12, end - remotePort - 12);
        EXPECT_FALSE(peerPort.empty() || peerPort.find_first_not_of("0123456789") != std::string::npos) << seen;
        seen.erase(remotePort, end + 1 - remotePort);

        const bool php = c.script.ends_with(".php");
        std::string expected =
            "GATEWAY_INTERFACE=CGI/1.1\nSERVER_PROTOCOL=HTTP/1.1\n"
            "SERVER_SOFTWARE=tandrel/1.28.1(96)\nSERVER_NAME=127.0.0.1\nSERVER_PORT=" +
            port + "\nREMOTE_ADDR=127.0.0.1\nREQUEST_METHOD=" + (c.post ? "POST" : "GET") +
            "\nQUERY_STRING=id=5&x=a%20b\nSCRIPT_NAME=" + c.script + "\nREQUEST_URI=" + target +
            "\nDOCUMENT_ROOT=" + site_.string() + "\nHTTPS=" + (c.tls ? "on" : "unset") +
            "\nHTTP_PROXY=unset\nPATH_INFO=unset\nCONTENT_TYPE=" +
            (c.post ? "application/x-www-form-urlencoded" : "unset") + "\nCONTENT_LENGTH=" + (c.post ? "3" : "unset") +
            "\nSCRIPT_FILENAME=" + fs::canonical(site_ / c.script.substr(1)).string() + "\nREDIRECT_STATUS=CGI\n";
        if (php)
            expected += "PHP_SELF=" + c.script + "\nGET={\"id\":\"5\",\"x\":\"a b\"}\n";
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(KLTransceiverClient_RoutingTest, PhpScriptsGetQueriesFormsUploadsAndTheirVariables)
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
                  "\nREQUEST_METHOD=POST\nQUERY_STRING=\nHTTP_HOST=127.0.0.1:" + std::to_string(port_) +
                  "\nCONTENT_TYPE=application/x-www-form-urlencoded\nCONTENT_LENGTH=3\n");
    // A form posted to a target with a query sees both.
    EXPECT_EQ(curl("-d 'y=2' '" + base_ + "/form.php?x=1'"), "x=1 y=2");
}

// curl waits for the interim answer far longer than its whole time limit
// here: only a server that sends "100 Continue" after the header block (or
// answers at once) gets the body and finishes in time.
TEST_F(KLTransceiverClient_RoutingTest, ExpectContinueGetsTheInterimAnswerAndARefusedBodyIsNotAwaited)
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

TEST_F(KLTransceiverClient_RoutingTest, PhpHeaderLinesAndStatusReachTheAnswer)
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

TEST_F(KLTransceiverClient_RoutingTest, CgiProgramsRunWithTheirBodyAndOutput)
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

// A script's body is held in memory, and its program reads it from a pipe,
// while the body is at most 1 MiB and fits in what the bodies of all
// connections may hold together; otherwise the program reads it from an
// unnamed file. Bodies that end give their memory back, and later bodies are
// held in memory again.
TEST_F(KLTransceiverClient_RoutingTest, ScriptBodiesPastTheMemoryBudgetGoToAFileUntilTheBudgetIsFreeAgain)
{
    // Tells what its input is, then echoes it.
    program("input.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\n"
                        "if [ -f /dev/stdin ]; then printf 'file %s:' \"$(readlink /proc/self/fd/0)\"\n"
                        "else printf 'pipe:'; fi\nexec cat");
    constexpr std::uint64_t inMemory = KLHttpLimits::bodyInMemory;
    KLHttpLimits limits;
    limits.bufferedBodies = inMemory + inMemory / 2;
    KLTestServer budgeted(limits);
    const unsigned port = startWithoutCommands(budgeted);
    ASSERT_NE(port, 0u);
    const KLBodyBudget& budget = budgeted.hub().bodyBudget();
    // True once the bodies in memory hold this many bytes (bounded).
    const auto waitForHeld = [&budget](std::uint64_t bytes) {
        for (int i = 0; i < 1000 && budget.used() != bytes; ++i)
            std::this_thread::sleep_for(5ms);
        return budget.used() == bytes;
    };
    // Posts a body of the length; where the program read it from ("pipe" or
    // "file"), or the answer when it is not the body read back. The file is
    // a temporary one without a name.
    const auto post = [&](std::uint64_t length, std::uint64_t heldBefore) {
        const std::string body = testBigBody(length);
        const int fd = testConnect(port);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(testSendAll(fd, "POST /cgi-bin/input.sh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                                    "Content-Length: " +
                                        std::to_string(length) + "\r\n\r\n" + body));
        const std::string answer = testReceiveUntilClosed(fd, 10s);
        testClose(fd);
        EXPECT_TRUE(waitForHeld(heldBefore)) << "the body's memory came back: " << budget.used();
        const std::size_t head = answer.find("\r\n\r\n");
        const std::size_t colon = answer.find(':', head);
        if (answer.rfind("HTTP/1.1 200 OK\r\n", 0) != 0 || colon == std::string::npos ||
            answer.compare(colon + 1, std::string::npos, body) != 0)
            return answer.substr(0, 200);
        const std::string input = answer.substr(head + 4, colon - head - 4);
        if (input.starts_with("file /") && input.ends_with(" (deleted)"))
            return std::string("file");
        return input;
    };

    EXPECT_EQ(post(1000, 0), "pipe");
    EXPECT_EQ(post(inMemory, 0), "pipe");
    EXPECT_EQ(post(inMemory + 1, 0), "file") << "past 1 MiB, however free the budget";

    // Bodies that no answer reads (a file's, the not-found page's) are
    // dropped as they arrive: once told to come, they hold nothing of the
    // budget.
    std::vector<int> unread;
    for (const char* path : {"/a.html", "/missing.html"}) {
        unread.push_back(testConnect(port));
        ASSERT_GE(unread.back(), 0);
        ASSERT_TRUE(testSendAll(unread.back(), std::string("POST ") + path + " HTTP/1.1\r\nHost: h\r\n" +
                                                   "Content-Length: " + std::to_string(8 * inMemory) +
                                                   "\r\nExpect: 100-continue\r\n\r\n"));
        EXPECT_NE(testReceiveUntil(unread.back(), "\r\n\r\n", 10s).find("100 Continue"), std::string::npos) << path;
        EXPECT_EQ(budget.used(), 0u) << path;
    }
    EXPECT_EQ(post(inMemory, 0), "pipe");
    for (int fd : unread)
        testReset(fd);

    // A peer whose body of 1 MiB is on its way holds that much from its
    // header block on: what is left takes half a MiB.
    const int holder = testConnect(port);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(testSendAll(holder, "POST /cgi-bin/input.sh HTTP/1.1\r\nHost: h\r\nContent-Length: " +
                                        std::to_string(inMemory) + "\r\n\r\nfirst bytes"));
    ASSERT_TRUE(waitForHeld(inMemory));
    EXPECT_EQ(post(inMemory / 2 + 1, inMemory), "file");
    EXPECT_EQ(post(inMemory / 2, inMemory), "pipe");
    EXPECT_EQ(post(1000, inMemory), "pipe");

    // Once that peer is gone, its memory is free for bodies again.
    testReset(holder);
    ASSERT_TRUE(waitForHeld(0));
    EXPECT_EQ(post(inMemory, 0), "pipe");
    EXPECT_EQ(post(inMemory / 2 + 1, 0), "pipe");
}

TEST_F(KLTransceiverClient_RoutingTest, AScriptRequestWhoseConnectionWentWhileItWasHandedOverStartsNothing)
{
    // The peer reset while its request was on its way to the handler: the
    // server has forgotten the connection, so the answer cannot be deferred.
    // No child may start for it, least of all on the handing thread, where
    // nothing could ever stop it.
    program("mark.sh", "touch \"$DOCUMENT_ROOT/marked\"; printf 'Content-Type: text/plain\\r\\n\\r\\nran'");
    auto request = std::make_shared<KLXHeader>(KLMessageKindPost, false, KLProtocolHTTP);
    request->setRole(KLMessageRoleRequest);
    request->body().write("GET /cgi-bin/mark.sh HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_EQ(request->readHeaderBlock({}), KLParseResult::Complete);
    const std::string serverName = server_.events(KLServerEventListening).front().values.at("ID");
    const auto server = server_.hub().findServer(serverName);
    ASSERT_TRUE(server);
    request->appendRoute("a connection that is gone");
    request->appendRoute(serverName);

    EXPECT_TRUE(server_.client().deliverHeader(server->serverId(), *request));
    EXPECT_FALSE(fs::exists(site_ / "marked"));
    // The same script still runs for a peer that stays.
    EXPECT_EQ(curl(base_ + "/cgi-bin/mark.sh"), "ran");
    EXPECT_TRUE(fs::exists(site_ / "marked"));
}

TEST_F(KLTransceiverClient_RoutingTest, BodiesInFilesPastTheirByteBudgetAreRefusedWithALineThatSaysWhy)
{
    program("count.sh", "printf 'Content-Type: text/plain\\r\\n\\r\\n'\nwc -c | tr -d ' '");
    KLHttpLimits limits;
    limits.spooledBodies = 3000000;
    KLTestServer budgeted(limits);
    const unsigned port = startWithoutCommands(budgeted);
    ASSERT_NE(port, 0u);
    const KLBodyBudget& spooled = budgeted.hub().spooledBodyBytes();
    const auto post = [port](std::uint64_t length) {
        const int fd = testConnect(port);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(testSendAll(fd, "POST /cgi-bin/count.sh HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
                                    "Content-Length: " +
                                        std::to_string(length) + "\r\n\r\n" + testBigBody(length)));
        const std::string answer = testReceiveUntilClosed(fd, 10s);
        testClose(fd);
        return statusLine(answer) + " " + answer.substr(answer.find("\r\n\r\n") + 4);
    };

    // A peer whose body of 2 MB is on its way holds its file and its bytes.
    const int holder = testConnect(port);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(testSendAll(holder, "POST /cgi-bin/count.sh HTTP/1.1\r\nHost: h\r\nContent-Length: 2000000\r\n\r\n"
                                    "first bytes"));
    for (int i = 0; i < 1000 && spooled.used() == 0; ++i)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(spooled.used(), 2000000u);

    std::string printed;
    {
        // A second after any earlier line of the kind.
        klplatform::advanceSteadyClockForTests(2000000000);
        klconsole::Capture console;
        // A body that would take the files past their budget is refused.
        EXPECT_EQ(post(1500000), "HTTP/1.1 503 Service Unavailable "
                                 "<html><body><h1>503 Service Unavailable</h1></body></html>");
        // One that memory holds is not.
        EXPECT_EQ(post(1000000), "HTTP/1.1 200 OK 1000000\n");
        printed = console.err();
    }
    EXPECT_EQ(
        printed,
        "request body of 1500000 bytes not kept in a file: bodies and script answers in files hold 2000000 of their "
        "3000000 bytes\n");

    // Once that peer is gone, the budget is free for the body.
    testReset(holder);
    for (int i = 0; i < 1000 && spooled.used() != 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(post(1500000), "HTTP/1.1 200 OK 1500000\n");
}

// A script's long answer waits in a file for its peer, and its bytes there
// count in the same disk budget as the bodies' until the peer has taken them
// (the file is closed): an answer that would take the budget past its total
// is 503 with a line that says why, and once the peer that holds the first
// is gone the same answer is whole again.
TEST_F(KLTransceiverClient_RoutingTest, ScriptAnswersInFilesCountInTheByteBudgetUntilTheirPeerTookThem)
{
    program("big.sh",
            "printf 'Content-Type: application/octet-stream\\r\\n\\r\\n'; head -c \"$QUERY_STRING\" /dev/zero");
    constexpr std::uint64_t mebibyte = 1024 * 1024;
    KLHttpLimits limits;
    limits.spooledBodies = 16 * mebibyte;
    KLTestServer budgeted(limits);
    const unsigned port = startWithoutCommands(budgeted);
    ASSERT_NE(port, 0u);
    const KLBodyBudget& spooled = budgeted.hub().spooledBodyBytes();
    const auto ask = [port](std::uint64_t length) {
        const int fd = testConnect(port);
        EXPECT_GE(fd, 0);
        EXPECT_TRUE(testSendAll(fd, "GET /cgi-bin/big.sh?" + std::to_string(length) +
                                        " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
        const std::string answer = testReceiveUntilClosed(fd, 20s);
        testClose(fd);
        return statusLine(answer) + " " + std::to_string(answer.size() - answer.find("\r\n\r\n") - 4);
    };

    // A peer that takes only the head of a 12 MiB answer: far more than the
    // kernel's buffers hold waits in the file, and the file's bytes (taken a
    // mebibyte at a time as the script writes them) stay counted.
    const int holder = testConnect(port, 4096);
    ASSERT_GE(holder, 0);
    ASSERT_TRUE(
        testSendAll(holder, "GET /cgi-bin/big.sh?" + std::to_string(12 * mebibyte) + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_NE(testReceiveUntil(holder, "\r\n\r\n", 20s).find("200 OK"), std::string::npos);
    ASSERT_EQ(spooled.used(), 12 * mebibyte);

    std::string printed;
    {
        // A second after any earlier line of the kind.
        klplatform::advanceSteadyClockForTests(2000000000);
        klconsole::Capture console;
        EXPECT_EQ(ask(8 * mebibyte), "HTTP/1.1 503 Service Unavailable 58");
        // One that memory holds is not in the budget.
        EXPECT_EQ(ask(mebibyte), "HTTP/1.1 200 OK " + std::to_string(mebibyte));
        printed = console.err();
    }
    EXPECT_EQ(printed, "script answer not kept in a file: bodies and script answers in files hold " +
                           std::to_string(16 * mebibyte) + " of their " + std::to_string(16 * mebibyte) + " bytes\n");
    // The refused answer gives back what it took once its run has ended.
    for (int i = 0; i < 1000 && spooled.used() != 12 * mebibyte; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(spooled.used(), 12 * mebibyte);

    // Once that peer is gone, its file is closed and its bytes are free.
    testReset(holder);
    for (int i = 0; i < 1000 && spooled.used() != 0; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ask(8 * mebibyte), "HTTP/1.1 200 OK " + std::to_string(8 * mebibyte));
}

TEST_F(KLTransceiverClient_RoutingTest, ProgramsThatFailOrHangGetErrorAnswersAndTheServerGoesOn)
{
    std::string printed;
    {
        // A second after any earlier line of the kind.
        klplatform::advanceSteadyClockForTests(2000000000);
        klconsole::Capture console;
        std::string plain = curlWithHeaders(base_ + "/cgi-bin/plain.sh");
        EXPECT_EQ(statusLine(plain), "HTTP/1.1 502 Server Error");
        printed = console.err();
    }
    EXPECT_NE(
        printed.find("Error on CreateProcess: " + (site_ / "cgi-bin/plain.sh").string() + ": Permission denied\n"),
        std::string::npos)
        << printed;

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

TEST_F(KLTransceiverClient_RoutingTest, HostilePathsGetNotFoundAndRunNothing)
{
    const fs::path marker = top_ / "pwned";
    const std::string command = "touch '" + marker.string() + "'";
    const std::string paths[] = {
        "/cgi-bin/../../../../../../bin/sh",
        "/cgi-bin/sh",
        "/sub/../a.html",
        "/sub/../../outside.txt",
        "//.hidden",
        "//cgi-bin//sh",
        "//privkey.pem",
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

TEST_F(KLTransceiverClient_RoutingTest, RequestsCannotSetTheProxyOfScriptsNorTouchTheServersEnvironment)
{
    const auto before = klplatform::environmentEntries();
    std::string env = curl("-H 'Proxy: http://evil:1' -H 'X-Custom: a b' " + base_ + "/cgi-bin/env.sh");
    EXPECT_EQ(env.find("HTTP_PROXY"), std::string::npos) << env;
    EXPECT_NE(env.find("HTTP_X_CUSTOM=a b\n"), std::string::npos) << env;
    EXPECT_NE(env.find("REDIRECT_STATUS=CGI\n"), std::string::npos) << env;
    EXPECT_EQ(klplatform::environmentEntries(), before);
}

TEST_F(KLTransceiverClient_RoutingTest, OtherMethodsOnScriptsAndMissingPathsGetNotFound)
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

TEST_F(KLTransceiverClient_RoutingTest, FormBodiesWithTooManyFieldsAreRefusedLikeSuchQueries)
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
TEST_F(KLTransceiverClient_RoutingTest, FileThatCannotBeOpenedForWantOfDescriptorsIsUnavailable)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs every descriptor; the sanitizer runtime needs some too";
#endif
    namespace P = klplatform;
    const std::string ask = "GET /a.html HTTP/1.1\r\nHost: h\r\n\r\n";
    const std::string ok = "HTTP/1.1 200 OK\r\n" + head + "Content-Length: 5\r\nContent-Type: text/html\r\n\r\nhello";
    write("b.html", "other");
    // Connected and served once before the shortage: the connection needs
    // no new descriptor on either side.
    const int fd = testConnect(port_);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(testSendAll(fd, ask));
    ASSERT_EQ(testMaskDates(testReceiveUntil(fd, "hello", 10s)), ok);

    const long previous = P::setDescriptorLimit(512);
    std::vector<int> filler;
    for (int spare; (spare = P::duplicateAtLeast(fd, 0)) >= 0;)
        filler.push_back(spare);
    // A file kept since it was served, then a file not served yet (the
    // router's and an application's answer with it), a missing file.
    std::string appFile = (site_ / "b.html").string();
    appFile.replace(appFile.find(' '), 1, "%20");
    const bool sent =
        testSendAll(fd, ask + "GET /b.html HTTP/1.1\r\nHost: h\r\n\r\nGET /?kerboid=t&kerbocommand=file:" + appFile +
                            " HTTP/1.1\r\nHost: h\r\n\r\nGET /missing.html HTTP/1.1\r\nHost: h\r\n\r\n");
    const std::string during = testMaskDates(testReceiveUntil(fd, "Startseite</a>", 10s));
    for (int spare : filler)
        P::closeDescriptor(spare);
    P::setDescriptorLimit(previous);

    EXPECT_TRUE(sent);
    const std::string unavailable = "HTTP/1.1 503 Service Unavailable\r\n" + head +
                                    "Content-Length: 58\r\nContent-Type: text/html\r\n\r\n"
                                    "<html><body><h1>503 Service Unavailable</h1></body></html>";
    EXPECT_EQ(during.substr(0, during.find("HTTP/1.1 404")), ok + unavailable + unavailable);
    EXPECT_NE(during.find("HTTP/1.1 404 Not Found\r\n"), std::string::npos) << during;
    ASSERT_TRUE(testSendAll(fd, "GET /b.html HTTP/1.1\r\nHost: h\r\n\r\n"));
    EXPECT_EQ(testMaskDates(testReceiveUntil(fd, "other", 10s)),
              "HTTP/1.1 200 OK\r\n" + head + "Content-Length: 5\r\nContent-Type: text/html\r\n\r\nother");
    testClose(fd);
}

TEST_F(KLTransceiverClient_RoutingTest, NotFoundAnswerIsTheGeneratedHtmlPage)
{
    const std::string page = "<!DOCTYPE html>\n<html>\n<head>\n<title>Error 404 - not found</title>\n</head>\n"
                             "<body><h1>Error 404 - not found</h1>The requested page was not found or the project "
                             "was timed out.<br />\n<a href=\"/\">Startseite</a>\n</body>\n</html>";
    EXPECT_EQ(testMaskDates(exchange("GET /missing.html HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 404 Not Found\r\n" + head + "Content-Length: " + std::to_string(page.size()) +
                  "\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + page);
}

} // namespace
