// readServerSettings: the settings and the two server descriptors (HTTP,
// then HTTPS) that the configuration file and the fixed settings of the
// application host give. Kept apart from the creation of the application so
// that it can be checked without starting threads or sockets. Main thread.
#pragma once

#include "app/KLAppContext.h"
#include "app/KLServerDescriptor.h"

#include <string>
#include <vector>

struct KLServerSettings {
    KLAppContext context;
    std::vector<KLServerDescriptor> descriptors;
};

// Reads the seven values of the configuration file at configPath (defaults
// for a missing file, element or attribute). The base directory is the
// override when it is not empty, else the working directory. A file that
// exists but does not parse is reported in one line on standard error, and
// the defaults are used. A port that is not a decimal number from 0 to 65535
// raises KLException naming the file and the value.
KLServerSettings readServerSettings(const std::string& configPath, const std::string& baseDirectoryOverride);

// A port text as a decimal number from 0 to 65535 (blanks around the digits
// allowed, nothing else); raises KLException naming the section, the file and
// the text otherwise.
int portNumber(const std::string& text, const std::string& section, const std::string& configPath);
