// The browser launcher: the "intention" job and the opener start.
#include "app/KLBrowserLauncher.h"

#include "core/KLFendalScheduler2.h"
#include "platform/KLPlatformLauncher.h"

#include <chrono>

namespace {
// How long the job waits to reap the opener; xdg-open normally returns at
// once, having handed the URL to a browser of its own.
constexpr std::chrono::milliseconds reapWait{3000};
} // namespace

std::vector<std::string> browserCandidates()
{
    return {"opera", "chromium", "chromium-browser", "google-chrome", "firefox", "konqueror", "epiphany"};
}

void launchBrowser(const std::vector<std::string>& candidates, const std::string& url)
{
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return;
    if (KLPlatformLauncher::start("xdg-open", {url}, reapWait))
        return;
    for (const std::string& candidate : candidates)
        if (KLPlatformLauncher::start(candidate, {url}, reapWait))
            return;
}

bool openDocument(KLFendalScheduler2* scheduler, const std::string& url, const std::string& type)
{
    if (type != "text/html" || !scheduler)
        return false;
    KLFendalJobOptions options;
    options.stopFunction = [] {};
    options.run = 1;
    options.repeat = 0;
    options.resourceMask = 0;
    options.name = "intention";
    scheduler->submit([url](KLFendalJobParametersAndResult* parameters) { return openDocumentJob(parameters, url); },
                      nullptr, options);
    return true;
}

KLFendalJobParametersAndResult* openDocumentJob(KLFendalJobParametersAndResult* parameters, const std::string& url)
{
    launchBrowser(browserCandidates(), url);
    return parameters;
}
