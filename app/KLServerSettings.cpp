// readServerSettings: the configuration file and the fixed settings.
#include "app/KLServerSettings.h"

#include "app/KLUnsignedText.h"
#include "core/KLException.h"
#include "core/KLTextUtilities.h"
#include "document/KLDocumentReader.h"
#include "document/KLXMLComplexElement.h"

#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace {
constexpr const char* configElement = "kerbolan";
constexpr int httpProtocol = 3;
constexpr int httpsProtocol = 4;

// One value of the configuration file, or the default when the file was
// found unusable.
std::string configValue(bool usable, const std::string& path, const std::string& section,
                        const std::string& attribute, const std::string& defaultValue)
{
    if (!usable)
        return defaultValue;
    return readXmlConfigValue(path, configElement, configElement, section, attribute, defaultValue);
}

// The value lookup reports a file that does not parse, or that nests a
// second configuration element, once per value; the settings read seven
// values. The file is checked once here instead: false (after one line on
// standard error) when every value takes its default.
bool configUsable(const std::string& path)
{
    std::ifstream input(path, std::ios::binary);
    if (!input.is_open())
        return true;
    std::string errorText;
    std::unique_ptr<KLXMLComplexElement> root(readDocument(input, "xml", errorText));
    if (!root) {
        if (!errorText.empty())
            std::cerr << "error reading " << path << ": " << errorText << ", using defaults" << std::endl;
        return errorText.empty();
    }
    KLXMLComplexElement::ElementList configs;
    root->findByName(configElement, configs, -1);
    if (configs.empty())
        return true;
    KLXMLComplexElement::ElementList nested;
    configs.front()->findByName(configElement, nested, -1);
    if (nested.size() > 1) {
        std::cerr << "error reading " << path << ": more than one '" << configElement << "' in '" << configElement
                  << "', using defaults" << std::endl;
        return false;
    }
    return true;
}
} // namespace

int portNumber(const std::string& text, const std::string& section, const std::string& configPath)
{
    std::uint32_t value = 0;
    bool valid = true;
    try {
        value = toUnsigned32(text, false);
    } catch (const std::exception&) {
        valid = false;
    }
    if (!valid || value > 65535)
        throw KLException("bad port '" + text + "' of " + section + " in " + configPath +
                              " (a port is a number from 0 to 65535)",
                          901, "src");
    return static_cast<int>(value);
}

KLServerSettings readServerSettings(const std::string& configPath, const std::string& baseDirectoryOverride)
{
    const bool usable = configUsable(configPath);

    KLServerSettings result;
    KLAppContext& context = result.context;
    context["no_standard_handler"] = "true";
    context["no_browser_popup"] = "true";
    context["_baseDirectoryHTTP"] = baseDirectoryOverride.empty() ? currentDirectory() : baseDirectoryOverride;

    const std::string cgiPath = configValue(usable, configPath, "kerbolanservercgibin", "path", "");
    context["cgibinpath"] = cgiPath.empty() ? std::string() : context["_baseDirectoryHTTP"] + "/" + cgiPath;

    const std::string httpAddress = configValue(usable, configPath, "kerbolanserver", "address", "127.0.0.1");
    const int httpPort = portNumber(configValue(usable, configPath, "kerbolanserver", "port", "8000"), "kerbolanserver",
                                    configPath);

    std::map<std::string, std::string> tls;
    tls["cacertificate"] = configValue(usable, configPath, "kerbolanserverssl", "cacert", "cacert.pem");
    tls["privatekey"] = configValue(usable, configPath, "kerbolanserverssl", "privkey", "privkey.pem");

    const int httpsPort = portNumber(configValue(usable, configPath, "kerbolanserverssl", "port", "8011"),
                                     "kerbolanserverssl", configPath);
    const std::string httpsAddress = configValue(usable, configPath, "kerbolanserverssl", "address", "127.0.0.1");

    result.descriptors.emplace_back(httpAddress, httpPort, httpProtocol);
    result.descriptors.emplace_back(httpsAddress, httpsPort, httpsProtocol, tls);
    return result;
}
