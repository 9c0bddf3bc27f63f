// KLAppViewportBase: owns the application and its XML store for the life of
// the process. The front end runs it (which makes the application and starts
// its servers) and shuts it down; the entry point destroys it, which destroys
// the application first and the store after it. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

class KLAppViewportBase;
class KLKerboApplication2;
class KLPersistentAppStorage;

// Makes the application for a viewport (window flag true for the window
// front end); the base createApplication calls it.
using KLAppFactory = std::function<KLKerboApplication2*(KLAppViewportBase*, bool)>;
// Called once with the new store by the constructor.
using KLStorageInit = std::function<void(KLPersistentAppStorage&)>;

class KLAppViewportBase {
public:
    KLAppViewportBase(const std::string& name, const std::string& programName, KLAppFactory factory,
                      KLStorageInit storageInit);
    KLAppViewportBase(const KLAppViewportBase&) = delete;
    KLAppViewportBase& operator=(const KLAppViewportBase&) = delete;

    // Makes the application through the factory; raises "Can't create the
    // app." when it gives none.
    virtual void createApplication(bool window);
    virtual ~KLAppViewportBase();
    // Makes the application, prints "going to run app", then starts the
    // application's servers. Raises "application must be defined." when
    // there is no application.
    virtual void run(bool window);
    // Tells the application that the front end has ended (nothing without one).
    virtual void shutdown();

    KLKerboApplication2* application() const { return application_.get(); }
    KLPersistentAppStorage* storage() const { return storage_.get(); }
    const std::string& name() const { return name_; }
    const std::string& programName() const { return programName_; }

protected:
    void setApplication(std::unique_ptr<KLKerboApplication2> application);

private:
    // Created by the constructor; outlives the application, which reads it.
    std::unique_ptr<KLPersistentAppStorage> storage_;
    std::unique_ptr<KLKerboApplication2> application_;
    KLStorageInit storageInit_;
    std::string name_;
    std::string programName_;
    KLAppFactory factory_;
};
