// A throwaway certificate authority and a server certificate it signs, made at start so
// that a client trusts the demo's HTTPS server only through the CA file it is handed.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace ravlin::demo_catalogue {

struct KeyPair {
  std::string certificate_pem;
  std::string key_pem;
};

// An EC P-256 key and a self-signed CA certificate, valid for 30 days.
base::Result<KeyPair> MakeAuthority(const std::string& common_name);

// A server certificate for the host names given (the first is its common name), signed by
// authority, valid for 30 days.
base::Result<KeyPair> IssueServerCertificate(const KeyPair& authority,
                                             const std::vector<std::string>& hosts);

}  // namespace ravlin::demo_catalogue
