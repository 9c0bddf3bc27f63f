// KLMediaTypes: the media type of a file by its extension, for the
// Content-Type of static files. The table comes from the system's list
// (/etc/mime.types, "type/subtype ext ext ...") with a built-in table of the
// common web types for what the list lacks (or for all, without a list).
// Built once; lookups only read it, so any thread may use one table.
#pragma once

#include <istream>
#include <string>
#include <string_view>
#include <unordered_map>

class KLMediaTypes {
public:
    // The type given for an unknown extension or a name without one.
    static constexpr const char* unknownType = "application/octet-stream";

    // The built-in table only.
    KLMediaTypes();
    // The lines of a mime.types list, then the built-in table for the
    // extensions the list does not name. At most maxBytes are read; comment,
    // blank and malformed lines are skipped.
    explicit KLMediaTypes(std::istream& list, std::size_t maxBytes = defaultMaxBytes);

    // The process's table: /etc/mime.types when it can be read, with the
    // built-in table behind it. Read on the first call only.
    static const KLMediaTypes& system();

    // The type for the extension of the path's last component (compared
    // without regard to case), or unknownType.
    const std::string& forPath(std::string_view path) const;

    static constexpr std::size_t defaultMaxBytes = 1 << 20;

private:
    void addBuiltIn();
    void add(std::string_view extension, const std::string& type);

    std::unordered_map<std::string, std::string> byExtension_;
};
