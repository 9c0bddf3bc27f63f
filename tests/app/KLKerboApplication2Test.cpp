/*
 * Drives KLKerboApplication2 through its instance registry, command dispatch, page store and
 * unique-name maker, always built with the context entry no_browser_popup set to true.
 * FakeInstance stands in for a command handler: it records each command and answers with a body.
 * It can also put a successor and a key into the answer's hand-over, and it counts its own
 * destructions in a map owned by the test. The tests show that the application owns what it
 * registers: replacing an entry or destroying the application releases instances, and an object
 * held under two keys is released once.
 */
#include "app/KLKerboApplication2.h"

#include "app/KLPersistentAppStorage.h"
#include "network/http/KLXResponseHeader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A command handler that counts its destruction and can hand over a
// successor through the answer.
class FakeInstance : public KLAppInstance {
public:
    // The counter map is held by reference and written by the destructor, so it must outlive every
    // instance, including those the application destroys.
    FakeInstance(std::string key, std::map<std::string, int>& destroyed) : key_(std::move(key)), destroyed_(destroyed)
    {}
    ~FakeInstance() override { ++destroyed_[key_]; }
    std::string key() override { return key_; }
    // The hand-over is filled only when a successor is set; the application then holds that object
    // under handOverKey in place of whatever was there.
    void handleCommand(KLXHeader&, KLXResponseHeader& answer, const std::string& command) override
    {
        commands.push_back(command);
        answer.setBodyText("handled " + command);
        if (successor) {
            answer.handOver().text = handOverKey;
            answer.handOver().object = successor;
        }
    }

    std::vector<std::string> commands;
    KLAppInstance* successor = nullptr;
    std::string handOverKey;

private:
    std::string key_;
    std::map<std::string, int>& destroyed_;
};

// Descriptors default to an empty list; the store is passed by pointer and must outlive the
// application.
std::unique_ptr<KLKerboApplication2> makeApplication(KLPersistentAppStorage& storage,
                                                     const std::vector<KLServerDescriptor>& descriptors = {})
{
    return std::make_unique<KLKerboApplication2>(&storage, descriptors, KLAppContext{{"no_browser_popup", "true"}});
}

TEST(KLKerboApplication2Test, CommandHandlersAreReleasedExactlyOnce)
{
    std::map<std::string, int> destroyed;
    KLPersistentAppStorage storage;
    auto application = makeApplication(storage);

    auto* first = new FakeInstance("k", destroyed);
    // registerInstance returns the pointer it is given, and null comes back as null.
    EXPECT_EQ(application->registerInstance(first), first);
    EXPECT_TRUE(application->hasInstance("k"));
    EXPECT_EQ(application->registerInstance(nullptr), nullptr);
    // A second handler under the same key "k" replaces the first, and the application destroys the
    // first, so the count for k becomes 1.
    auto* second = new FakeInstance("k", destroyed);
    application->registerInstance(second);
    EXPECT_EQ(destroyed["k"], 1) << "the replaced handler is released";

    // A handler hands over its successor under its key: the old one goes.
    auto* successor = new FakeInstance("s", destroyed);
    second->successor = successor;
    second->handOverKey = "k";
    KLXHeader request(KLMessageKindGet, false, KLProtocolHTTP);
    {
        KLXResponseHeader answer(KLProtocolHTTP);
        // Starting from 500 shows that a handled command sets the status to 200.
        answer.setStatus(500);
        application->handleCommand("k", request, answer, "go");
        EXPECT_EQ(answer.status(), 200);
    }
    // Both handlers registered under k are now gone, the first when replaced and the second when
    // it handed over, while the successor it named stays alive.
    EXPECT_EQ(destroyed["k"], 2);
    EXPECT_EQ(destroyed["s"], 0);

    // The successor hands itself over under a second key: one object, two
    // keys, still one owner.
    successor->successor = successor;
    successor->handOverKey = "other";
    {
        KLXResponseHeader answer(KLProtocolHTTP);
        // Nothing is registered under "other", so no handler runs and the hand-over prepared above
        // never happens.
        application->handleCommand("other", request, answer, "ignored");
        EXPECT_TRUE(successor->commands.empty()) << "nothing is registered under other yet";
        successor->handOverKey = "k";
        // The successor, now held under k, hands itself over under k again; replacing an entry
        // with the same object must not destroy it, as the zero count below confirms.
        application->handleCommand("k", request, answer, "again");
    }
    // From here the one object is held under both "s" and "k".
    application->registerInstance(successor); // its own key "s"
    EXPECT_TRUE(application->hasInstance("s"));
    EXPECT_TRUE(application->hasInstance("k"));
    EXPECT_EQ(destroyed["s"], 0);
    application.reset();
    EXPECT_EQ(destroyed["s"], 1) << "destroyed once although held under two keys";
}

TEST(KLKerboApplication2Test, UnknownCommandIdsLeaveTheAnswerUnhandled)
{
    std::map<std::string, int> destroyed; // outlives the application's instances
    KLPersistentAppStorage storage;
    auto application = makeApplication(storage);
    KLXHeader request(KLMessageKindGet, false, KLProtocolHTTP);
    KLXResponseHeader answer(KLProtocolHTTP);
    answer.setStatus(500);
    // Without any instance no command can be handled, so requests are not
    // read for one.
    EXPECT_FALSE(application->takesCommands());
    // With no entry for "nosuch" the answer keeps its 500 status.
    application->handleCommand("nosuch", request, answer, "x");
    EXPECT_EQ(answer.status(), 500);
    application->registerInstance(new FakeInstance("k", destroyed));
    EXPECT_TRUE(application->takesCommands());
    // With an empty descriptor list, "kerboid" neither starts a new instance through the request
    // nor can be created directly.
    EXPECT_FALSE(application->handleNewInstance("kerboid", request, answer));
    EXPECT_EQ(application->createInstance("kerboid"), nullptr);
}

TEST(KLKerboApplication2Test, PagesComeFromTheStore)
{
    KLPersistentAppStorage storage;
    KLAppPage page;
    page.text = "<p>page</p>";
    // The store holds one page, and hasPage matches only that exact path.
    storage.setPages({{"app/page", page}});
    auto application = makeApplication(storage);
    KLXHeader request(KLMessageKindGet, false, KLProtocolHTTP);
    EXPECT_TRUE(application->hasPage("app/page", request));
    EXPECT_FALSE(application->hasPage("other", request));
    KLXResponseHeader answer(KLProtocolHTTP);
    EXPECT_TRUE(application->servePage("app/page", answer));
    EXPECT_EQ(answer.status(), 200);
    EXPECT_EQ(storage.pages().size(), 1u) << "the store is not changed";
}

TEST(KLKerboApplication2Test, UniqueNamesAreThePrefixAndTheTimeDigitsAndDoNotRepeat)
{
    KLPersistentAppStorage storage;
    auto application = makeApplication(storage);
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        const std::string name = application->makeUniqueName("page");
        // Each name is the prefix followed by 18 digits. The 50 calls are made in quick
        // succession, yet they must still give 50 different names.
        ASSERT_EQ(name.size(), 4u + 7u + 11u) << name;
        EXPECT_EQ(name.rfind("page", 0), 0u) << name;
        EXPECT_EQ(name.find_first_not_of("0123456789", 4), std::string::npos) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), 50u);
}

} // namespace
