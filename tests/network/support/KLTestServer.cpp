// KLTestServer: see the header.
#include "KLTestServer.h"

#include "KLTestCertificates.h"

#include "core/KLFendalScheduler2.h"
#include "network/http/KLXHeader.h"
#include "network/http/KLXResponseHeader.h"
#include "network/http/KLXServerHeader.h"
#include "network/kltransceiver/KLTransceiver.h"
#include "network/kltransceiver/KLTransceiverClient.h"
#include "network/kltransceiver/KLTransceiverServerL0.h"
#include "platform/KLPlatformStopSignal.h"

#include <stdexcept>

std::string testBigBody(std::size_t n)
{
    std::string body(n, ' ');
    for (std::size_t i = 0; i < n; ++i)
        body[i] = static_cast<char>('a' + (i * 7 + i / 1000) % 26);
    return body;
}

void KLTestApplication::handleCommand(const std::string&, KLXHeader& request, KLXResponseHeader& answer,
                                      const std::string& command)
{
    {
        std::lock_guard<std::mutex> lock(lock_);
        tasks_.push_back(request.taskName());
        connections_.push_back(request.routeItem(0));
        // Route item 0 is used as the connection name. Every command, including unknown verbs, is
        // recorded before it is parsed.
        threads_[request.routeItem(0)].insert(std::this_thread::get_id());
    }
    const auto colon = command.find(':');
    const std::string verb = command.substr(0, colon);
    // "say:hi" gives verb "say" and argument "hi". "throw" has no colon, so the whole command is
    // the verb and the argument is empty. An unknown verb leaves the answer untouched.
    const std::string argument = colon == std::string::npos ? "" : command.substr(colon + 1);
    if (verb == "say") {
        answer.setBodyText(argument);
    } else if (verb == "status") {
        answer.setStatus(std::stoull(argument));
    } else if (verb == "throw") {
        throw std::runtime_error("test failure");
    } else if (verb == "file") {
        answer.setStatus(200);
        answer.setFile(argument, 3);
    } else if (verb == "big") {
        answer.setBodyText(testBigBody(std::stoull(argument)));
    } else if (verb == "hold") {
        std::unique_lock<std::mutex> lock(lock_);
        held_ = true;
        holdChanged_.notify_all();
        // The wait is capped at 10 s. returned_ and the "held" body are set whether release came
        // or the wait timed out.
        holdChanged_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
        returned_ = true;
        holdChanged_.notify_all();
        answer.setBodyText("held");
    }
}

bool KLTestApplication::waitUntilHeld(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(lock_);
    // held_ is never cleared, so once one "hold" has blocked, later calls return true at once.
    return holdChanged_.wait_for(lock, limit, [this] { return held_; });
}

void KLTestApplication::release()
{
    std::lock_guard<std::mutex> lock(lock_);
    released_ = true;
    holdChanged_.notify_all();
}

bool KLTestApplication::waitUntilReturned(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(lock_);
    return holdChanged_.wait_for(lock, limit, [this] { return returned_; });
}

std::map<std::string, std::set<std::thread::id>> KLTestApplication::threadsByConnection()
{
    std::lock_guard<std::mutex> lock(lock_);
    return threads_;
}

std::vector<std::string> KLTestApplication::tasks()
{
    std::lock_guard<std::mutex> lock(lock_);
    return tasks_;
}

std::vector<std::string> KLTestApplication::connections()
{
    std::lock_guard<std::mutex> lock(lock_);
    return connections_;
}

// scheduler_ is declared before hub_, so it already exists when the hub is built from *scheduler_.
KLTestServer::KLTestServer(const KLHttpLimits& limits, std::map<KLProtocolCode, KLProtocolServerBuilders> builders)
    : scheduler_(std::make_unique<KLFendalScheduler2>()),
      hub_(std::make_unique<KLTransceiver>(*scheduler_, limits, std::move(builders)))
{
    // As the program's entry point does: a peer or child that goes away
    // fails a write instead of ending the test program.
    KLPlatformStopSignal::ignoreBrokenPipe();
    // callback_ is set before the client is made, because the client is handed a reference to it.
    callback_ = [this](KLServerCallback_t& event) { return record(event); };
    std::map<std::string, std::string> settings;
    client_ = std::make_shared<KLTransceiverClient>(callback_, settings, &application_);
    hub_->registerClient(client_);
}

