// KLRequestRouter: the routing decision and the containment checks.
#include "network/site/KLRequestRouter.h"

#include "core/KLTextUtilities.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

KLRequestRouter::KLRequestRouter(std::string baseDirectory, std::vector<std::string> protectedFiles,
                                 KLOpenFileCache* cache)
    : root_(baseDirectory.empty() ? std::string() : withTrailingSeparator(std::move(baseDirectory))),
      protectedFiles_(protectedFiles),
      // The system's list is read here, when the server starts, not on the
      // first request.
      mediaTypes_(KLMediaTypes::system()), cache_(cache != nullptr ? *cache : KLOpenFileCache::shared())
{
    realRoot_ = realRoot();
    if (!realRoot_.empty())
        rootDirectory_ = klplatform::openDirectory(realRoot_);
}

const std::string& KLRequestRouter::currentRealRoot(std::string& resolvedNow) const
{
    if (!realRoot_.empty())
        return realRoot_;
    resolvedNow = realRoot();
    return resolvedNow;
}

std::string KLRequestRouter::realRoot() const
{
    if (!realRoot_.empty())
        return realRoot_;
    std::error_code error;
    std::string real = fs::canonical(root_, error).string();
    if (error || real.empty())
        return {};
    if (real.back() != '/')
        real += '/';
    return real;
}

bool KLRequestRouter::decodeRequestPath(std::string_view path, std::string& decoded)
{
    decoded.clear();
    decoded.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            decoded.push_back(path[i]);
            continue;
        }
        const int high = i + 2 < path.size() ? hexDigitValue(path[i + 1]) : -1;
        const int low = high >= 0 ? hexDigitValue(path[i + 2]) : -1;
        if (low < 0)
            return false;
        const char c = static_cast<char>(high * 16 + low);
        // An encoded separator would make one segment of two after the
        // checks; an encoded NUL would cut the name short.
        if (c == '/' || c == '\0')
            return false;
        decoded.push_back(c);
        i += 2;
    }
    return true;
}

void KLRequestRouter::collapseSlashes(std::string& path)
{
    const auto end = std::unique(path.begin(), path.end(), [](char a, char b) { return a == '/' && b == '/'; });
    path.erase(end, path.end());
}

