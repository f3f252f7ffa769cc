#pragma once

#include <string>
#include <vector>

namespace subtext::testing {

struct CertAndKey {
  std::string cert_pem;
  std::string key_pem;
};

// A throwaway certificate authority made at test time (EC P-256 keys, OpenSSL API).
class TestCa {
 public:
  explicit TestCa(const std::string& common_name = "subtext test CA");
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate, to be used as a trust store.
  const std::string& cert_pem() const { return cert_pem_; }

  // A server certificate signed by this CA, valid now, with the given subjectAltNames.
  CertAndKey issue_server_cert(const std::vector<std::string>& dns_names,
                               const std::vector<std::string>& ip_addresses) const;

  // issue_server_cert({"localhost"}, {"127.0.0.1"}).
  CertAndKey issue_loopback_cert() const;

 private:
  struct Impl;
  Impl* impl_;
  std::string cert_pem_;
};

}  // namespace subtext::testing
