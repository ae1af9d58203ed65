/*
 * Makes a self-signed certificate and its key as PEM text, derives the certificate's lookup name,
 * and loads the pair into a TLS context. PEM strings are all that passes between these functions;
 * the OpenSSL objects stay local, mostly in unique_ptrs that free them even when Check throws.
 */
#include "support/tls_cert.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace ravlin::testsupport {
namespace {

std::string BioText(BIO* bio) {
  char* data = nullptr;
  // The pointer leads into the BIO's own memory, which has no terminating NUL, so the text is
  // copied by length while the BIO still lives.
  long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(n));
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

}  // namespace

SelfSignedCertificate MakeSelfSignedCertificate(const std::string& host) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  Check(key != nullptr, "key");
  std::unique_ptr<X509, decltype(&X509_free)> x509(X509_new(), X509_free);
  // X.509 counts versions from zero: 2 means v3, the version that allows extensions such as
  // subjectAltName.
  X509_set_version(x509.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
  // Valid from an hour ago, so a clock slightly behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x509.get()), 24L * 3600);
  X509_set_pubkey(x509.get(), key.get());
  X509_NAME* name = X509_get_subject_name(x509.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(host.c_str()), -1, -1, 0);
  // Issuer equal to subject is what marks the certificate as self-issued.
  X509_set_issuer_name(x509.get(), name);

  in6_addr ip6;
  in_addr ip4;
  bool is_ip =
      inet_pton(AF_INET, host.c_str(), &ip4) == 1 || inet_pton(AF_INET6, host.c_str(), &ip6) == 1;
  std::string san = (is_ip ? "IP:" : "DNS:") + host + ",DNS:localhost";
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x509.get(), x509.get(), nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
  Check(ext != nullptr, "subjectAltName");
  X509_add_ext(x509.get(), ext, -1);
  // X509_add_ext stored a copy, so this one is still ours to free.
  X509_EXTENSION_free(ext);
  // Signed last, because the signature covers every field set above. X509_sign returns the
  // signature's length, hence the test for more than 0 instead of 1.
  Check(X509_sign(x509.get(), key.get(), EVP_sha256()) > 0, "sign");

  SelfSignedCertificate out;
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_X509(cert_bio.get(), x509.get());
  out.certificate_pem = BioText(cert_bio.get());
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(BIO_new(BIO_s_mem()), BIO_free);
  PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.key_pem = BioText(key_bio.get());
  return out;
}

std::string HashedName(const std::string& certificate_pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(certificate_pem.data(), static_cast<int>(certificate_pem.size())), BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
  if (!x509) return "";
  char name[16];
  // Zero-padded to eight hex digits, so a hash of 0x2b3c4d gives "002b3c4d.0". With the NUL that
  // takes 11 of the 16 bytes.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(x509.get()));
  return name;
}

bool UseCertificate(SSL_CTX* tls_context, const SelfSignedCertificate& cert) {
  std::unique_ptr<BIO, decltype(&BIO_free)> cb(
      BIO_new_mem_buf(cert.certificate_pem.data(), static_cast<int>(cert.certificate_pem.size())),
      BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> x509(
      PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> kb(
      BIO_new_mem_buf(cert.key_pem.data(), static_cast<int>(cert.key_pem.size())), BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  // The certificate goes in first, so that loading the key fails if the two do not belong
  // together. The context takes its own references, so the local pointers may free theirs on
  // return.
  return x509 && key && SSL_CTX_use_certificate(tls_context, x509.get()) == 1 &&
         SSL_CTX_use_PrivateKey(tls_context, key.get()) == 1;
}

}  // namespace ravlin::testsupport
