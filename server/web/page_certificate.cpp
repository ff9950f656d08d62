#include "page_certificate.h"

#include <algorithm>
#include <memory>
#include <set>
#include <system_error>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "config_folder.h"
#include "private_file.h"

namespace {

template <class T, void (*Free)(T*)>
struct Freer {
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Names = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES, GENERAL_NAMES_free>>;

constexpr long kDay = 24L * 60 * 60;
// Phones refuse a certificate trusted by hand that is valid for longer.
constexpr long kValidDays = 825;

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

std::string fingerprint_of(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &size) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    if (i) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

// The addresses a certificate is for, as its alternative names say: IPv4
// texts, and "localhost" for its DNS name.
std::set<std::string> named_addresses(X509* certificate) {
  std::set<std::string> names;
  Names general(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr)));
  if (!general) return names;
  for (int i = 0; i < sk_GENERAL_NAME_num(general.get()); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(general.get(), i);
    if (name->type == GEN_IPADD && name->d.iPAddress->length == 4) {
      const unsigned char* b = name->d.iPAddress->data;
      names.insert(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
                   std::to_string(b[3]));
    } else if (name->type == GEN_DNS) {
      names.insert(std::string(reinterpret_cast<const char*>(name->d.dNSName->data),
                               static_cast<size_t>(name->d.dNSName->length)));
    }
  }
  return names;
}

std::set<std::string> wanted_names(const std::vector<std::string>& addresses) {
  std::set<std::string> names(addresses.begin(), addresses.end());
  names.insert("localhost");
  return names;
}

bool add_extension(X509* certificate, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) return false;
  const bool added = X509_add_ext(certificate, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// The key and certificate as PEM texts, with the fingerprint; empty on failure.
PageCertificate as_page_certificate(EVP_PKEY* key, X509* certificate) {
  Bio key_bio(BIO_new(BIO_s_mem()));
  Bio certificate_bio(BIO_new(BIO_s_mem()));
  if (!key_bio || !certificate_bio ||
      PEM_write_bio_PrivateKey(key_bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(certificate_bio.get(), certificate) != 1)
    return {};
  PageCertificate pem;
  pem.keyPem = bio_text(key_bio.get());
  pem.certificatePem = bio_text(certificate_bio.get());
  pem.fingerprint = fingerprint_of(certificate);
  if (pem.keyPem.empty() || pem.certificatePem.empty() || pem.fingerprint.empty()) return {};
  return pem;
}

bool valid_address(const std::string& address) {
  if (address.empty() || address.size() > 15 || address.find_first_not_of("0123456789.") != std::string::npos)
    return false;
  ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(address.c_str());
  const bool ipv4 = bytes && ASN1_STRING_length(bytes) == 4;
  ASN1_OCTET_STRING_free(bytes);
  return ipv4;
}

}  // namespace

std::filesystem::path default_page_certificate_file() {
  const std::filesystem::path folder = config_folder();
  if (folder.empty()) return {};
  return folder / "page-cert.pem";
}

PageCertificate make_page_certificate(const std::vector<std::string>& addresses) {
  Key key(EVP_EC_gen("P-256"));
  Certificate certificate(X509_new());
  if (!key || !certificate) return {};
  X509* c = certificate.get();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return {};
  serial[0] &= 0x7f;  // a positive serial
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  ASN1_INTEGER* asn1_serial = number ? BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c)) : nullptr;
  BN_free(number);
  if (!asn1_serial) return {};
  // A day's leeway for a phone whose clock is behind.
  if (X509_set_version(c, 2) != 1 || !X509_gmtime_adj(X509_getm_notBefore(c), -kDay) ||
      !X509_gmtime_adj(X509_getm_notAfter(c), kValidDays * kDay) || X509_set_pubkey(c, key.get()) != 1)
    return {};
  X509_NAME* name = X509_get_subject_name(c);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("TavixServer"),
                                 -1, -1, 0) != 1 ||
      X509_set_issuer_name(c, name) != 1)
    return {};
  std::string alternative = "DNS:localhost";
  for (const std::string& address : wanted_names(addresses)) {
    if (address == "localhost") continue;
    if (!valid_address(address)) return {};
    alternative += ",IP:" + address;
  }
  // Its own authority, so that a user who prefers may install it as trusted
  // (phones list only authorities in their trust settings).
  if (!add_extension(c, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !add_extension(c, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !add_extension(c, NID_ext_key_usage, "serverAuth") ||
      !add_extension(c, NID_subject_key_identifier, "hash") ||
      !add_extension(c, NID_subject_alt_name, alternative))
    return {};
  if (X509_sign(c, key.get(), EVP_sha256()) <= 0) return {};
  return as_page_certificate(key.get(), c);
}

PageCertificate parse_page_certificate(const std::string& text, const std::vector<std::string>& addresses) {
  if (text.empty() || text.size() > 64 * 1024) return {};
  Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!bio) return {};
  Key key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  Certificate certificate(key ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || !certificate || X509_check_private_key(certificate.get(), key.get()) != 1) return {};
  // Still good tomorrow, or made anew now rather than fail on the phone.
  time_t tomorrow = time(nullptr) + kDay;
  if (X509_cmp_time(X509_get0_notAfter(certificate.get()), &tomorrow) <= 0) return {};
  if (named_addresses(certificate.get()) != wanted_names(addresses)) return {};
  return as_page_certificate(key.get(), certificate.get());
}

PageCertificate load_or_create_page_certificate(const std::filesystem::path& path,
                                                const std::vector<std::string>& addresses,
                                                PageCertificateSource* source) {
  PageCertificateSource ignored;
  if (!source) source = &ignored;
  *source = PageCertificateSource::failed;
  std::error_code ec;
  std::string text;
  const bool existed = !path.empty() && std::filesystem::exists(path, ec);
  if (existed && read_text_file(path, &text)) {
    PageCertificate read = parse_page_certificate(text, addresses);
    if (!read.fingerprint.empty()) {
      make_file_private(path);
      *source = PageCertificateSource::read;
      return read;
    }
  }
  PageCertificate made = make_page_certificate(addresses);
  if (made.fingerprint.empty() || path.empty()) return made;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path temporary = unique_temporary_path(path);
  if (write_private_file(temporary, made.keyPem + made.certificatePem) && publish_file(temporary, path, true)) {
    *source = existed ? PageCertificateSource::replaced : PageCertificateSource::created;
  } else {
    std::filesystem::remove(temporary, ec);
  }
  return made;
}