bool KLRequestRouter::isSafeRequestPath(std::string_view path)
{
    for (char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    if (path.find("//") != std::string_view::npos)
        return false;
    // Every segment after the leading "/": none may begin with "." (".",
    // "..", and hidden files such as ".env" or ".git", at any depth).
    std::size_t start = path.starts_with('/') ? 1 : 0;
    while (start < path.size()) {
        if (path[start] == '.')
            return false;
        const std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return true;
}

KLRequestRouter::Decision KLRequestRouter::route(const std::string& path,
                                                 KLFunctionRef<bool(const std::string&)> hasPage) const
{
    // Every way out returns this one object, which is then made in the
    // caller's place: a decision is not moved on its way out.
    Decision decision;
    if (root_.empty())
        return decision;

    // Decoded once, here; every check below looks at the decoded path, and
    // nothing decodes it again.
    std::string decoded;
    if (!decodeRequestPath(path, decoded))
        return decision;
    // "/docs//site.css" names what "/docs/site.css" names, as browsers
    // request links written with a doubled slash; every check and the
    // lookup below see the one path.
    collapseSlashes(decoded);

    if (decoded == "/") {
        decision = folderIndex("");
        return decision;
    }

    // Checked before anything is looked up: the file system would resolve
    // ".." and cut a name at a NUL.
    if (decoded.empty() || !isSafeRequestPath(decoded))
        return decision;
    const std::string shortened = decoded.substr(1);

    if (hasPage && hasPage(shortened)) {
        decision.action = Action::ServePage;
        decision.page = shortened;
        return decision;
    }

    if (shortened.ends_with('/')) {
        // Nothing below "cgi-bin/" is shown, only run.
        if (shortened.starts_with(cgiUrlPrefix))
            return decision;
        decision = folderIndex(shortened);
        return decision;
    }

    klplatform::KLPathStatus status;
    if (shortened.starts_with(cgiUrlPrefix)) {
        const std::string program =
            locate(std::string(cgiDirectory) + shortened.substr(cgiUrlPrefix.size()), Area::CgiDirectory, &status);
        if (!program.empty())
            decision = runOrAddSlash(Action::RunCgi, program, status, shortened);
    } else if (shortened.size() > phpExtension.size() && shortened.ends_with(phpExtension)) {
        const std::string script = locate(shortened, Area::Folder, &status);
        if (!script.empty())
            decision = runOrAddSlash(Action::RunPhp, script, status, shortened);
    } else {
        decision = sendFile(shortened);
    }
    // Relative links in a folder's page resolve against its URL only when
    // that ends in "/".
    if (decision.action == Action::AddSlash)
        decision.location = path + "/";
    return decision;
}

KLRequestRouter::Decision KLRequestRouter::runOrAddSlash(Action action, const std::string& resolved,
                                                         const klplatform::KLPathStatus& status,
                                                         const std::string& relative) const
{
    Decision decision;
    if (status.isDirectory) {
        decision.action = Action::AddSlash;
        return decision;
    }
    decision.action = action;
    decision.file = resolved;
    decision.script = "/" + relative;
    return decision;
}

KLRequestRouter::Decision KLRequestRouter::folderIndex(const std::string& folder) const
{
    // A name before the final "/" that is no folder has no index below it:
    // both lookups find nothing.
    klplatform::KLPathStatus status;
    const std::string indexScript = folder + "index.php";
    if (std::string php = locate(indexScript, Area::Folder, &status); !php.empty() && status.isRegularFile)
        return runOrAddSlash(Action::RunPhp, php, status, indexScript);
    Decision page = sendFile(folder + "index.html");
    if (page.action == Action::AddSlash)
        return {};
    return page;
}

KLRequestRouter::Decision KLRequestRouter::fileAnswer(const std::string& path) const
{
    if (root_.empty() || path.empty())
        return {};
    std::string resolvedNow;
    const std::string& realRootText = currentRealRoot(resolvedNow);
    std::string relative;
    if (path.starts_with(root_)) {
        relative = path.substr(root_.size());
    } else if (!realRootText.empty() && path.starts_with(realRootText)) {
        relative = path.substr(realRootText.size());
    } else if (!path.starts_with('/')) {
        relative = path;
    }
    if (relative.empty())
        return {};
    return sendFile(relative);
}

std::string KLRequestRouter::locate(const std::string& relative, Area area, klplatform::KLPathStatus* found) const
{
    std::string resolvedNow;
    const std::string& realRootText = currentRealRoot(resolvedNow);
    if (realRootText.empty())
        return {};
    std::string resolvedText;
    std::optional<klplatform::KLPathStatus> status;
    switch (resolveWithoutLinks(realRootText, relative, resolvedText, status)) {
    case Walk::Missing:
        return {};
    case Walk::Resolved:
        break;
    case Walk::NeedsLinks: {
        // A link on the way: the system resolves it (a missing target ends
        // the lookup here).
        std::error_code error;
        resolvedText = fs::canonical(root_ + relative, error).string();
        if (error)
            return {};
        status = klplatform::pathStatus(resolvedText);
        break;
    }
    }

    // The resolved file must lie below the folder (or its "cgi-bin/"), so a
    // symbolic link that leads elsewhere is refused like a missing file.
    std::string inside = realRootText;
    if (area == Area::CgiDirectory)
        inside += cgiDirectory;
    if (!resolvedText.starts_with(inside))
        return {};

    // FIFOs, sockets and devices are no files to send or run: opening a FIFO
    // would block the server.
    if (!status || !(status->isRegularFile || status->isDirectory))
        return {};

    if (protectedFiles_.contains(*status))
        return {};
    if (found != nullptr)
        *found = *status;
    return resolvedText;
}

KLRequestRouter::Walk KLRequestRouter::resolveWithoutLinks(const std::string& realRootText, const std::string& relative,
                                                           std::string& resolved,
                                                           std::optional<klplatform::KLPathStatus>& status)
{
    // Below a resolved folder, a path whose every step is a plain directory
    // (and whose last step is no link) is already resolved: one look per
    // step instead of the system's full resolution.
    resolved = realRootText;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find('/', start);
        const std::string_view step =
            std::string_view(relative).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (step.empty() || step == "." || step == "..")
            return Walk::NeedsLinks;
        resolved.append(step);
        status = klplatform::linkStatus(resolved);
        if (!status)
            return Walk::Missing;
        if (status->isSymbolicLink)
            return Walk::NeedsLinks;
        if (end == std::string::npos)
            return Walk::Resolved;
        if (!status->isDirectory)
            return Walk::Missing;
        resolved += '/';
        start = end + 1;
    }
}

KLRequestRouter::Decision KLRequestRouter::sendFile(const std::string& relative) const
{
    std::string resolvedNow;
    const std::string& realRootText = currentRealRoot(resolvedNow);
    if (realRootText.empty())
        return {};
    if (rootDirectory_.isOpen()) {
        std::string resolved = realRootText + relative;
        if (const std::shared_ptr<const KLOpenFileCache::Entry> kept = cache_.find(resolved))
            return sendKept(std::move(resolved), *kept);
        // Watched before it is opened: a change from then on is seen.
        const std::optional<std::uint64_t> ticket = cache_.prepare(realRootText, relative);
        klplatform::KLOpenResult opened = openBelowFolder(relative);
        switch (opened.outcome) {
        case klplatform::KLOpenOutcome::Opened: {
            // No link on the way: the path asked for is the file's own.
            klplatform::KLPathStatus status;
            Decision decision = sendOpened(relative, resolved, std::move(opened.file), &status);
            if (ticket && decision.action == Action::SendFile)
                keepOpened(resolved, *ticket, status, decision);
            return decision;
        }
        case klplatform::KLOpenOutcome::Missing:
            return {};
        case klplatform::KLOpenOutcome::NoDescriptors:
        case klplatform::KLOpenOutcome::ThroughLink:
        case klplatform::KLOpenOutcome::Unsupported:
        case klplatform::KLOpenOutcome::Failed:
            // Decided by the walk below, which needs no descriptor.
            break;
        }
    }

    const std::string resolved = locate(relative, Area::Folder);
    if (resolved.empty())
        return {};
    // The resolved name has no link left: opened below the folder, a link
    // put in its way meanwhile cannot lead out.
    klplatform::KLOpenResult opened;
    if (rootDirectory_.isOpen() && resolved.starts_with(realRootText)) {
        opened = openBelowFolder(resolved.substr(realRootText.size()));
    }
    if (opened.outcome == klplatform::KLOpenOutcome::Unsupported || !rootDirectory_.isOpen()) {
        opened = klplatform::openForReading(resolved);
        if (opened.outcome == klplatform::KLOpenOutcome::NoDescriptors && cache_.closeDescriptors() > 0)
            opened = klplatform::openForReading(resolved);
    }
    switch (opened.outcome) {
    case klplatform::KLOpenOutcome::Opened:
        return sendOpened(relative, resolved, std::move(opened.file));
    case klplatform::KLOpenOutcome::NoDescriptors: {
        // The file is there and may be served, but not now.
        Decision decision;
        decision.action = Action::Unavailable;
        decision.file = resolved;
        return decision;
    }
    default:
        // Among others a file that cannot be read: it would be announced
        // with a length and then sent without its bytes.
        return {};
    }
}

KLRequestRouter::Decision KLRequestRouter::sendOpened(const std::string& relative, std::string resolved,
                                                      klplatform::KLOpenDescriptor file,
                                                      klplatform::KLPathStatus* found) const
{
    Decision decision;
    const std::optional<klplatform::KLPathStatus> status = klplatform::descriptorStatus(file.get());
    // FIFOs, sockets and devices are no files to send: reading a FIFO would
    // block the server.
    if (!status || !(status->isRegularFile || status->isDirectory))
        return decision;
    if (protectedFiles_.contains(*status))
        return decision;
    if (status->isDirectory) {
        decision.action = Action::AddSlash;
        return decision;
    }
    if (found != nullptr)
        *found = *status;
    decision.action = Action::SendFile;
    decision.file = std::move(resolved);
    decision.size = status->size;
    decision.mediaType = mediaTypes_.forPath(relative);
    decision.opened = std::move(file);
    return decision;
}

klplatform::KLOpenResult KLRequestRouter::openBelowFolder(const std::string& relative) const
{
    klplatform::KLOpenResult opened = klplatform::openBelow(rootDirectory_.get(), relative);
    // Kept files never cost a request its descriptor.
    if (opened.outcome == klplatform::KLOpenOutcome::NoDescriptors && cache_.closeDescriptors() > 0)
        opened = klplatform::openBelow(rootDirectory_.get(), relative);
    return opened;
}

void KLRequestRouter::keepOpened(const std::string& resolved, std::uint64_t ticket,
                                 const klplatform::KLPathStatus& status, Decision& decision) const
{
    auto kept = std::make_shared<KLOpenFileCache::Entry>();
    kept->status = status;
    kept->mediaType = decision.mediaType;
    if (static_cast<std::uint64_t>(decision.size) <= KLOpenFileCache::smallFile) {
        // Read now, from the descriptor that was checked, with the length
        // its status gave; a file that is shorter by now is sent as it is
        // found, and not kept.
        auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(decision.size), '\0');
        std::size_t found = 0;
        while (found < bytes->size()) {
            const long n =
                klplatform::readFileAt(decision.opened.get(), bytes->data() + found, bytes->size() - found, found);
            if (n <= 0)
                return;
            found += static_cast<std::size_t>(n);
        }
        decision.opened = klplatform::KLOpenDescriptor();
        decision.bytes = bytes;
        kept->bytes = std::move(bytes);
    } else {
        // The cache keeps the checked descriptor; the answer sends a second
        // one of the same open file.
        klplatform::KLOpenDescriptor second = klplatform::duplicateDescriptor(decision.opened.get());
        if (!second.isOpen())
            return;
        kept->file = std::move(decision.opened);
        decision.opened = std::move(second);
    }
    cache_.keep(resolved, ticket, std::move(kept));
}

KLRequestRouter::Decision KLRequestRouter::sendKept(std::string resolved, const KLOpenFileCache::Entry& kept) const
{
    Decision decision;
    // The protected files may have changed since it was kept.
    if (protectedFiles_.contains(kept.status))
        return decision;
    if (kept.bytes) {
        decision.bytes = kept.bytes;
    } else {
        decision.opened = klplatform::duplicateDescriptor(kept.file.get());
        if (!decision.opened.isOpen() && cache_.closeDescriptors() > 0)
            decision.opened = klplatform::duplicateDescriptor(kept.file.get());
        if (!decision.opened.isOpen()) {
            decision.action = Action::Unavailable;
            decision.file = std::move(resolved);
            return decision;
        }
    }
    decision.action = Action::SendFile;
    decision.file = std::move(resolved);
    decision.size = kept.status.size;
    decision.mediaType = kept.mediaType;
    return decision;
}
