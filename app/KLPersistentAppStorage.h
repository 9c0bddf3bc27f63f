// KLPersistentAppStorage: the application store. An XML database whose base
// element "kerbo" holds one element per application (its options and its
// project list); each project has an XML file of its own that can be opened
// as a database holding the project's string variables. It also keeps the
// page map that the application serves and the global string variables, and
// expands templates ("[[name]]" references and "[[!command(...)]]").
//
// Threads: built and destroyed by the main thread; the request handlers'
// jobs only read the page map, which does not change after start-up. Every
// other operation is for one thread at a time.
//
// Values inserted by expandTemplate are not escaped: a value that ever comes
// from a request would inject markup into the pages that use it.
#pragma once

#include "app/KLAppPage.h"
#include "app/KLXMLDatabase.h"

#include <list>
#include <map>
#include <memory>
#include <string>

class KLPersistentAppStorage : public KLXMLDatabase {
public:
    // Bounds of one template expansion: past either, the rest of the text is
    // left unexpanded (a value that refers to itself would go on for ever).
    static constexpr std::size_t maxReplacements = 10000;
    static constexpr std::size_t maxExpandedSize = 16 * 1024 * 1024;

    KLPersistentAppStorage();
    ~KLPersistentAppStorage() override;

    // Saving only reports that writing to disk is blocked.
    virtual void save(const std::string& name);
    virtual void load(const std::string& applicationName);
    virtual void selectApplication(const std::string& applicationName);
    virtual void listProjects(std::list<std::string>& projects);
    virtual void readOptions(std::map<std::string, std::string>& options);
    virtual bool openProject(const std::string& name, bool create,
                             const KLMissingFileHandler& handler = ignoreMissingFile);
    virtual bool projectDirectory(const std::string& path, std::string& directory, bool create);
    virtual void printProjectStorage(const std::string& unused);
    virtual std::string projectStorageDirectory();
    // Open project databases are shared: a reload replaces the store's entry,
    // and those still holding the old database keep it alive.
    virtual std::shared_ptr<KLXMLDatabase> openProjectDatabase(const std::string& name, const std::string& user);
    virtual std::shared_ptr<KLXMLDatabase> reloadProjectDatabase(const std::string& name, const std::string& user);
    virtual void closeProject(const std::string& name, const std::string& user);
    virtual void setPages(const std::map<std::string, KLAppPage>& pages);
    virtual std::map<std::string, KLAppPage>& pages();
    virtual int pageValue(const std::string& path);
    virtual void expandTemplate(std::string& text, const std::string& projectName);
    virtual void setGlobalVariable(const std::string& name, const std::string& value);
    virtual void removeGlobalVariable(const std::string& name);

    const std::string& applicationName() const { return applicationName_; }
    bool applicationSelected() const { return selected_; }

private:
    // The elements of one list below the selected application.
    KLXMLGenericElement::GenericList applicationElements(const std::string& tail);
    // The project's file path as recorded by openProject; raises "project
    // <name>not found" with the given code when there is none.
    const std::string& projectFile(const std::string& name, int code) const;
    std::string referenceValue(const std::string& reference, const std::string& projectName);

    std::string applicationName_;
    bool selected_ = false;
    std::map<std::string, std::string> projectFiles_;
    std::map<std::string, std::shared_ptr<KLXMLDatabase>> openProjects_;
    std::map<std::string, KLAppPage> pages_;
    std::map<std::string, std::string> globals_;
};

// Runs one template command through a command compiler made for this call
// and gives its output (the store is not used).
std::string runCommand(KLPersistentAppStorage& storage, const std::string& command);
