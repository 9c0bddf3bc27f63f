// KLTestCertificates: see the header.
#include "KLTestCertificates.h"

#include "support/KLTestFolder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

KLTestCertificates make(const KLTestFolder& folder)
{
    const std::string pattern = folder.path().string();
    KLTestCertificates files;
    files.folder = pattern;
    files.certificate = pattern + "/cacert.pem";
    files.privateKey = pattern + "/privkey.pem";
    files.otherKey = pattern + "/otherkey.pem";
    const std::string quiet = " >/dev/null 2>&1";
    const std::string req = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                            " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1";
    if (std::system((req + " -keyout " + files.privateKey + " -out " + files.certificate + quiet).c_str()) != 0 ||
        std::system(
            ("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out " + files.otherKey + quiet)
                .c_str()) != 0)
        throw std::runtime_error("openssl could not make the test certificate");

    files.authority = pattern + "/authority.pem";
    files.issued = pattern + "/issued.pem";
    files.issuedKey = pattern + "/issuedkey.pem";
    const std::string authorityKey = pattern + "/authoritykey.pem";
    const std::string request = pattern + "/issued.csr";
    const std::string extensions = pattern + "/issued.ext";
    // The issued certificate's extensions come from this file through -extfile: a DNS-only
    // subjectAltName and CA:FALSE.
    std::ofstream(extensions) << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n";
    const std::string newKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    if (std::system(("openssl req -x509" + newKey +
                     " -days 2 -subj /CN=kerbolan-test-authority"
                     " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
                     " -keyout " +
                     authorityKey + " -out " + files.authority + quiet)
                        .c_str()) != 0 ||
        std::system(
            ("openssl req" + newKey + " -subj /CN=localhost -keyout " + files.issuedKey + " -out " + request + quiet)
                .c_str()) != 0 ||
        std::system(("openssl x509 -req -days 2 -in " + request + " -CA " + files.authority + " -CAkey " +
                     authorityKey + " -CAcreateserial -extfile " + extensions + " -out " + files.issued + quiet)
                        .c_str()) != 0)
        throw std::runtime_error("openssl could not make the test authority");
    return files;
}

} // namespace

namespace {

// The process's certificates, made on first use; the folder goes when the
// test process ends, so runs leave nothing behind.
struct MadeOnce {
    // folder is declared before files, so the folder exists when make writes into it.
    KLTestFolder folder{"kltls"};
    KLTestCertificates files = make(folder);
};

} // namespace

const KLTestCertificates& testCertificates()
{
    // Built on the first call; C++ guarantees one thread-safe initialisation. If make throws, the
    // static stays unbuilt and the next call tries again.
    static const MadeOnce made;
    return made.files;
}

const KLTestKeyPair& testRsaCertificate()
{
    // Calls testCertificates first so the shared folder exists. It makes a 2048-bit RSA pair once;
    // a throw leaves the static unbuilt, so a later call retries.
    static const KLTestKeyPair pair = [] {
        const std::string folder = testCertificates().folder;
        KLTestKeyPair made{folder + "/rsacert.pem", folder + "/rsakey.pem"};
        const std::string req = "openssl req -x509 -newkey rsa:2048 -nodes -days 2"
                                " -subj /CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1";
        if (std::system(
                (req + " -keyout " + made.privateKey + " -out " + made.certificate + " >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("openssl could not make the RSA test certificate");
        return made;
    }();
    return pair;
}
