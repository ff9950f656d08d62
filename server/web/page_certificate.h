// The secure page's certificate: self-signed, made by the program for the
// addresses the page is offered on, and kept in the config folder beside the
// page's key so a phone that accepted it once keeps accepting it.
//
// The file holds the private key (PEM, ECDSA P-256) and then the certificate
// (PEM). It is private to the user and written to a temporary file beside
// it, then put in place in one step, as the key file is.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct PageCertificate {
  std::string keyPem;
  std::string certificatePem;
  // SHA-256 of the certificate's DER, as "AB:CD:…": what the user compares
  // with what the phone's browser shows before accepting it.
  std::string fingerprint;
};

// The certificate file's place: beside the page's key in the config folder;
// empty when the platform names no such folder.
std::filesystem::path default_page_certificate_file();

// A new key and a certificate for `addresses` (IPv4 texts; "localhost" is
// always named too), valid from a day ago for 825 days, the longest phones
// accept for a certificate a user trusts by hand. Empty on failure.
PageCertificate make_page_certificate(const std::vector<std::string>& addresses);

// The certificate in `text` when it is whole (key and certificate that
// belong together), still valid for a day at least, and names exactly
// `addresses`; else empty.
PageCertificate parse_page_certificate(const std::string& text, const std::vector<std::string>& addresses);

enum class PageCertificateSource { read, created, replaced, failed };

// The certificate at start-up: the file's when it still fits `addresses`,
// else a new one written there (and one for this run only, `failed`, when
// it could not be written). Empty only when none could be made.
PageCertificate load_or_create_page_certificate(const std::filesystem::path& path,
                                                const std::vector<std::string>& addresses,
                                                PageCertificateSource* source = nullptr);
