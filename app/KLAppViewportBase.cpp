// KLAppViewportBase: creation, start and ordered destruction of the
// application.
#include "app/KLAppViewportBase.h"

#include "app/KLKerboApplication2.h"
#include "app/KLPersistentAppStorage.h"
#include "core/KLConsole.h"
#include "core/KLException.h"

// The store is made and handed to the init function inside the constructor, so it is ready before
// any application can exist.
KLAppViewportBase::KLAppViewportBase(const std::string& name, const std::string& programName, KLAppFactory factory,
                                     KLStorageInit storageInit)
    : storageInit_(std::move(storageInit)), name_(name), programName_(programName), factory_(std::move(factory))
{
    storage_ = std::make_unique<KLPersistentAppStorage>();
    storageInit_(*storage_);
}

// The explicit resets fix the order whatever the member order is.
KLAppViewportBase::~KLAppViewportBase()
{
    // The application's request handlers read the store: it goes first.
    application_.reset();
    storage_.reset();
}

void KLAppViewportBase::setApplication(std::unique_ptr<KLKerboApplication2> application)
{
    application_ = std::move(application);
}

// The viewport takes ownership of the pointer the factory returns.
void KLAppViewportBase::createApplication(bool window)
{
    KLKerboApplication2* made = factory_(this, window);
    if (!made)
        throw KLException("Can't create the app.", 47, "src");
    application_.reset(made);
}

// The check comes after createApplication because an override may leave the viewport without an
// application. init always runs before startServers.
void KLAppViewportBase::run(bool window)
{
    createApplication(window);
    klconsole::out("going to run app");
    if (!application_)
        throw KLException("application must be defined.", 56, "src");
    application_->init();
    application_->startServers();
}

void KLAppViewportBase::shutdown()
{
    if (application_)
        application_->shutdown();
}
