// KLTestFolder: see the header.
#include "support/KLTestFolder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

fs::path KLTestFolder::parent()
{
    const fs::path folder = fs::path(KL_BINARY_DIR) / "Testing" / "Temporary";
    std::error_code ignored;
    // Errors here are ignored; a missing folder then makes mkdtemp fail in the constructor.
    fs::create_directories(folder, ignored);
    return folder;
}

KLTestFolder::KLTestFolder(const std::string& tag)
{
    // mkdtemp replaces the trailing XXXXXX in place, so it gets the string's writable data, which
    // then holds the made folder's path.
    std::string pattern = (parent() / (tag + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder from " + pattern);
    path_ = pattern;
}

std::string KLTestFolder::write(const fs::path& name, const std::string& content) const
{
    const fs::path file = path_ / name;
    // Folders named in name are made first; unlike in parent(), an error here throws.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
}

KLTestFolder::~KLTestFolder()
{
    std::error_code ignored;
    // Removal errors are ignored, so the destructor never throws.
    fs::remove_all(path_, ignored);
}
