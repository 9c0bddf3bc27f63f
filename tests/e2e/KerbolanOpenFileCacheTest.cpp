// Files are kept open between requests, and what is kept follows the folder
// at once: a change made right before a request on a connection that is
// already open (no pause between the two) is seen by that request, for small
// files (kept as their bytes) and large ones (kept as a descriptor) alike.
#include "support/KLE2EProcess.h"
#include "support/KLE2ESockets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unistd.h>

using namespace kle2e;
namespace fs = std::filesystem;

namespace {

// The status code and the body of a whole answer; code 0 when there is none.
struct Answer {
    int code = 0;
    std::string body;
};

Answer ask(int fd, const std::string& path)
{
    Answer result;
    if (!rawSend(fd, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"))
        return result;
    const std::string answer = rawReceiveAnswer(fd, 10s);
    const std::size_t headEnd = answer.find("\r\n\r\n");
    if (answer.size() < 12 || headEnd == std::string::npos)
        return result;
    result.code = std::stoi(answer.substr(9, 3));
    result.body = answer.substr(headEnd + 4);
    return result;
}

void writeFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Bytes of the given length that differ from one use to the next.
std::string content(const std::string& tag, std::size_t length)
{
    std::string text;
    while (text.size() < length)
        text += tag + ":" + std::to_string(text.size()) + "\n";
    text.resize(length);
    return text;
}

TEST(KerbolanOpenFileCacheTest, EveryChangeIsSeenByTheNextRequestOnAnOpenConnection)
{
    if (!std::filesystem::exists(program("kerbolan")))
        GTEST_SKIP() << "kerbolan is not built";
    Site site("openfilecache");
    site.write("privkey.pem", "the private key\n");
    site.writeConfig();
    const fs::path outside = site.dir().parent_path() / ("outside-" + site.dir().filename().string());
    writeFile(outside, "outside the folder\n");
    Server server(program("kerbolan"), site.dir());
    const int httpPort = server.port("http");
    ASSERT_TRUE(Server::waitForPort(httpPort)) << server.output() << server.errors();
    const int fd = rawConnect(httpPort);
    ASSERT_GE(fd, 0);

    struct Case {
        std::string name;
        // Changes the folder d (holding f.txt, whose content is old); the
        // path and the answer then expected.
        std::function<void(const fs::path& d, const std::string& old)> change;
        std::string path; // below d; "f.txt" unless another name is asked
        int code;
        // The expected body from the old content (for 200).
        std::function<std::string(const std::string& old)> body;
    };
    const auto same = [](const std::string& old) { return old; };
    const Case cases[] = {
        {"written in place",
         [](const fs::path& d, const std::string& old) {
             std::fstream file(d / "f.txt", std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(0);
             file << std::string(old.size() / 2, 'W');
         },
         "f.txt", 200,
         [](const std::string& old) { return std::string(old.size() / 2, 'W') + old.substr(old.size() / 2); }},
        {"truncated", [](const fs::path& d, const std::string&) { fs::resize_file(d / "f.txt", 3); }, "f.txt", 200,
         [](const std::string& old) { return old.substr(0, 3); }},
        {"appended",
         [](const fs::path& d, const std::string&) {
             std::ofstream(d / "f.txt", std::ios::app | std::ios::binary) << "appended";
         },
         "f.txt", 200, [](const std::string& old) { return old + "appended"; }},
        {"replaced by rename",
         [](const fs::path& d, const std::string& old) {
             writeFile(d / "new.tmp", "renamed " + old);
             fs::rename(d / "new.tmp", d / "f.txt");
         },
         "f.txt", 200, [](const std::string& old) { return "renamed " + old; }},
        {"removed", [](const fs::path& d, const std::string&) { fs::remove(d / "f.txt"); }, "f.txt", 404, same},
        {"replaced by a link out of the folder",
         [&outside](const fs::path& d, const std::string&) {
             fs::create_symlink(outside, d / "link.tmp");
             fs::rename(d / "link.tmp", d / "f.txt");
         },
         "f.txt", 404, same},
        {"replaced by a link to the key",
         [&site](const fs::path& d, const std::string&) {
             fs::create_symlink(site.dir() / "privkey.pem", d / "link.tmp");
             fs::rename(d / "link.tmp", d / "f.txt");
         },
         "f.txt", 404, same},
        {"replaced by a second name of the key",
         [&site](const fs::path& d, const std::string&) {
             fs::create_hard_link(site.dir() / "privkey.pem", d / "link.tmp");
             fs::rename(d / "link.tmp", d / "f.txt");
         },
         "f.txt", 404, same},
        {"made unreadable",
         [](const fs::path& d, const std::string&) { fs::permissions(d / "f.txt", fs::perms::none); }, "f.txt", 404,
         same},
        {"its folder renamed",
         [](const fs::path& d, const std::string&) { fs::rename(d, d.parent_path() / (d.filename().string() + "x")); },
         "f.txt", 404, same},
        {"its folder's parent renamed",
         [](const fs::path& d, const std::string&) { fs::rename(d.parent_path(), d.parent_path().string() + "moved"); },
         "f.txt", 404, same},
    };
    // Reading is no change for root: a file made unreadable is read anyway.
    const bool root = ::geteuid() == 0;
    int index = 0;
    for (const std::size_t length : {std::size_t{20}, std::size_t{100000}}) {
        for (const Case& test : cases) {
            if (root && test.name == "made unreadable")
                continue;
            SCOPED_TRACE(test.name + ", " + std::to_string(length) + " bytes");
            const std::string folder = "c" + std::to_string(index++) + "/d";
            const std::string old = content(test.name, length);
            site.write(folder + "/f.txt", old);
            // Served twice from the same state: opened and kept, then from
            // what was kept.
            for (int i = 0; i < 2; ++i) {
                const Answer before = ask(fd, "/" + folder + "/f.txt");
                ASSERT_EQ(before.code, 200) << server.errors();
                ASSERT_EQ(before.body, old);
            }
            test.change(site.dir() / folder, old);
            const Answer after = ask(fd, "/" + folder + "/" + test.path);
            EXPECT_EQ(after.code, test.code);
            if (test.code == 200) {
                EXPECT_EQ(after.body, test.body(old));
            }
        }
    }
    // The key under any name a rename gives it.
    const Answer key = ask(fd, "/privkey.pem");
    EXPECT_EQ(key.code, 404);
    site.write("k/served.txt", "served");
    ASSERT_EQ(ask(fd, "/k/served.txt").body, "served");
    fs::rename(site.dir() / "privkey.pem", site.dir() / "k" / "served.txt");
    EXPECT_EQ(ask(fd, "/k/served.txt").code, 404);

    rawClose(fd);
    fs::remove(outside);
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

} // namespace
