// KLTestFolder: a scratch folder of one test's own, for every test program.
// Each is made with mkdtemp under the build's temporary folder, so no two
// runs share one (the same program twice at once, or the release and the
// sanitizer builds of two checkouts on one machine), and it is removed with
// everything in it when the object ends. Used by one thread at a time.
#pragma once

#include <filesystem>
#include <string>

class KLTestFolder {
public:
    // The folder's name starts with tag, which says whose it is when a test
    // that crashed leaves one behind.
    explicit KLTestFolder(const std::string& tag = "kltest");
    ~KLTestFolder();
    KLTestFolder(const KLTestFolder&) = delete;
    KLTestFolder& operator=(const KLTestFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }
    // Writes the file name of the folder (and the folders on its way) with
    // exactly the given bytes; returns its path.
    std::string write(const std::filesystem::path& name, const std::string& content) const;

    // Where every scratch folder is made: created on first use.
    static std::filesystem::path parent();

private:
    std::filesystem::path path_;
};
