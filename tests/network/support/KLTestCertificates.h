// Test fixture files: a self-signed certificate for "localhost" with its key,
// and a second key that does not belong to it, made once per test program
// with the openssl command-line tool in a fresh temporary folder.
#pragma once

#include <string>

struct KLTestCertificates {
    std::string folder;
    std::string certificate; // PEM, CN and subjectAltName localhost/127.0.0.1
    std::string privateKey;  // PEM, the certificate's key
    std::string otherKey;    // PEM, a key of another pair
    // A throw-away certificate authority and a certificate it issued for
    // "localhost" only (no IP address), with that certificate's key.
    std::string authority; // PEM, the authority's certificate
    std::string issued;    // PEM, issued by the authority
    std::string issuedKey; // PEM, the issued certificate's key
};

// Makes the files on first use; later calls return the same ones.
const KLTestCertificates& testCertificates();

// A self-signed RSA certificate for "localhost" and 127.0.0.1 with its key,
// for what only an RSA key can do (RSA suites of TLS 1.2); made on first use
// in the folder above.
struct KLTestKeyPair {
    std::string certificate; // PEM
    std::string privateKey;  // PEM
};
const KLTestKeyPair& testRsaCertificate();
