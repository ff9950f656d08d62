// The secure page's door: the certificate kept in the config folder, and a
// TLS context that serves it to every connection of the secure port.
#include <memory>

#include "log_printf.h"
#include "page_certificate.h"
#include "web_endpoint_internal.h"

SocketOpener open_secure_door(WebEndpoint& endpoint, const std::filesystem::path& certificateFile,
                              const std::vector<std::string>& addresses, std::string* fingerprint) {
  PageCertificateSource source;
  const PageCertificate certificate = load_or_create_page_certificate(certificateFile, addresses, &source);
  std::string file = "(config folder)";
  try {
    file = certificateFile.string();
  } catch (...) {
  }
  switch (source) {
    case PageCertificateSource::read:
      break;
    case PageCertificateSource::created:
      LogPrintf("已生成安全网页的证书, 保存在 %s\n", file.c_str());
      break;
    case PageCertificateSource::replaced:
      LogPrintf("安全网页的证书已按本机地址重新生成, 保存在 %s: 手机需要再接受一次\n", file.c_str());
      break;
    case PageCertificateSource::failed:
      if (!certificate.fingerprint.empty())
        LogPrintf("无法保存安全网页的证书(%s), 本次使用临时证书\n", file.c_str());
      break;
  }
  if (certificate.fingerprint.empty()) {
    LogPrintf("安全网页控制器未启动: 无法生成证书\n");
    return nullptr;
  }
  try {
    auto tls = std::make_shared<net::ssl::context>(net::ssl::context::tls_server);
    tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 | net::ssl::context::no_tlsv1_1 |
                     net::ssl::context::single_dh_use);
    tls->use_certificate_chain(net::buffer(certificate.certificatePem));
    tls->use_private_key(net::buffer(certificate.keyPem), net::ssl::context::pem);
    *fingerprint = certificate.fingerprint;
    return [&endpoint, tls](tcp::socket socket) { open_secure_http_session(endpoint, std::move(socket), *tls); };
  } catch (const std::exception&) {
    LogPrintf("安全网页控制器未启动: 证书无法使用\n");
    return nullptr;
  }
}
