// KLTransceiverClient: the request paths of HTTP, HTTPS and KERBO requests:
// routing to the start page, application pages, CGI programs, PHP scripts and
// files of the served folder, and the not-found answer.
#include "network/kltransceiver/KLTransceiverClient.h"

#include "core/KLTextUtilities.h"
#include "document/html/KLHTML_ErrorMsg404.h"
#include "network/site/KLCgiEnvironment.h"
#include "network/site/KLRequestRouter.h"
#include "network/site/KLWinPipeExec.h"
#include "network/http/KLXHeader.h"
#include "network/http/KLXResponseHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverApplication.h"
#include "network/kltransceiver/KLTransceiverConnection.h"

#include <functional>
#include <ostream>
#include <vector>

namespace {

// Files that are never served, run or read for a request: the TLS private
// key (by default in the working directory, which is the served folder) and
// the configuration file.
std::vector<std::string> protectedFiles(const std::map<std::string, std::string>& settings,
                                        const std::string& baseDirectory)
{
    std::vector<std::string> files{"privkey.pem", "kerbolan.xml"};
    const std::string root = withTrailingSeparator(baseDirectory);
    files.push_back(root + "privkey.pem");
    files.push_back(root + "kerbolan.xml");
    for (const char* key : {"_privatekeyfile", "privatekey"}) {
        auto found = settings.find(key);
        if (found != settings.end() && !found->second.empty())
            files.push_back(found->second);
    }
    return files;
}

// The limits of CGI and PHP runs: the hub's (the defaults without one);
// "_cgitimelimitms" shortens or lengthens the time limit (milliseconds).
KLWinPipeExec::Limits cgiLimits(const std::map<std::string, std::string>& settings, const KLTransceiver* hub)
{
    KLWinPipeExec::Limits limits;
    limits.memoryBytes = KLHttpLimits::scriptOutputInMemory;
    if (hub != nullptr)
        limits.time = std::chrono::milliseconds(hub->limits().scriptTimeLimitMilliseconds);
    auto found = settings.find("_cgitimelimitms");
    if (found != settings.end()) {
        try {
            long long ms = std::stoll(found->second);
            if (ms > 0)
                limits.time = std::chrono::milliseconds(ms);
        } catch (const std::exception&) {
            // An unreadable value keeps the default.
        }
    }
    return limits;
}

// The file the router decided to send, as it found it: its bytes, or its
// open descriptor, moved out of the decision with the file's name.
void attachFile(KLXHeader& answer, KLRequestRouter::Decision& decision)
{
    if (decision.bytes)
        answer.setFileBytes(std::move(decision.file), std::move(decision.bytes));
    else
        answer.setOpenFile(std::move(decision.file), static_cast<std::uint64_t>(decision.size),
                           std::move(decision.opened));
}

// Whether the process's descriptor account has a place for the file the
// router opened, for as long as its answer waits to go out: only a file
// longer than the output queue reads into memory keeps its descriptor. When
// it has none, the hub has descriptors given back by those who hold them for
// no one; false when even then there is none (the answer is 503).
bool roomForFile(KLTransceiver* hub, const KLRequestRouter::Decision& decision)
{
    if (hub == nullptr || !decision.opened.isOpen() ||
        decision.size <= static_cast<std::int64_t>(KLOutputQueue::smallFile))
        return true;
    return hub->makeDescriptorRoom(1);
}

} // namespace

bool KLTransceiverClient::handleRequest(const std::string& id, KLXHeader& request)
{
    // A body with more form fields than a message may have is refused as
    // such a query is, whatever would have answered it.
    if (request.tooManyFormFields()) {
        answerWithStatus(request, KLStatusBadRequest);
        return true;
    }
    if (handleApplicationRequest(id, request) || routeRequest(id, request))
        return true;
    auto answer = request.createResponse();
    answer->setStatus(KLStatusNotFound);
    answer->setContentType("text/html");
    {
        std::ostream body(&answer->body());
        KLHTML_ErrorMsg404 page("Error 404 - not found",
                                "<h1>Error 404 - not found</h1>The requested page was not found or the project was "
                                "timed out.",
                                "/", "Startseite");
        page.write(body);
    }
    handOver(request, answer);
    return true;
}

