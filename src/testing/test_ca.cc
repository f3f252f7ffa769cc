/*
 * Builds a certificate authority in memory with OpenSSL and issues server certificates from it.
 * Both kinds take the same path: make_key, make_cert for the basic fields, add_extension for each
 * extension, sign, then to_pem. Signing comes after all the fields and extensions because the
 * signature covers them. The authority keeps its key and certificate for as long as it lives,
 * since each issued certificate takes its issuer name from the one and its signature from the
 * other.
 */
#include "testing/test_ca.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>

namespace subtext::testing {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Turns a failed OpenSSL call into an exception; the smart pointers above free what they own as it
// unwinds.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what + " failed");
}

KeyPtr make_key() {
  KeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "EC key generation");
  return key;
}

// The context gives OpenSSL the subject and issuer certificates from which it derives key
// identifiers, so the subject's public key must be set before this is called. A "critical," prefix
// in the value marks the extension as critical.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  check(ext != nullptr, "building an extension");
  // X509_add_ext stores a copy, so the original is freed here. The result is checked only
  // afterwards, so that a throw does not skip the free.
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  check(added, "adding an extension");
}

// A certificate for `key` named `common_name`; self-signed when `issuer` is null.
CertPtr make_cert(const std::string& common_name, EVP_PKEY* key, X509* issuer) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  check(X509_set_version(cert.get(), X509_VERSION_3) == 1, "setting the version");

  unsigned char serial_bytes[8];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes) == 1, "RAND_bytes");
  // Clearing the top bit, for example 0x9c to 0x1c, keeps the encoded serial within eight bytes,
  // as DER would put a zero byte before a positive number whose top bit is set.
  serial_bytes[0] &= 0x7f;
  BIGNUM* serial = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  check(serial != nullptr && BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get())),
        "setting the serial number");
  BN_free(serial);

  // An hour of slack before "now" keeps a clock step from making the certificate not yet valid.
  check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "notBefore");
  // Both limits count from the current time, so the validity spans seven days and one hour in
  // total.
  check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr, "notAfter");

  X509_NAME* name = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                   -1, 0) == 1,
        "setting the subject");
  // When self-signed, the issuer name is read from this same certificate, so the subject must
  // already be filled in.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer name");
  check(X509_set_pubkey(cert.get(), key) == 1, "setting the public key");
  return cert;
}

// X509_sign returns the signature's size, and 0 on failure.
void sign(X509* cert, EVP_PKEY* key) { check(X509_sign(cert, key, EVP_sha256()) > 0, "signing"); }

std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "writing a certificate");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the memory BIO, so they are copied before it is freed on return.
  return std::string(data, static_cast<size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher or passphrase is given, so the key is written unencrypted.
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "writing a key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

}  // namespace

struct TestCa::Impl {
  KeyPtr key;
  CertPtr cert;
};

TestCa::TestCa(const std::string& common_name) : impl_(new Impl) {
  // The destructor does not run for an object whose constructor throws, so the raw pointer is
  // deleted here.
  try {
    impl_->key = make_key();
    impl_->cert = make_cert(common_name, impl_->key.get(), nullptr);
    X509* cert = impl_->cert.get();
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    // Read from the issuer's subject key identifier, which for this self-signed certificate is the
    // extension added just before.
    add_extension(cert, cert, NID_authority_key_identifier, "keyid:always");
    sign(cert, impl_->key.get());
    cert_pem_ = to_pem(cert);
  } catch (...) {
    delete impl_;
    throw;
  }
}

TestCa::~TestCa() { delete impl_; }

CertAndKey TestCa::issue_server_cert(const std::vector<std::string>& dns_names,
                                     const std::vector<std::string>& ip_addresses) const {
  KeyPtr key = make_key();
  // The first DNS name is preferred, then the first IP address, then a fixed name when both lists
  // are empty.
  std::string common_name = !dns_names.empty()      ? dns_names.front()
                            : !ip_addresses.empty() ? ip_addresses.front()
                                                    : "subtext test server";
  CertPtr cert = make_cert(common_name, key.get(), impl_->cert.get());
  std::string alt_names;
  for (const std::string& dns : dns_names)
    alt_names += (alt_names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const std::string& ip : ip_addresses)
    alt_names += (alt_names.empty() ? "" : ",") + ("IP:" + ip);

  X509* issuer = impl_->cert.get();
  add_extension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), issuer, NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), issuer, NID_subject_key_identifier, "hash");
  add_extension(cert.get(), issuer, NID_authority_key_identifier, "keyid:always");
  if (!alt_names.empty()) add_extension(cert.get(), issuer, NID_subject_alt_name, alt_names);
  // Signed with the authority's key, not the server's own. The new key leaves only through the
  // returned PEM; the authority keeps no copy.
  sign(cert.get(), impl_->key.get());
  return {to_pem(cert.get()), to_pem(key.get())};
}

CertAndKey TestCa::issue_loopback_cert() const {
  // Covers both spellings, so a client that checks the host name can connect by name or by
  // address.
  return issue_server_cert({"localhost"}, {"127.0.0.1"});
}

}  // namespace subtext::testing
