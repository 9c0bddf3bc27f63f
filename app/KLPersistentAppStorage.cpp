// KLPersistentAppStorage: applications, projects, pages and templates.
#include "app/KLPersistentAppStorage.h"

#include "app/KLCommandCompiler.h"
#include "core/KLConsole.h"
#include "core/KLException.h"
#include "core/KLTextUtilities.h"

#include <algorithm>

// The store's own XML database is named "kerbo", the same name selectApplication requires of the
// base element.
KLPersistentAppStorage::KLPersistentAppStorage() : KLXMLDatabase("kerbo")
{}

// Open project databases are released without the write attempt that
// closeProject makes.
KLPersistentAppStorage::~KLPersistentAppStorage() = default;

void KLPersistentAppStorage::save(const std::string& name)
{
    // An empty name saves under the current application, for example "demo" gives
    // storageDirectory("demo") + "/demo.xml".
    const std::string used = name.empty() ? applicationName_ : name;
    writeFile(storageDirectory(used) + "/" + used + ".xml");
}

void KLPersistentAppStorage::load(const std::string& applicationName)
{
    // Set before reading, so it already holds the new name if readFile or selectApplication
    // raises; selected_ is left as it was then.
    applicationName_ = applicationName;
    readFile(storageDirectory(applicationName) + "/" + applicationName + ".xml", ignoreMissingFile);
    selectApplication(applicationName);
}

void KLPersistentAppStorage::selectApplication(const std::string& applicationName)
{
    KLXMLGenericElement::GenericList found;
    // When the document is not a generic element nothing is found and the selection fails below.
    if (auto* top = dynamic_cast<KLXMLGenericElement*>(document()))
        top->findGenericByName("kerbo", found, -1);
    // Zero or several "kerbo" elements both raise; selected_ then keeps its old value.
    if (found.size() != 1)
        throw KLException("could not read the application config base 'kerbo'", 518, "src");
    KLXMLGenericElement* kerbo = found.front();
    setBase(kerbo, kerbo->name());
    KLXMLGenericElement::GenericList application;
    kerbo->findGenericByName(applicationName, application, -1);
    if (application.empty())
        kerbo->appendGenericChild(new KLXMLGenericElement(applicationName, 1));
    applicationName_ = applicationName;
    selected_ = true;
}

KLXMLGenericElement::GenericList KLPersistentAppStorage::applicationElements(const std::string& tail)
{
    KLXMLGenericElement::GenericList found;
    // The search path is the application name plus the tail, for example "demo" and
    // ".projects.project" give "demo.projects.project".
    findElements(applicationName_ + tail, found);
    return found;
}

void KLPersistentAppStorage::listProjects(std::list<std::string>& projects)
{
    if (!selected_)
        throw KLException("no application selected", 742, "src");
    projects.clear();
    for (KLXMLGenericElement* project : applicationElements(".projects.project")) {
        // Projects without a name are skipped; duplicate names are listed as often as they occur.
        std::string name = project->attributeText("name", "");
        if (!name.empty())
            projects.push_back(name);
    }
}

void KLPersistentAppStorage::readOptions(std::map<std::string, std::string>& options)
{
    if (!selected_)
        throw KLException("no application selected", 760, "src");
    options.clear();
    for (KLXMLGenericElement* option : applicationElements(".options.option")) {
        const std::string name = option->attributeText("name", "");
        // A name seen twice keeps the value of its later element.
        if (!name.empty())
            options[name] = option->attributeText("value", "");
    }
}

