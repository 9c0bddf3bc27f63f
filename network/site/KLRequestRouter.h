// KLRequestRouter: decides how a request path of the served folder is
// answered (the start page, an application page, a CGI program, a PHP script,
// a file sent unchanged, a folder's index, the redirect of a folder named
// without its final "/", or not found) and keeps every answer inside the
// folder. Folders are never listed. It only examines the file system; the request handler carries the
// decision out. A file to send is opened here, once, and handed over open
// (or, when small, as the bytes read from it), so what is announced and sent
// is the file that was checked; it is kept for the next request of the same
// path (KLOpenFileCache) for as long as its folder reports no change. Used on the
// receive loops that read the requests; one router may serve several threads (its
// only changing state, what it knows of the protected files, has a lock).
#pragma once

#include "core/KLFunctionRef.h"
#include "network/site/KLMediaTypes.h"
#include "network/site/KLOpenFileCache.h"
#include "network/site/KLProtectedFiles.h"
#include "platform/KLPlatformFiles.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class KLRequestRouter {
public:
    enum class Action {
        NotFound,    // the caller's not-found answer
        RunPhp,      // file: the script for the PHP interpreter; script: its URL path
        RunCgi,      // file: the program below "cgi-bin/"; script: its URL path
        SendFile,    // file and size: sent unchanged (a regular file)
        AddSlash,    // a folder named without its final "/": moved to location
        ServePage,   // page: the application's page of that path
        Unavailable, // the file is there but cannot be opened now: no descriptor is left
    };

    struct Decision {
        Action action = Action::NotFound;
        std::string file;
        std::int64_t size = 0;
        std::string page;
        // SendFile: the media type of the name asked for (a link's own name
        // decides, not its target's); a view of the process's media-type
        // table, which lives as long as the program.
        std::string_view mediaType;
        // SendFile: the file open for reading; size is what it held when it
        // was opened.
        klplatform::KLOpenDescriptor opened;
        // SendFile, instead of opened: all size bytes of a small file, as
        // read from the descriptor that was checked (kept for the next
        // request).
        std::shared_ptr<const std::string> bytes;
        // RunPhp, RunCgi: the decoded URL path of the script run (for a
        // folder's index, the folder's path and the index's name).
        std::string script;
        // AddSlash: the path asked for (as received) with "/" appended.
        std::string location;
    };

    // A path below cgiUrlPrefix names a program run from cgiDirectory of the
    // served folder; a path ending in phpExtension names a PHP script. The
    // request handler's texts of the same names are these.
    static constexpr std::string_view cgiUrlPrefix = "cgi-bin/";
    static constexpr std::string_view cgiDirectory = "cgi-bin/";
    static constexpr std::string_view phpExtension = ".php";

    // baseDirectory is the served folder; protectedFiles name files that are
    // never served or run (the TLS private key, the configuration file),
    // compared as files (device and inode), whatever path leads to them. An empty base directory routes
    // nothing. Files sent are kept open in cache (the process's when none is
    // given) for the next request.
    KLRequestRouter(std::string baseDirectory, std::vector<std::string> protectedFiles,
                    KLOpenFileCache* cache = nullptr);

    // The decision for the request path (the target up to its "?", as
    // received; it is percent-decoded here, and runs of "/" count as one). The top folder ("/") and a
    // folder named with its final "/" are answered by their index.php, else
    // their index.html; a folder with neither is not found, and so is
    // "cgi-bin/" and every folder below it (programs only are run there). hasPage tells whether the
    // application serves a shortened (decoded) path; pass an empty function
    // when there is no application.
    Decision route(const std::string& path, KLFunctionRef<bool(const std::string&)> hasPage) const;

    // The answer for a file an application answers with: path names it
    // below the served folder (absolute, or relative to the folder). It is
    // opened and checked as a file the router sends unchanged: SendFile,
    // Unavailable, or NotFound (also for a path outside the folder).
    Decision fileAnswer(const std::string& path) const;

    // Percent-decodes a request path into decoded. False for an escape that
    // is not "%" and two hexadecimal digits, and for an encoded "/" or NUL.
    static bool decodeRequestPath(std::string_view path, std::string& decoded);

    // Makes every run of "/" in the path one "/".
    static void collapseSlashes(std::string& path);

    // False for a path that holds a control byte (NUL, below 0x20, DEL), an
    // empty segment ("//") or a segment that begins with "." (".", ".." and
    // hidden names at any depth): such a path is never looked up.
    static bool isSafeRequestPath(std::string_view path);

    // The root of the served folder with its trailing separator.
    const std::string& root() const { return root_; }

private:
    enum class Area { Folder, CgiDirectory };

    // The resolved path of root + relative when it exists as a regular file
    // or a directory inside the area and is not protected; empty otherwise.
    // found, when given, receives the file's status.
    std::string locate(const std::string& relative, Area area, klplatform::KLPathStatus* found = nullptr) const;
    // The answer for a file of the folder that is sent unchanged: opened
    // below the folder without following links where the system can, else
    // (and for a path through links) found by the walk of locate and opened
    // by its resolved name.
    Decision sendFile(const std::string& relative) const;
    // SendFile with the opened file (its status into found, when given);
    // AddSlash for a folder; not found for anything else or a protected file.
    Decision sendOpened(const std::string& relative, std::string resolved, klplatform::KLOpenDescriptor file,
                        klplatform::KLPathStatus* found = nullptr) const;
    // The answer from a kept file; NotFound when it is protected now, and
    // Unavailable when its descriptor cannot be shared.
    Decision sendKept(std::string resolved, const KLOpenFileCache::Entry& kept) const;
    // Keeps what was decided for the file opened with the ticket; a small
    // file is read into memory now (and its descriptor closed), so the
    // decision sends those bytes.
    void keepOpened(const std::string& resolved, std::uint64_t ticket, const klplatform::KLPathStatus& status,
                    Decision& decision) const;
    // Opens relative below the folder; without a descriptor left, the
    // cache's descriptors are given back and it is tried once more.
    klplatform::KLOpenResult openBelowFolder(const std::string& relative) const;
    // The index of a folder (relative, "" or ending in "/"): its index.php,
    // else its index.html; not found when it has neither or is no folder.
    Decision folderIndex(const std::string& folder) const;
    // A found script or program: run as the action, or AddSlash when the
    // name is a folder.
    Decision runOrAddSlash(Action action, const std::string& resolved, const klplatform::KLPathStatus& status,
                           const std::string& relative) const;

    enum class Walk { Resolved, Missing, NeedsLinks };
    // Walks relative below the resolved folder; Resolved (with the path and
    // its status) when no step is a link, ".", ".." or empty.
    static Walk resolveWithoutLinks(const std::string& realRootText, const std::string& relative, std::string& resolved,
                                    std::optional<klplatform::KLPathStatus>& status);

    // The folder with its links resolved, or nothing when it could not be
    // resolved.
    std::string realRoot() const;
    // The same without a copy on every request: the folder resolved at the
    // start, or (when it could not be resolved then) resolved now into
    // resolvedNow.
    const std::string& currentRealRoot(std::string& resolvedNow) const;

    std::string root_;
    // Resolved once: the folder's path does not change under a running
    // server. Empty when the folder did not exist yet; then it is resolved
    // per lookup.
    std::string realRoot_;
    // The resolved folder, open for lookups below it (none when it did not
    // exist at the start).
    klplatform::KLOpenDescriptor rootDirectory_;
    KLProtectedFiles protectedFiles_;
    const KLMediaTypes& mediaTypes_;
    KLOpenFileCache& cache_;
};
