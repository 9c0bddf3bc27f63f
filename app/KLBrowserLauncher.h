// The browser launcher: hands the application's start page to the user's
// browser without blocking the caller. openDocument runs on the caller's
// thread (a listener job) and submits the job "intention"; the job body runs
// on a scheduler worker task and starts the desktop's URL opener. The
// settings of this system switch the launcher off, but it is complete.
#pragma once

#include <string>
#include <vector>

class KLFendalScheduler2;
struct KLFendalJobParametersAndResult;

// Submits the job "intention" that opens the URL, and gives true; gives false
// and submits nothing unless the type is exactly "text/html".
bool openDocument(KLFendalScheduler2* scheduler, const std::string& url, const std::string& type);
// The job body: builds the candidate browser list and calls launchBrowser
// with the URL the job was made for.
KLFendalJobParametersAndResult* openDocumentJob(KLFendalJobParametersAndResult* parameters, const std::string& url);
// The browser programs tried, in order, when the desktop's URL opener cannot
// be started.
std::vector<std::string> browserCandidates();
// Starts "xdg-open" with the URL as its one argument (no shell), or the
// first candidate that can be started. Only "http://" and "https://" URLs are
// handed on: an opener given a local path or another scheme would open or run
// that instead. The outcome is not reported and nothing is printed.
void launchBrowser(const std::vector<std::string>& candidates, const std::string& url);
