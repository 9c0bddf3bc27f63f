// Building the TLS settings of a server from its certificate and key files.
#include "network/tls/KLTLSContext.h"

#include "core/KLException.h"
#include "support/KLTestCertificates.h"

#include <gtest/gtest.h>

namespace {

// The message of the SSL exception forServer throws, or an empty string when it succeeds; other
// exception types pass through and fail the test.
std::string failureOf(const std::string& certificate, const std::string& key)
{
    try {
        KLTLSContext::forServer(certificate, key);
    } catch (const KLException_SSL& e) {
        return e.what();
    }
    return "";
}

TEST(KLTLSContext, ServerSetUpFailuresNameTheProblem)
{
    const KLTestCertificates& files = testCertificates();
    // Each case holds one bad input: an empty path, a missing file, a key of another pair, or the
    // two files swapped, with the message expected for it.
    struct Case {
        std::string certificate, key, message;
    } cases[] = {
        {files.certificate, "", "(SSL) can't find ca certificate and/or private key"},
        {"", files.privateKey, "(SSL) can't find ca certificate and/or private key"},
        {files.folder + "/missing.pem", files.privateKey, "(SSL) problem with SSL key pair"},
        {files.certificate, files.folder + "/missing.pem", "(SSL) problem with SSL key pair"},
        {files.certificate, files.otherKey, "(SSL) problem with SSL key pair"},
        {files.privateKey, files.certificate, "(SSL) problem with SSL key pair"},
    };
    // The two paths are printed with a failure, so the case that failed can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(failureOf(c.certificate, c.key), c.message) << c.certificate << " + " << c.key;
}

TEST(KLTLSContext, MatchingFilesGiveAContext)
{
    const KLTestCertificates& files = testCertificates();
    auto context = KLTLSContext::forServer(files.certificate, files.privateKey);
    // Both the server context and a client one must wrap a native context.
    ASSERT_NE(context, nullptr);
    EXPECT_NE(context->native(), nullptr);
    EXPECT_NE(KLTLSContext::forClient()->native(), nullptr);
}

} // namespace
