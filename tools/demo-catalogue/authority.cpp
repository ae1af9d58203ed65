/*
 * Builds X.509 certificates with OpenSSL and returns them, with their private keys, as PEM text.
 * Both public functions follow one path: generate a P-256 key, fill in an unsigned certificate,
 * set its issuer, add the extensions, sign, then serialise. Signing comes last because the
 * signature covers the issuer and the extensions. The authority passes from the first function to
 * the second only as PEM, so the second parses it again before signing with its key.
 */
#include "authority.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <memory>

namespace ravlin::demo_catalogue {
namespace {

// 2,592,000 seconds counted from now; the start is set an hour back separately, so the full span
// is 30 days and one hour.
constexpr long kValidSeconds = 30L * 24 * 3600;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // BIO_get_mem_data only points into the BIO's own buffer, which has no terminator: the copy
  // needs the length and must be made before the BIO is freed.
  return std::string(data, static_cast<size_t>(n));
}

// One extension in OpenSSL's configuration syntax; issuer is the signing certificate.
bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX extension_context;
  X509V3_set_ctx_nodb(&extension_context);
  // Gives the extension code both certificates: "hash" is computed from the subject's public key,
  // and "keyid:always" is read from the issuer's subject key identifier.
  X509V3_set_ctx(&extension_context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &extension_context, nid, value.c_str());
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext stores a duplicate, so this one is freed whether or not the add succeeded.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate with a random serial, valid from an hour ago, for key, named common_name.
Cert UnsignedCertificate(EVP_PKEY* key, const std::string& common_name) {
  Cert cert(X509_new(), X509_free);
  unsigned char serial[16];
  if (!cert || RAND_bytes(serial, sizeof serial) != 1) return Cert(nullptr, X509_free);
  serial[0] &= 0x7f;  // a positive number
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // The field counts from zero: 2 means version 3, the one that allows extensions.
  X509_set_version(cert.get(), 2);
  // A client whose clock runs up to an hour behind still finds the certificate valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidSeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

// The null cipher leaves the private key unencrypted, so it can be read back without a passphrase.
KeyPair Pem(X509* cert, EVP_PKEY* key) {
  KeyPair out;
  Bio cb(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(cb.get(), cert);
  out.certificate_pem = BioText(cb.get());
  Bio kb(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(kb.get(), key, nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = BioText(kb.get());
  return out;
}

}  // namespace

base::Result<KeyPair> MakeAuthority(const std::string& common_name) {
  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return base::Fail("certificate authority: no key");
  Cert cert = UnsignedCertificate(key.get(), common_name);
  if (!cert) return base::Fail("certificate authority: no certificate");
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  // With pathlen:0 this CA may sign server certificates but no further CA. The subject key
  // identifier is needed later, when an issued certificate refers to it.
  if (!AddExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !AddExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) <= 0)
    return base::Fail("certificate authority: signing failed");
  return Pem(cert.get(), key.get());
}

base::Result<KeyPair> IssueServerCertificate(const KeyPair& authority,
                                             const std::vector<std::string>& hosts) {
  if (hosts.empty()) return base::Fail("server certificate: no host name");
  // This BIO reads the string in place, without a copy, so authority must outlive it.
  Bio cb(BIO_new_mem_buf(authority.certificate_pem.data(),
                         static_cast<int>(authority.certificate_pem.size())),
         BIO_free);
  Cert ca(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
  Bio kb(BIO_new_mem_buf(authority.key_pem.data(), static_cast<int>(authority.key_pem.size())),
         BIO_free);
  Key ca_key(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!ca || !ca_key) return base::Fail("server certificate: the authority does not parse");

  Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  if (!key) return base::Fail("server certificate: no key");
  Cert cert = UnsignedCertificate(key.get(), hosts.front());
  if (!cert) return base::Fail("server certificate: no certificate");
  // Clients build the chain by matching this name with the CA's subject.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(ca.get()));
  std::string names;
  // Hosts "a" and "b" give "DNS:a,DNS:b". The first host is listed here too, since clients check
  // these names rather than the common name.
  for (const std::string& h : hosts) names += (names.empty() ? "DNS:" : ",DNS:") + h;
  if (!AddExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
      !AddExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !AddExtension(cert.get(), ca.get(), NID_subject_alt_name, names) ||
      !AddExtension(cert.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      !AddExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
      X509_sign(cert.get(), ca_key.get(), EVP_sha256()) <= 0)
    return base::Fail("server certificate: signing failed");
  return Pem(cert.get(), key.get());
}

}  // namespace ravlin::demo_catalogue