void KLTestServer::serveFolder(const std::string& folder)
{
    // The old handler is unregistered before the replacement, which carries the served folder as
    // its base directory setting, is registered.
    hub_->unregisterClient(client_);
    client_ = std::make_shared<KLTransceiverClient>(
        callback_, std::map<std::string, std::string>{{"_baseDirectoryHTTP", folder}}, &application_);
    hub_->registerClient(client_);
}

void KLTestServer::useClient(
    const std::function<std::shared_ptr<KLTransceiverClient>(
        const KLServerCallback&, const std::map<std::string, std::string>&, KLTransceiverApplication*)>& factory)
{
    hub_->unregisterClient(client_);
    client_ = factory(callback_, {}, &application_);
    hub_->registerClient(client_);
}

KLTestServer::~KLTestServer()
{
    // The hub goes first while the scheduler still exists. application_, declared first, is
    // destroyed last, so it outlives the client that points at it.
    hub_.reset();
    scheduler_.reset();
}

bool KLTestServer::record(KLServerCallback_t& event)
{
    {
        std::lock_guard<std::mutex> lock(eventLock_);
        events_.push_back(event);
        // Access-log threads are appended in the same locked step as the event, so logThreads
        // lines up index for index with logLines.
        if (event.kind == KLServerEventAccessLog)
            logThreads_.push_back(std::this_thread::get_id());
    }
    eventSeen_.notify_all();
    return true;
}

unsigned KLTestServer::startHTTPS()
{
    const KLTestCertificates& files = testCertificates();
    return start(KLProtocolHTTPS, {{"cacertificate", files.certificate}, {"privatekey", files.privateKey}});
}

unsigned KLTestServer::start(KLProtocolCode protocolCode, const std::map<std::string, std::string>& options)
{
    auto header = std::make_shared<KLXServerHeader>(1, protocolCode);
    // Port "0" lets the system pick a free port. Options given by the caller are applied
    // afterwards and override these defaults.
    header->setOption("tcp_port", "0");
    header->setOption("tcp_address", "127.0.0.1");
    for (const auto& [name, value] : options)
        header->setOption(name, value);
    const std::size_t before = events(KLServerEventListening).size();
    const std::string id = client_->openServer(header);
    if (id.empty() || !waitForEvents(KLServerEventListening, before + 1))
        return 0;
    const auto listening = events(KLServerEventListening);
    // Newest listening events are checked first, and an event counts only when its ID resolves to
    // the server this header opened. This way another server's event is not taken for this one.
    for (auto event = listening.rbegin(); event != listening.rend(); ++event) {
        std::shared_ptr<KLTransceiverServer> server = hub_->findServer(event->values.at("ID"));
        if (server && header->server() == server)
            return static_cast<unsigned>(std::stoul(event->values.at("port")));
    }
    return 0;
}

std::vector<KLServerCallback_t> KLTestServer::events(KLServerEventKind kind)
{
    std::lock_guard<std::mutex> lock(eventLock_);
    std::vector<KLServerCallback_t> found;
    for (const auto& event : events_)
        if (event.kind == kind)
            found.push_back(event);
    return found;
}

std::vector<std::string> KLTestServer::logLines()
{
    std::vector<std::string> lines;
    for (auto& event : events(KLServerEventAccessLog))
        lines.push_back(event.values["logging"]);
    return lines;
}

std::vector<std::thread::id> KLTestServer::logThreads()
{
    std::lock_guard<std::mutex> lock(eventLock_);
    return logThreads_;
}

bool KLTestServer::waitForEvents(KLServerEventKind kind, std::size_t count, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(eventLock_);
    return eventSeen_.wait_for(lock, limit, [&] {
        std::size_t n = 0;
        for (const auto& event : events_)
            n += event.kind == kind;
        return n >= count;
    });
}