bool KLTransceiverClient::answerRequest(const std::string& id, KLXHeader& request)
{
    if (handleApplicationRequest(id, request))
        return true;
    answerWithStatus(request, KLStatusNotFound);
    return true;
}

KLTransceiverClient::BodyUse KLTransceiverClient::bodyUse(KLXHeader& request)
{
    if (request.role() != KLMessageRoleRequest)
        return BodyUse::Memory;
    const KLProtocolCode code = request.protocolCode();
    if (code == KLProtocolKERBO)
        return BodyUse::None;
    if (code != KLProtocolHTTP && code != KLProtocolHTTPS)
        return BodyUse::Memory;
    // The command path reads the body's form fields (handleApplicationRequest).
    if (application_ != nullptr &&
        (application_->takesCommands() || (!commandUrl_.empty() && request.path() == commandUrl_)))
        return BodyUse::Memory;
    if (baseDirectory_.empty())
        return BodyUse::None;
    const auto askApplication = [this, &request](const std::string& page) {
        return application_->hasPage(page, request);
    };
    KLFunctionRef<bool(const std::string&)> hasPage;
    if (application_ != nullptr)
        hasPage = askApplication;
    switch (router_->route(request.path(), hasPage).action) {
    case KLRequestRouter::Action::ServePage:
        return BodyUse::Memory;
    case KLRequestRouter::Action::RunCgi:
    case KLRequestRouter::Action::RunPhp:
        return BodyUse::ScriptInput;
    case KLRequestRouter::Action::NotFound:
    case KLRequestRouter::Action::Unavailable:
    case KLRequestRouter::Action::SendFile:
    case KLRequestRouter::Action::AddSlash:
        break;
    }
    return BodyUse::None;
}

std::unique_ptr<const KLRequestRouter> KLTransceiverClient::makeRouter() const
{
    return std::make_unique<const KLRequestRouter>(baseDirectory_, protectedFiles(settings_, baseDirectory_));
}

bool KLTransceiverClient::routeRequest(const std::string& id, KLXHeader& request)
{
    if (baseDirectory_.empty() || request.role() != KLMessageRoleRequest)
        return false;
    const KLRequestRouter& router = *router_;
    // Called through a reference: no std::function is made per request.
    const auto askApplication = [this, &request](const std::string& page) {
        return application_->hasPage(page, request);
    };
    KLFunctionRef<bool(const std::string&)> hasPage;
    if (application_ != nullptr)
        hasPage = askApplication;

    KLRequestRouter::Decision decision = router.route(request.path(), hasPage);
    switch (decision.action) {
    case KLRequestRouter::Action::NotFound:
        return false;
    case KLRequestRouter::Action::ServePage:
        return answerFromApplication(decision.page, id, request);
    case KLRequestRouter::Action::RunCgi:
        return runCgi(decision.file, decision.script, id, request);
    case KLRequestRouter::Action::RunPhp:
        return runPhp(decision.file, decision.script, id, request);
    case KLRequestRouter::Action::AddSlash: {
        auto answer = request.createResponse();
        answer->setStatus(KLStatusMovedPermanently);
        // The query goes with the folder's new name.
        const std::string target = request.requestLineTarget();
        const std::size_t question = target.find('?');
        answer->setLocation(decision.location + (question == std::string::npos ? "" : target.substr(question)));
        handOver(request, answer);
        return true;
    }
    case KLRequestRouter::Action::Unavailable:
        answerWithStatus(request, KLStatusServiceUnavailable);
        return true;
    case KLRequestRouter::Action::SendFile: {
        if (!roomForFile(sender(), decision)) {
            answerWithStatus(request, KLStatusServiceUnavailable);
            return true;
        }
        auto answer = request.createResponse();
        answer->setStatus(KLStatusOK);
        attachFile(*answer, decision);
        answer->setLastingContentType(decision.mediaType);
        handOver(request, answer);
        return true;
    }
    }
    return false;
}

void KLTransceiverClient::openFileAnswer(KLXHeader& answer) const
{
    KLRequestRouter::Decision decision = router_->fileAnswer(answer.filePath());
    switch (decision.action) {
    case KLRequestRouter::Action::SendFile:
        attachFile(answer, decision);
        return;
    case KLRequestRouter::Action::Unavailable:
        answer.setFile("", 0);
        answer.setStatus(KLStatusServiceUnavailable);
        return;
    default:
        answer.setFile("", 0);
        answer.setStatus(KLStatusNotFound);
        return;
    }
}

