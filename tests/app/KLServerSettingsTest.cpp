#include "app/KLServerSettings.h"

#include "core/KLException.h"
#include "core/KLTextUtilities.h"
#include "network/http/KLProtocolTables.h"

#include "support/KLTestFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Expected {
    std::string httpAddress = "127.0.0.1";
    int httpPort = 8000;
    std::string httpsAddress = "127.0.0.1";
    int httpsPort = 8011;
    std::string cacert = "cacert.pem";
    std::string privkey = "privkey.pem";
    std::string cgiPath; // appended to "<base>/" when not empty
};

class KLServerSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { path_ = (folder_ / "kerbolan.xml").string(); }
    void writeConfig(const std::string& content) const { std::ofstream(path_) << content; }

    KLTestFolder folder_{"kl_settings"};
    std::string path_;
};

TEST_F(KLServerSettingsTest, ConfigurationFilesGiveTheirValuesOrTheDefaults)
{
    struct Case {
        const char* name;
        const char* content; // null: no file
        Expected expected;
    };
    Expected httpPort9000;
    httpPort9000.httpPort = 9000;
    Expected nested;
    nested.httpsPort = 9443;
    nested.cacert = "c.pem";
    Expected cgi;
    cgi.cgiPath = "x";
    Expected trailing;
    trailing.httpPort = 8080;
    Expected everything;
    everything.httpAddress = "::1";
    everything.httpPort = 0;
    everything.httpsAddress = "0.0.0.0";
    everything.httpsPort = 65535;
    everything.privkey = "/keys/k.pem";

    const Case cases[] = {
        {"no file", nullptr, Expected{}},
        {"only the HTTP port", "<kerbolan><kerbolanserver port='9000'/></kerbolan>", httpPort9000},
        {"the last section decides", "<kerbolan><kerbolanserver port='9000'/><kerbolanserver/></kerbolan>", Expected{}},
        {"sections at any depth",
         "<?xml version='1.0'?>\n<kerbolan>\n <x><kerbolanserverssl port=\"9443\" cacert='c.pem'/></x>\n</kerbolan>\n",
         nested},
        {"nested configuration element", "<kerbolan><kerbolan><kerbolanserver port='9000'/></kerbolan></kerbolan>",
         Expected{}},
        {"malformed", "<kerbolan><kerbolanserver port='9000'></kerbolan>", Expected{}},
        {"plain text without any element", "just text port=9000", Expected{}},
        {"blanks around the port", "<kerbolan><kerbolanserver port=' 8080 '/></kerbolan>", trailing},
        {"cgi path", "<kerbolan><kerbolanservercgibin path='x'/></kerbolan>", cgi},
        {"every value",
         "<kerbolan><kerbolanserver address='::1' port='0'/>"
         "<kerbolanserverssl address='0.0.0.0' port='65535' privkey='/keys/k.pem'/></kerbolan>",
         everything},
    };
    for (const Case& c : cases) {
        fs::remove(path_);
        if (c.content)
            writeConfig(c.content);
        ::testing::internal::CaptureStderr();
        const KLServerSettings settings = readServerSettings(path_, "/srv/site");
        const std::string errors = ::testing::internal::GetCapturedStderr();
        const Expected& e = c.expected;
        ASSERT_EQ(settings.descriptors.size(), 2u) << c.name;
        const KLServerDescriptor& http = settings.descriptors[0];
        const KLServerDescriptor& https = settings.descriptors[1];
        EXPECT_EQ(http.protocolCode, KLProtocolHTTP) << c.name;
        EXPECT_EQ(http.address, e.httpAddress) << c.name;
        EXPECT_EQ(http.port, e.httpPort) << c.name;
        EXPECT_TRUE(http.settings.empty()) << c.name;
        EXPECT_EQ(https.protocolCode, KLProtocolHTTPS) << c.name;
        EXPECT_EQ(https.address, e.httpsAddress) << c.name;
        EXPECT_EQ(https.port, e.httpsPort) << c.name;
        EXPECT_EQ(https.settings,
                  (std::map<std::string, std::string>{{"cacertificate", e.cacert}, {"privatekey", e.privkey}}))
            << c.name;
        const KLAppContext expectedContext{
            {"no_standard_handler", "true"},
            {"no_browser_popup", "true"},
            {"_baseDirectoryHTTP", "/srv/site"},
            {"cgibinpath", e.cgiPath.empty() ? "" : "/srv/site/" + e.cgiPath},
        };
        EXPECT_EQ(settings.context, expectedContext) << c.name;
        // A file that does not parse, or nests a second configuration
        // element, is reported in one line; the others silently.
        const std::string name = c.name;
        if (name == "malformed" || name == "nested configuration element" || name == "plain text without any element") {
            EXPECT_EQ(errors.rfind("error reading " + path_ + ": ", 0), 0u) << errors;
            EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
        } else {
            EXPECT_EQ(errors, "") << c.name;
        }
    }
}