bool KLPersistentAppStorage::openProject(const std::string& name, bool create, const KLMissingFileHandler& handler)
{
    if (name.empty())
        return false;
    std::list<std::string> projects;
    listProjects(projects);
    // Only a project in the list can be opened; the list check also raises when no application is
    // selected.
    if (std::find(projects.begin(), projects.end(), name) == projects.end())
        return false;
    // Every project element of that name is handled, and any one failing gives false.
    for (KLXMLGenericElement* project : applicationElements(".projects.project")) {
        if (project->attributeText("name", "") != name)
            continue;
        std::string path = project->attributeText("projectpath", "");
        if (path.empty()) {
            if (!create)
                return false;
            // With create, a project without a path is given its own name as path, which
            // projectDirectory then places under the projects directory.
            project->setAttribute("projectpath", name);
            path = name;
        }
        std::string directory;
        if (!projectDirectory(path, directory, create))
            return false;
        const std::string file = directory + "/" + name + ".xml";
        try {
            // A separate database reads the file only to prove that it can be read; the path is
            // recorded only after that read succeeds.
            KLXMLDatabase probe("kerbo");
            probe.readFile(file, handler);
            projectFiles_[name] = file;
        } catch (const KLException& error) {
            if (create)
                throw KLException(std::string("closing on catch... with ") + error.what(), 602, "src");
            return false;
        } catch (...) {
            if (create)
                klconsole::out("closing on catch...");
            return false;
        }
    }
    return true;
}

bool KLPersistentAppStorage::projectDirectory(const std::string& path, std::string& directory, bool create)
{
    klconsole::out("*#*#*#* " + path);
    const std::string native = toNativeSeparators(path, true);
    std::string chosen = native;
    // Only a path starting with the native separator counts as absolute and keeps its form.
    const bool absolute = !native.empty() && native[0] == kNativeSeparator;
    if (!absolute) {
        const std::string prefix =
            std::string(".") + kNativeSeparator + applicationName_ + "_projects" + kNativeSeparator;
        // Relative paths go below "./<application>_projects/" unless they already start there:
        // with "/" as separator, application "demo" and path "alpha" give "./demo_projects/alpha".
        if (native.rfind(prefix, 0) != 0)
            chosen = prefix + native;
    }
    klconsole::out("csd: " + chosen);
    std::string level = absolute ? std::string(1, kNativeSeparator) : std::string();
    bool first = true;
    // Each level is checked in turn, create passed along: ".", "./demo_projects",
    // "./demo_projects/alpha"; the first that fails gives false and leaves directory unchanged.
    for (const std::string& piece : splitString(chosen, std::string(1, kNativeSeparator), true)) {
        if (!first)
            level += kNativeSeparator;
        level += piece;
        first = false;
        if (!directoryExists(level, create))
            return false;
    }
    // The result keeps its relative form; it is not made absolute.
    directory = chosen;
    return true;
}

void KLPersistentAppStorage::printProjectStorage(const std::string&)
{
    klconsole::out("projectstorage: " + projectStorageDirectory());
}

std::string KLPersistentAppStorage::projectStorageDirectory()
{
    // Built with "/" regardless of the native separator that projectDirectory uses.
    return "./" + applicationName_ + "_projects";
}

const std::string& KLPersistentAppStorage::projectFile(const std::string& name, int code) const
{
    auto found = projectFiles_.find(name);
    if (found == projectFiles_.end())
        throw KLException("project " + name + "not found", code, "src");
    return found->second;
}

std::shared_ptr<KLXMLDatabase> KLPersistentAppStorage::openProjectDatabase(const std::string& name,
                                                                           const std::string& user)
{
    // Raises with code 779 unless openProject recorded a file for the project.
    const std::string& file = projectFile(name, 779);
    auto open = openProjects_.find(name);
    // The first open reads the file; later opens share that database and only add the user.
    if (open == openProjects_.end()) {
        auto database = std::make_shared<KLXMLDatabase>("");
        database->readFile(file, ignoreMissingFile);
        open = openProjects_.emplace(name, std::move(database)).first;
    }
    open->second->users().insert(user);
    return open->second;
}