bool KLTransceiverClient::answerFromApplication(const std::string& path, const std::string&, KLXHeader& request)
{
    if (application_ == nullptr)
        return false;
    try {
        auto answer = request.createResponse();
        application_->servePage(path, *answer);
        handOver(request, answer);
        return true;
    } catch (...) {
        return false;
    }
}

bool KLTransceiverClient::runCgi(const std::string& program, const std::string& scriptName, const std::string& id,
                                 KLXHeader& request)
{
    return runChild(program, {program, scriptName}, id, request);
}

bool KLTransceiverClient::runPhp(const std::string& script, const std::string& scriptName, const std::string& id,
                                 KLXHeader& request)
{
    // The interpreter finds the script through SCRIPT_FILENAME alone.
    return runChild(phpInterpreter_, {script, scriptName}, id, request);
}

namespace {

// What a script's answer keeps taken until its bytes went out: its bytes in
// memory, and those of its file on disk.
struct ScriptAnswerHold {
    KLBodyReservation memory;
    KLBodyReservation disk;
};

// The spill of a run for a hub's connection: its file's bytes within the
// disk budget, its bytes in memory within the script answers' budget.
KLWinPipeExec::Spill spillFor(KLTransceiver* hub)
{
    KLWinPipeExec::Spill spill;
    if (hub != nullptr) {
        spill.disk = &hub->spooledBodyBytes();
        spill.memory = &hub->scriptAnswerBytes();
    }
    return spill;
}

// The answer of a run from how it ended; a long output's rest comes from
// the spill's file.
void finishAnswer(KLXHeader& answer, klplatform::ChildOutcome outcome, KLWinPipeExec::Spill& spill)
{
    switch (outcome) {
    case klplatform::ChildOutcome::Finished:
    case klplatform::ChildOutcome::OutputTooLarge:
        if (spill.failed) {
            // The rest of the output could not be kept (no room in the
            // temporary folder, or past the disk budget), and the child was
            // ended there: no whole answer can be given.
            answer.takeBody();
            answer.setStatus(KLStatusServiceUnavailable);
            break;
        }
        if (outcome == klplatform::ChildOutcome::OutputTooLarge) {
            answer.takeBody();
            answer.setStatus(KLStatusBadGateway);
            break;
        }
        answer.setStatus(KLStatusOK);
        answer.setCgiOutput(true);
        answer.setBodyContinuation(std::move(spill.file), spill.length,
                                   std::make_shared<ScriptAnswerHold>(
                                       ScriptAnswerHold{std::move(spill.memoryHeld), std::move(spill.diskHeld)}));
        break;
    case klplatform::ChildOutcome::NotStarted:
        // A program that did not run is no success (the body is empty).
        answer.setStatus(KLStatusBadGateway);
        break;
    case klplatform::ChildOutcome::TimedOut:
        // What came before the kill is no whole answer.
        answer.takeBody();
        answer.setStatus(KLStatusGatewayTimeout);
        break;
    case klplatform::ChildOutcome::Stopped:
        break;
    }
}

// Whether the request came through a server of the hub on a connection that
// is gone by now (its peer reset while the request was being handed here):
// nobody is left to read an answer, so no child may start for it, and
// certainly not on the caller's thread, where nothing could stop it.
bool peerLeft(KLTransceiver* hub, const KLXHeader& request)
{
    if (hub == nullptr || request.routeItem(0).empty() || !hub->findServer(request.routeItem(1)))
        return false;
    const std::shared_ptr<KLTransceiverConnection> connection = hub->findConnection(request.routeItem(0));
    return !connection || connection->isRemoved();
}

} // namespace

