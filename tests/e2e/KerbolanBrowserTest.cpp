// A real browser against kerbolan_ssl: headless Chromium loads a small site
// over HTTP and over HTTPS (self-signed certificate made for the test) and
// the page proves in its own DOM what worked: a style sheet applied, a module
// script ran, an SVG image loaded, a PHP page answered a posted form with the
// input escaped, and a missing path showed the not-found page. A subfolder's
// URL, given without its final "/", shows the folder's index page with its
// relative script. The test reads the DOM that Chromium dumps.
//
// Run in the release build only: under the sanitizers the browser adds much
// time and nothing that the other end-to-end tests do not already check.
#include "support/KLE2EProcess.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

using namespace kle2e;

namespace {

// The page: every check writes its outcome into an element of its own.
const char* const indexPage = R"(<!DOCTYPE html>
<html>
<head>
<title>browser check</title>
<link rel="stylesheet" href="/style.css">
<script type="module" src="/app.mjs"></script>
</head>
<body>
<p id="styled">styled</p>
<p id="style-result">style: not measured</p>
<p id="module-result">module: did not run</p>
<img id="picture" src="/picture.svg" width="20" height="20"
     onload="document.getElementById('image-result').textContent = 'image: loaded'"
     onerror="document.getElementById('image-result').textContent = 'image: broken'">
<p id="image-result">image: pending</p>
<form id="form" action="/form.php" method="post"><input name="message" value=""></form>
<p id="form-result">form: not posted</p>
<iframe id="missing" src="/missing/page.html"></iframe>
<p id="missing-result">missing: not seen</p>
<script>
  // The form is posted as a browser posts it (url-encoded), with markup in
  // the input; the answer goes into the page as markup, so only escaped
  // input stays text.
  const form = document.getElementById('form');
  // (Spelt in pieces so that this script's own text never holds the tag.)
  form.elements.message.value = '<' + 'b id="injected">bold<' + '/b> & "quoted"';
  const post = new XMLHttpRequest();
  post.open('POST', form.action, false);
  post.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
  post.send(new URLSearchParams(new FormData(form)).toString());
  document.getElementById('form-result').innerHTML = 'form: ' + post.status + ' ' + post.responseText;
  window.addEventListener('load', () => {
    const colour = getComputedStyle(document.getElementById('styled')).color;
    document.getElementById('style-result').textContent = 'style: ' + colour;
    const frame = document.getElementById('missing').contentDocument;
    const heading = frame && frame.querySelector('h1');
    document.getElementById('missing-result').textContent =
        'missing: ' + (heading ? heading.textContent : 'no heading');
  });
</script>
</body>
</html>
)";

// A subfolder's index page; its script is named relative to the folder.
const char* const docsPage = R"(<!DOCTYPE html>
<html>
<head>
<title>docs index</title>
<script src="note.js"></script>
</head>
<body>
<p id="note">note: did not run</p>
<script>showNote();</script>
</body>
</html>
)";

void writeBrowserSite(const Site& site)
{
    site.write("docs/index.html", docsPage);
    site.write("docs/note.js", "function showNote() {\n"
                               "  document.getElementById('note').textContent = 'note: ran at ' + location.pathname;\n"
                               "}\n");
    site.write("index.html", indexPage);
    site.write("style.css", "#styled { color: rgb(1, 2, 3); }\n");
    site.write("app.mjs", "const where = new URL(import.meta.url).pathname;\n"
                          "document.getElementById('module-result').textContent = 'module: ran from ' + where;\n");
    site.write("picture.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\">"
                              "<rect width=\"20\" height=\"20\" fill=\"teal\"/></svg>\n");
    site.write("form.php", "<?php echo '<span id=\"echo\">' . htmlspecialchars($_POST['message'] ?? 'none') . "
                           "'</span>';\n");
}

// Chromium's dump of the page's DOM after its load event, or "" when the
// browser could not run.
std::string dumpDom(const std::string& url, const std::filesystem::path& profile)
{
    const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage"
                                " --no-first-run --disable-extensions --ignore-certificate-errors"
                                " --user-data-dir='" +
                                profile.string() + "' --dump-dom '" + url + "' 2>/dev/null";
    return run(command).output;
}

class KerbolanBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        GTEST_SKIP() << "the browser test runs in the release build";
#endif
        if (!std::filesystem::exists(program("kerbolan_ssl")))
            GTEST_SKIP() << "kerbolan_ssl is not built";
        if (run("command -v chromium").exitCode != 0)
            GTEST_SKIP() << "chromium is not installed (scripts/install-deps installs it)";
    }
};

TEST_F(KerbolanBrowserTest, APageLoadsWithItsStyleModuleImageFormAndNotFoundPageOverHttpAndHttps)
{
    Site site("browser");
    writeBrowserSite(site);
    site.makeCertificates();
    site.writeConfig();
    Server server(program("kerbolan_ssl"), site.dir());
    const int httpPort = server.port("http");
    const int httpsPort = server.port("https");
    ASSERT_TRUE(Server::waitForPort(httpPort) && Server::waitForPort(httpsPort)) << server.errors();

    const std::vector<std::string> origins = {"http://127.0.0.1:" + std::to_string(httpPort),
                                              "https://127.0.0.1:" + std::to_string(httpsPort)};
    // Every browser at once, each with a profile of its own: the start page
    // and the subfolder, over both schemes.
    std::vector<std::future<std::string>> dumps;
    std::vector<std::future<std::string>> folderDumps;
    for (std::size_t i = 0; i < origins.size(); ++i) {
        const std::filesystem::path profile = site.dir() / (".profile" + std::to_string(i));
        const std::filesystem::path folderProfile = site.dir() / (".folderprofile" + std::to_string(i));
        dumps.push_back(
            std::async(std::launch::async, [url = origins[i] + "/", profile] { return dumpDom(url, profile); }));
        folderDumps.push_back(std::async(
            std::launch::async, [url = origins[i] + "/docs", folderProfile] { return dumpDom(url, folderProfile); }));
    }
    for (std::size_t i = 0; i < origins.size(); ++i) {
        const std::string folder = folderDumps[i].get();
        SCOPED_TRACE(origins[i] + "/docs");
        EXPECT_NE(folder.find("<title>docs index</title>"), std::string::npos) << folder << server.errors();
        EXPECT_NE(folder.find("note: ran at /docs/"), std::string::npos) << folder;
    }
    for (std::size_t i = 0; i < origins.size(); ++i) {
        const std::string dom = dumps[i].get();
        SCOPED_TRACE(origins[i] + "/");
        ASSERT_NE(dom.find("<title>browser check</title>"), std::string::npos) << dom << server.errors();
        EXPECT_NE(dom.find("style: rgb(1, 2, 3)"), std::string::npos) << dom;
        EXPECT_NE(dom.find("module: ran from /app.mjs"), std::string::npos) << dom;
        EXPECT_NE(dom.find("image: loaded"), std::string::npos) << dom;
        // The input came back as text: its markup escaped, no element made.
        EXPECT_NE(dom.find("form: 200 <span id=\"echo\">&lt;b id=\"injected\"&gt;bold&lt;/b&gt; &amp; "
                           "\"quoted\"</span>"),
                  std::string::npos)
            << dom;
        EXPECT_EQ(dom.find("<b id=\"injected\">"), std::string::npos) << dom;
        EXPECT_NE(dom.find("missing: Error 404 - not found"), std::string::npos) << dom;
    }
    server.send("quit\n");
    EXPECT_EQ(server.waitExit(), std::optional<int>(0)) << server.errors();
}

} // namespace
