// A fresh self-signed certificate for the test servers' TLS mode.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace ravlin::testsupport {

struct SelfSignedCertificate {
  std::string certificate_pem;
  std::string key_pem;
};

// An EC P-256 key and a certificate valid for one day, for the IP address (or
// host name) given and for "localhost". No authority signs it, so clients that
// use the system's store refuse it.
SelfSignedCertificate MakeSelfSignedCertificate(const std::string& host);

// The file name under which OpenSSL looks a CA up in a certificate directory
// ("1a2b3c4d.0", from the subject's hash); "" when the PEM does not parse.
std::string HashedName(const std::string& certificate_pem);

// Loads the certificate and key into a server context; false on failure.
bool UseCertificate(SSL_CTX* tls_context, const SelfSignedCertificate& cert);

}  // namespace ravlin::testsupport