bool KLTransceiverClient::runChild(const std::string& commandLine, const ChildScript& child, const std::string&,
                                   KLXHeader& request)
{
    KLCgiEnvironment env{{"REDIRECT_STATUS", "CGI"}, {"SCRIPT_FILENAME", child.file}};
    // The served folder as a folder is named: without a final separator.
    std::string documentRoot = router_->root();
    if (documentRoot.size() > 1)
        documentRoot.pop_back();
    if (!fileExists(child.file) || !buildCgiEnvironment(request, {child.scriptName, documentRoot}, env))
        return false;
    auto answer = request.createResponse();
    KLTransceiver* hub = sender();
    const KLWinPipeExec::Limits limits = cgiLimits(settings_, hub);
    std::shared_ptr<KLXHeader> waiting = deferAnswer(request);
    if (!waiting && peerLeft(hub, request))
        return true;
    if (!waiting) {
        // No hub to run it on, or a request nobody shares: the child runs
        // here and the answer goes out when it ends.
        KLWinPipeExec::Spill spill = spillFor(hub);
        const klplatform::ChildOutcome outcome = KLWinPipeExec::run(commandLine, env, request.body(), answer->body(),
                                                                    limits, -1, request.spooledBodyFile(), &spill);
        finishAnswer(*answer, outcome, spill);
        handOver(request, answer);
        return true;
    }
    // The child runs on one of the hub's script runners while this job goes
    // on with other connections; the connection takes its next request once
    // the answer has been handed over. Removing the connection (its peer is
    // gone) kills the child, and a run dropped or stopped that way answers
    // nothing: nobody is left to read it. A connection removed before its
    // run starts (while the request was still being handed here) is seen
    // when the run starts; one removed later stops the run through its stop
    // input. When the program ends, every script not yet answered (running,
    // waiting for a runner, or asked for while the last answers go out)
    // answers 503 and the connection closes after it: nothing of a script's
    // answer was sent (it goes out whole once the script ended), and no
    // script runs past the stop. One stopped with its server otherwise
    // answers nothing.
    std::weak_ptr<KLTransceiverConnection> peer = hub->findConnection(request.routeItem(0));
    const auto answerStop = [this, hub, peer, waiting, answer] {
        const auto connection = peer.lock();
        if (!hub->stopping() || !connection || connection->isRemoved())
            return;
        answer->takeBody();
        answer->setStatus(KLStatusServiceUnavailable);
        answer->setConnectionField(KLConnectionField::Close);
        handOverOnItsLoop(*hub, peer, waiting, answer);
    };
    const bool queued = hub->scriptRunners().submit(
        request.routeItem(1),
        [this, hub, peer, waiting, answer, commandLine, env = std::move(env), limits, answerStop](int stopInput) {
            if (const auto connection = peer.lock(); !connection || connection->isRemoved())
                return;
            KLWinPipeExec::Spill spill = spillFor(hub);
            const klplatform::ChildOutcome outcome =
                KLWinPipeExec::run(commandLine, env, waiting->body(), answer->body(), limits, stopInput,
                                   waiting->spooledBodyFile(), &spill);
            if (outcome == klplatform::ChildOutcome::Stopped) {
                answerStop();
                return;
            }
            finishAnswer(*answer, outcome, spill);
            handOverOnItsLoop(*hub, peer, waiting, answer);
        },
        request.routeItem(0), answerStop, child.file);
    if (!queued)
        answerStop();
    return true;
}

void KLTransceiverClient::handOverOnItsLoop(KLTransceiver& hub, const std::weak_ptr<KLTransceiverConnection>& peer,
                                            const std::shared_ptr<KLXHeader>& request,
                                            const std::shared_ptr<KLXHeader>& answer)
{
    const std::shared_ptr<KLTransceiverConnection> connection = peer.lock();
    if (!connection || connection->isRemoved())
        return;
    // Found again by name on the loop: a handler unregistered meanwhile
    // hands nothing over. There the request is marked as having its answer
    // back, so that its server queues it at once instead of posting it to
    // this loop a second time; a hand-over that queued nothing leaves the
    // answer awaited as before.
    hub.postToLoop(connection->receiveLoop(), [&hub, clientName = name(), peer, request, answer] {
        const std::shared_ptr<KLTransceiverClient> client = hub.findClient(clientName);
        const std::shared_ptr<KLTransceiverConnection> arrived = peer.lock();
        if (!client || !arrived)
            return;
        const auto advance = [&arrived](KLExchangeEvent event) {
            const KLExchangeStep from = arrived->requestStep();
            if (const KLExchangeStep to = nextExchangeStep(from, event); to != from)
                arrived->setRequestStep(to);
        };
        advance(KLExchangeEvent::Arrive);
        client->handOver(*request, answer);
        advance(KLExchangeEvent::Return);
    });
}
