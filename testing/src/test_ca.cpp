/*
 * Builds a throwaway certificate authority for tests: a self-signed P-256 root plus server
 * certificates signed by its key. The constructor makes the key and root once and keeps the root's
 * PEM text; issue then makes a fresh key and certificate, signs with the root's key and returns
 * the chain and private key as PEM. Signing comes last in both paths because the signature covers
 * the names, dates and extensions. The root's subject key identifier must exist before issuing,
 * since issued certificates refer to it. Calls to issue share one unsynchronised serial counter.
 */
#include "zevadev/testing/test_ca.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>

namespace zevadev::testing {

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "test CA: %s failed\n", what);
    std::abort();
}

// Turns a failed OpenSSL call into an abort that names the call, so the code after it can rely on
// its result.
void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EVP_EC_gen");
    return key;
}

// Some values are computed from the context: "hash" reads the subject's key, and "keyid:always"
// reads the issuer's key identifier. The root passes itself as both. X509_add_ext stores a copy,
// so the extension made here is still ours to free.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "X509V3_EXT_conf_nid");
    check(X509_add_ext(cert, ext, -1) == 1, "X509_add_ext");
    X509_EXTENSION_free(ext);
}

// The two times are offsets in seconds from now, negative for the past. The issuer name is left
// empty, so the caller must set it, add extensions and then sign.
Cert new_cert(EVP_PKEY* key, const std::string& common_name, long serial, long not_before_s,
              long not_after_s) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // X.509 versions count from zero, so 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), not_before_s);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), not_after_s);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                               -1, 0);
    return cert;
}

std::string cert_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    check(PEM_write_bio_X509(bio, cert) == 1, "PEM_write_bio_X509");
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, so the text is copied out before BIO_free.
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

std::string key_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher and no passphrase are given, so the key is written unencrypted.
    check(PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "PEM_write_bio_PrivateKey");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(size));
    BIO_free(bio);
    return out;
}

}  // namespace

struct TestCa::Impl {
    Key key;
    Cert cert;
    std::string pem;
    // The root took serial 1. Mutable because issue is const yet must use a new serial for each
    // certificate.
    mutable long next_serial = 2;
};

TestCa::TestCa(const std::string& name) : impl_(std::make_unique<Impl>()) {
    impl_->key = new_key();
    impl_->cert = new_cert(impl_->key.get(), name, 1, -3600, 7 * 24 * 3600);
    X509* cert = impl_->cert.get();
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(cert, cert, NID_subject_key_identifier, "hash");
    check(X509_sign(cert, impl_->key.get(), EVP_sha256()) > 0, "X509_sign");
    impl_->pem = cert_pem(cert);
}

TestCa::~TestCa() = default;
// Moving hands over the Impl, so neither certificate_pem nor issue may be called on the moved-from
// object.
TestCa::TestCa(TestCa&&) noexcept = default;
TestCa& TestCa::operator=(TestCa&&) noexcept = default;

const std::string& TestCa::certificate_pem() const { return impl_->pem; }

TlsIdentity TestCa::issue(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses, bool expired) const {
    Key key = new_key();
    // With no DNS name the first IP address becomes the common name; with both lists empty, at(0)
    // throws std::out_of_range.
    std::string common_name = dns_names.empty() ? ip_addresses.at(0) : dns_names.front();
    // The expired window runs from three days ago to one day ago; the normal one from an hour ago
    // to a day ahead.
    Cert cert = expired ? new_cert(key.get(), common_name, impl_->next_serial++, -3 * 24 * 3600,
                                   -24 * 3600)
                        : new_cert(key.get(), common_name, impl_->next_serial++, -3600, 24 * 3600);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(impl_->cert.get()));
    std::string san;
    // The prefix depends on whether the text is still empty, so {"localhost", "db"} gives
    // "DNS:localhost,DNS:db" with no leading comma.
    for (const auto& dns : dns_names) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
    for (const auto& ip : ip_addresses) san += (san.empty() ? "IP:" : ",IP:") + ip;
    add_extension(cert.get(), impl_->cert.get(), NID_subject_alt_name, san);
    add_extension(cert.get(), impl_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), impl_->cert.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), impl_->cert.get(), NID_authority_key_identifier, "keyid:always");
    check(X509_sign(cert.get(), impl_->key.get(), EVP_sha256()) > 0, "X509_sign");
    // The issued certificate comes first and its issuer second, the order in which a TLS server
    // presents a chain.
    return TlsIdentity{cert_pem(cert.get()) + impl_->pem, key_pem(key.get())};
}

}  // namespace zevadev::testing