TEST_F(KLServerSettingsTest, BadPortsAreRefusedNamingTheFileAndTheValue)
{
    // Strictly decimal: what the C conversion would read as some other port
    // (0x1F90 as 0, 8080.5 as 8080) is refused too.
    for (const char* port : {"abc", "70000", "65536", "-1", "", "99999999999", "0x1F90", "8080.5", " 80 80", "+80",
                             "8080abc", "8o80", "00080000", "000065536", "0000000000000000000065536"}) {
        writeConfig(std::string("<kerbolan><kerbolanserverssl port='") + port + "'/></kerbolan>");
        try {
            readServerSettings(path_, "/srv");
            FAIL() << port;
        } catch (const KLException& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(std::string("bad port '") + port + "'"), std::string::npos) << message;
            EXPECT_NE(message.find(path_), std::string::npos) << message;
        }
    }
}

TEST_F(KLServerSettingsTest, APortIsAnyRunOfDecimalDigitsUpTo65535LeadingZerosAllowed)
{
    const struct {
        const char* text;
        int port;
    } cases[] = {{"08000", 8000}, {"018431", 18431}, {"000000", 0},
                 {"0", 0},        {"065535", 65535}, {"00000000000000000000008000", 8000},
                 {" 0443 ", 443}, {"65535", 65535}};
    for (const auto& c : cases) {
        writeConfig(std::string("<kerbolan><kerbolanserver port='") + c.text + "'/></kerbolan>");
        EXPECT_EQ(readServerSettings(path_, "/srv").descriptors.at(0).port, c.port) << c.text;
    }
}

// The file is a FIFO here: the configuration comes through it once, and any
// later opening finds it empty. Every value still comes from the file (and
// nothing is reported), so the settings read it once for all values.
TEST_F(KLServerSettingsTest, TheConfigurationFileIsReadOnce)
{
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    const std::string config = "<kerbolan><kerbolanservercgibin path='x'/><kerbolanserver port='9001'/>"
                               "<kerbolanserverssl port='9002' cacert='c.pem'/></kerbolan>";
    std::atomic<bool> done{false};
    // The writer never waits in its open, so it does not matter whether it
    // or the reader gets to the FIFO first: a non-blocking open for writing
    // succeeds once a reader has the FIFO open (and lets that reader's open
    // return), and fails until then.
    std::thread writer([&] {
        bool written = false;
        while (!done.load()) {
            const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // The first reader gets the configuration; a later one, which
            // would wait in its open for a writer, gets an empty file
            // instead of a hang.
            if (!written) {
                written = true;
                ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                EXPECT_EQ(::write(fd, config.data(), config.size()), static_cast<ssize_t>(config.size()));
            }
            ::close(fd);
        }
    });
    ::testing::internal::CaptureStderr();
    const KLServerSettings settings = readServerSettings(path_, "/srv");
    const std::string errors = ::testing::internal::GetCapturedStderr();
    done.store(true);
    writer.join();
    EXPECT_EQ(errors, "");
    EXPECT_EQ(settings.context.at("cgibinpath"), "/srv/x");
    EXPECT_EQ(settings.descriptors.at(0).port, 9001);
    EXPECT_EQ(settings.descriptors.at(1).port, 9002);
    EXPECT_EQ(settings.descriptors.at(1).settings.at("cacertificate"), "c.pem");
}

TEST_F(KLServerSettingsTest, WithoutOverrideTheWorkingDirectoryIsServed)
{
    const KLServerSettings settings = readServerSettings(path_, "");
    EXPECT_EQ(settings.context.at("_baseDirectoryHTTP"), currentDirectory());
}

} // namespace