std::shared_ptr<KLXMLDatabase> KLPersistentAppStorage::reloadProjectDatabase(const std::string& name,
                                                                             const std::string& user)
{
    const std::string& file = projectFile(name, 796);
    // A fresh database is read every time, open or not; the two branches differ only in the log
    // line and in the code, 811 or 825.
    auto database = std::make_shared<KLXMLDatabase>("");
    if (openProjects_.find(name) == openProjects_.end()) {
        klconsole::out("reading DB again");
        try {
            database->readFile(file, ignoreMissingFile);
        } catch (const KLException& error) {
            // Reported as before, but the failure goes to the caller instead
            // of ending the whole process.
            klconsole::out(std::string("%%%%%%%%%%**************%%%%%%%%%%%%%%%%%%%%%%%% ") + error.what());
            throw KLException(error.what(), 811, "src");
        }
    } else {
        try {
            database->readFile(file, ignoreMissingFile);
        } catch (const KLException& error) {
            throw KLException(error.what(), 825, "src");
        }
    }
    // Only this user is entered; the users of a database it replaces are not carried over to the
    // new one.
    database->users().insert(user);
    openProjects_[name] = database;
    return database;
}

void KLPersistentAppStorage::closeProject(const std::string& name, const std::string& user)
{
    auto open = openProjects_.find(name);
    if (open != openProjects_.end()) {
        open->second->users().erase(user);
        // The database is written only when its last user leaves; a project without a recorded
        // file is written to an empty path.
        if (open->second->users().empty()) {
            // Moved out before the entry is erased so that it stays alive for the write.
            std::shared_ptr<KLXMLDatabase> database = std::move(open->second);
            openProjects_.erase(open);
            auto file = projectFiles_.find(name);
            database->writeFile(file != projectFiles_.end() ? file->second : std::string());
        }
    }
    // Printed for every call, even when the project was not open.
    klconsole::out("closing " + name);
}

void KLPersistentAppStorage::setPages(const std::map<std::string, KLAppPage>& pages)
{
    pages_ = pages;
}

std::map<std::string, KLAppPage>& KLPersistentAppStorage::pages()
{
    return pages_;
}

int KLPersistentAppStorage::pageValue(const std::string& path)
{
    auto found = pages_.find(path);
    // An unknown path gives 0.
    return found == pages_.end() ? 0 : found->second.value;
}

std::string KLPersistentAppStorage::referenceValue(const std::string& reference, const std::string& projectName)
{
    // The whole reference, including "!", is handed to the command compiler.
    if (!reference.empty() && reference[0] == '!')
        return runCommand(*this, reference);
    auto open = openProjects_.find(projectName);
    // The open project's variables come before the globals; a name found in neither gives an empty
    // string.
    if (open != openProjects_.end() && open->second->hasStringVariable(reference))
        return open->second->stringVariable(reference, "");
    auto global = globals_.find(reference);
    return global == globals_.end() ? std::string() : global->second;
}

void KLPersistentAppStorage::expandTemplate(std::string& text, const std::string& projectName)
{
    std::size_t position = 0;
    // Each pass makes one replacement, so at most maxReplacements are made.
    for (std::size_t replacements = 0; replacements < maxReplacements; ++replacements) {
        const std::size_t start = text.find("[[", position);
        // A "[[" without a following "]]" stops the expansion and leaves the rest as it is.
        if (start == std::string::npos)
            return;
        const std::size_t end = text.find("]]", start);
        if (end == std::string::npos)
            return;
        const std::string replacement = referenceValue(text.substr(start + 2, end - start - 2), projectName);
        // For "a[[x]]b" with x = "1": start 1, end 4, the five characters "[[x]]" become "1",
        // giving "a1b"; a result that would exceed maxExpandedSize stops expansion before the
        // replacement.
        if (text.size() - (end + 2 - start) + replacement.size() > maxExpandedSize)
            return;
        text.replace(start, end + 2 - start, replacement);
        // References inside the inserted value are expanded in turn.
        position = start;
    }
}

void KLPersistentAppStorage::setGlobalVariable(const std::string& name, const std::string& value)
{
    // An existing variable of that name is overwritten.
    globals_[name] = value;
}

void KLPersistentAppStorage::removeGlobalVariable(const std::string& name)
{
    // Removing a name that is not set changes nothing.
    globals_.erase(name);
}

std::string runCommand(KLPersistentAppStorage&, const std::string& command)
{
    KLCommandCompiler compiler;
    return compiler.compile(command);
}
