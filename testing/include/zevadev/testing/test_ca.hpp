#pragma once

// A certificate authority made afresh by each test (P-256 keys, SHA-256 signatures), so that no
// key material is carried in the tree and a client trusts exactly what the test decides.

#include <memory>
#include <string>
#include <vector>

namespace zevadev::testing {

// A server's certificate chain and private key, as PEM text.
struct TlsIdentity {
    std::string certificate_pem;
    std::string private_key_pem;
};

class TestCa {
public:
    // A self-signed authority named `name`; aborts the test binary when OpenSSL fails.
    explicit TestCa(const std::string& name = "Zevadev Test CA");
    ~TestCa();
    TestCa(TestCa&&) noexcept;
    TestCa& operator=(TestCa&&) noexcept;

    // The authority's certificate, to hand to a client as its only trust anchor.
    const std::string& certificate_pem() const;
    // A server identity for the DNS names and IP addresses given, valid from an hour ago for a
    // day, or (expired) one that ended yesterday.
    TlsIdentity issue(const std::vector<std::string>& dns_names,
                      const std::vector<std::string>& ip_addresses, bool expired = false) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zevadev::testing
