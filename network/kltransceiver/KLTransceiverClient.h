// KLTransceiverClient: the request handler of one configured server. The
// servers it opened hand it every complete message they parse; it decides who
// answers (the application's command, the router with its files, pages, CGI
// programs and PHP scripts, or the not-found answer) and hands each answer to
// the hub. It also carries the client side of outgoing requests, and prints
// the access-log line for the application (printLoggingEvent).
//
// Threads: requests are handled on the thread that processes them for their
// server (the receive loop that read them, or one of the server's processing
// jobs), while that server holds the request's header lock (so
// nothing here may write the request); the HTTP and HTTPS handlers run at the
// same time. The hub attaches and detaches itself from other threads; job
// messages arrive on the bus delivery thread. What a request reads of the
// client takes no lock: the callback never changes, the sender is atomic,
// and the servers it opened are a set published whole. The client lock
// guards only the marks of sent messages and the publishing, never held
// while the application, a child process or the hub runs.
#pragma once

#include "core/KLJob.h"
#include "network/site/KLRequestRouter.h"
#include "network/KLServerCallback.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class KLTransceiver;
class KLTransceiverConnection;
class KLTransceiverApplication;
class KLXHeader;
class KLXServerHeader;
struct KLJobMessage;

class KLTransceiverClient : public KLJob {
public:
    // Marks of the ids this client opened or sent.
    static constexpr int markOpenedServer = 1;
    static constexpr int markSentMessage = 2;

    // settings: the application's context; "_baseDirectoryHTTP" is the root
    // of the served folder, "_app_context_commandurl" the command URL and
    // "_phpbinname" the PHP interpreter ("php-cgi" when absent). The
    // application may be null: then no command and no page is asked for.
    KLTransceiverClient(const KLServerCallback& callback, const std::map<std::string, std::string>& settings,
                        KLTransceiverApplication* application);
    ~KLTransceiverClient() override;

    // Code 6 with the parameter "ctask": leaves (as its creator, dissolves)
    // that joined task. Every other message is accepted and ignored.
    bool handleMessage(KLJobMessage& message) override;

    // The application command path of an HTTP or HTTPS request: true when an
    // answer was handed to the hub.
    virtual bool handleApplicationRequest(const std::string& id, KLXHeader& request);
    virtual bool onSocketResponse(const std::string& id, KLXHeader& message);
    // Marks the answer to an outgoing request as done.
    virtual bool onHttpResponse(const std::string& id, KLXHeader& message);
    virtual bool onKerboResponse(const std::string& id, KLXHeader& message);
    // Takes the hub as sender when none is set.
    virtual bool attachSender(KLTransceiver* hub);
    // Forgets the sender when it is that hub.
    virtual void detachSender(KLTransceiver* hub);
    // Dispatches a complete received message by its role and protocol; true
    // when the server may drop it. False for a message that can never be
    // answered (no recognised start line): the server then closes the
    // connection. One request that fails is answered 500 (when nothing was
    // handed over for it yet) and the handler goes on.
    virtual bool deliverHeader(const std::string& id, KLXHeader& message);
    // The test the servers apply to a header block: always true.
    virtual bool isHeaderComplete(KLXHeader& message);
    // What the answer to a request whose header block was just read will do
    // with its body, so that the server keeps only what is read: the
    // application (its commands and pages) reads it from memory, a CGI
    // program or PHP script reads it as its input (from a file when large),
    // and a file, the not-found page or a KERBO request read nothing.
    enum class BodyUse { Memory, ScriptInput, None };
    virtual BodyUse bodyUse(KLXHeader& request);
    // Sends an outgoing message through the hub; its id, empty when nothing
    // was sent.
    virtual std::string sendHeader(const std::shared_ptr<KLXHeader>& message);
    // Asks the hub to start a server; its id, empty without a sender.
    virtual std::string openServer(const std::shared_ptr<KLXServerHeader>& serverHeader);

    // HTTP and HTTPS requests: the command path, then the router, else the
    // not-found page. Always true.
    bool handleRequest(const std::string& id, KLXHeader& request);
    // KERBO requests: a bare 404. Always true.
    bool answerRequest(const std::string& id, KLXHeader& request);
    // True when an answer was made and handed over (or a CGI or PHP run
    // took the request); false leaves the request to the not-found answer.
    bool routeRequest(const std::string& id, KLXHeader& request);
    // Serves an application page; false when that failed.
    bool answerFromApplication(const std::string& path, const std::string& id, KLXHeader& request);
    // Runs a program below "cgi-bin/" (or a PHP script through the PHP
    // interpreter) for a GET or POST request and hands its output over as
    // the answer; false when the file is missing or the method is another.
    // scriptName is the script's URL path as routed (SCRIPT_NAME).
    bool runCgi(const std::string& program, const std::string& scriptName, const std::string& id, KLXHeader& request);
    bool runPhp(const std::string& script, const std::string& scriptName, const std::string& id, KLXHeader& request);

