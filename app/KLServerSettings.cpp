// readServerSettings: the configuration file and the fixed settings.
#include "app/KLServerSettings.h"

#include "core/KLException.h"
#include "core/KLTextUtilities.h"
#include "document/KLDocumentReader.h"
#include "network/http/KLProtocolTables.h"

#include <iostream>
#include <stdexcept>

namespace {
constexpr const char* configElement = "kerbolan";

// Blanks around the digits are allowed; nothing else but decimal digits.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}
} // namespace

int portNumber(const std::string& text, const std::string& section, const std::string& configPath)
{
    // Strictly decimal: a sign, a "0x", a fraction or a second number is
    // refused instead of read as some other port (a hexadecimal text would
    // otherwise read as port 0, a random port nobody is told of).
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    // Any number of digits, leading zeros too; the value stops growing once
    // it is out of range, so a long run cannot wrap round into range.
    bool valid = begin < end;
    std::uint32_t value = 0;
    for (std::size_t i = begin; valid && i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            valid = false;
        else if (value <= 65535)
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
    }
    if (!valid || value > 65535)
        throw KLException("bad port '" + text + "' of " + section + " in " + configPath +
                              " (a port is a decimal number from 0 to 65535)",
                          901, "src");
    return static_cast<int>(value);
}

KLServerSettings readServerSettings(const std::string& configPath, const std::string& baseDirectoryOverride)
{
    // Read and parsed once for all seven values.
    const KLXmlConfigFile config(configPath, configElement, configElement);
    auto configValue = [&config](const char* section, const char* attribute, const char* defaultValue) {
        return config.value(section, attribute, defaultValue);
    };

    KLServerSettings result;
    KLAppContext& context = result.context;
    context["no_standard_handler"] = "true";
    context["no_browser_popup"] = "true";
    context["_baseDirectoryHTTP"] = baseDirectoryOverride.empty() ? currentDirectory() : baseDirectoryOverride;

    const std::string cgiPath = configValue("kerbolanservercgibin", "path", "");
    context["cgibinpath"] = cgiPath.empty() ? std::string() : context["_baseDirectoryHTTP"] + "/" + cgiPath;

    const std::string httpAddress = configValue("kerbolanserver", "address", "127.0.0.1");
    const int httpPort = portNumber(configValue("kerbolanserver", "port", "8000"), "kerbolanserver", configPath);

    std::map<std::string, std::string> tls;
    tls["cacertificate"] = configValue("kerbolanserverssl", "cacert", "cacert.pem");
    tls["privatekey"] = configValue("kerbolanserverssl", "privkey", "privkey.pem");

    const int httpsPort = portNumber(configValue("kerbolanserverssl", "port", "8011"), "kerbolanserverssl", configPath);
    const std::string httpsAddress = configValue("kerbolanserverssl", "address", "127.0.0.1");

    result.descriptors.emplace_back(httpAddress, httpPort, KLProtocolHTTP);
    result.descriptors.emplace_back(httpsAddress, httpsPort, KLProtocolHTTPS, tls);
    return result;
}