    // Hands an answer to the hub: puts it in job state KLMessageStateReady (an answer that only
    // got a status is still sent), opens a file it names by path only (as
    // openFileAnswer) and sends it with the request's joined task. True when
    // a sender took it.
    bool handOver(const KLXHeader& request, const std::shared_ptr<KLXHeader>& answer);
    // Called while a request is delivered, by a handler that returns without
    // answering because the answer is made elsewhere (on another thread) and
    // handed over later: the request's server then takes no further request
    // from the connection until that answer is queued. Returns a reference
    // that keeps the request alive until then; empty when its server cannot
    // wait for it (nothing was marked, and the handler must answer now).
    std::shared_ptr<KLXHeader> deferAnswer(KLXHeader& request);

    const std::string& baseDirectory() const { return baseDirectory_; }
    const std::string& commandUrl() const { return commandUrl_; }
    const std::map<std::string, std::string>& settings() const { return settings_; }
    KLTransceiverApplication* application() const { return application_; }
    // The mark of an id (0 when unmarked).
    int markOf(const std::string& id);

    // Fixed texts of the request paths and forms.
    static const std::string cgiUrlPrefix;     // "cgi-bin/"
    static const std::string cgiDirectory;     // "cgi-bin/"
    static const std::string phpExtension;     // ".php"
    static const std::string idFieldName;      // "kerboid"
    static const std::string commandFieldName; // "kerbocommand"

private:
    bool dispatch(const std::string& id, KLXHeader& message, int mark);
    // The program or script that SCRIPT_FILENAME names, and its URL path.
    struct ChildScript {
        std::string file;
        std::string scriptName;
    };
    // One CGI or PHP run: the command line is the program or the interpreter.
    bool runChild(const std::string& commandLine, const ChildScript& child, const std::string& id, KLXHeader& request);
    // Hands over a script's answer on the receive loop that owns the
    // request's connection (the runner only runs the child); nothing when
    // the connection is gone: nobody is left to read it.
    void handOverOnItsLoop(KLTransceiver& hub, const std::weak_ptr<KLTransceiverConnection>& peer,
                           const std::shared_ptr<KLXHeader>& request, const std::shared_ptr<KLXHeader>& answer);
    // The sender (null when none).
    KLTransceiver* sender() const;
    // Publishes the opened servers with added (unless empty) and without
    // removed (client lock held).
    void changeOpenedServers(const std::string& added, const std::string& removed);
    // The answer to a request whose handling failed.
    void answerFailure(KLXHeader& request);
    // Whether the request being delivered was answered, or its answer comes
    // later (its server knows).
    bool answerUnderway(const KLXHeader& request);
    // Hands over an answer with only a status.
    bool answerWithStatus(KLXHeader& request, std::uint64_t status);
    // The router of the served folder, made once from the settings.
    std::unique_ptr<const KLRequestRouter> makeRouter() const;
    // An answer with a file named by its path (an application's): the file
    // is opened below the served folder as a static file is; one that may
    // not or cannot be sent makes the answer not found (or unavailable while
    // no descriptor is left).
    void openFileAnswer(KLXHeader& answer) const;

    std::atomic<KLTransceiver*> sender_{nullptr}; // not owned; the hub outlives its handlers
    const KLServerCallback callback_;
    // The ids of the servers this client opened (marked markOpenedServer),
    // read for every request without a lock: a changed set is published
    // whole, and every set published stays until the client goes, since a
    // reader may still look at an older one. Servers are opened a few times
    // at start-up, so the sets are few.
    using OpenedServers = std::set<std::string>;
    std::atomic<const OpenedServers*> openedServers_{nullptr};
    // Guards sentMessages_ and openedServerSets_ (the publishing).
    std::mutex clientLock_;
    // Ids of the messages this client sent (marked markSentMessage).
    std::set<std::string> sentMessages_;
    std::vector<std::unique_ptr<const OpenedServers>> openedServerSets_;

    const std::map<std::string, std::string> settings_;
    std::string baseDirectory_;
    std::string commandUrl_;
    std::string phpInterpreter_;
    KLTransceiverApplication* const application_; // not owned; outlives the servers
    // Keeps no changing state: shared by every thread that routes.
    std::unique_ptr<const KLRequestRouter> router_;
};

// Prints the access-log line of an event of kind KLServerEventAccessLog ("logging") on standard
// output; other events print nothing.
void printLoggingEvent(KLServerCallback_t& event);
