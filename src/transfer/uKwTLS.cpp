/*
 * Holds the TLS rules shared by the libcurl clients. Pins are checked and normalised before use,
 * and ApplyTLSOptions chooses between verifying the certificate chain and host name against a CA
 * store and accepting a single pinned key. A pin is the base64 SHA-256 of a certificate's public
 * key. It can be read from the handle after a handshake (ServerKeyPin) or from a separate
 * unverified FTPS probe. DescribeTLSFailure turns libcurl's codes and error text into a reason the
 * user can act on.
 */
#include "transfer/uKwTLS.h"

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "shared/uTavrioDeployment.h"
#include "transfer/uKwBase64.h"

namespace tavrio {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool Has(const std::string& AText, const char* APart) { return AText.find(APart) != std::string::npos; }

// One "sha256//" + 43 base64 characters + "=".
bool ValidOnePin(const std::string& APin) {
  const std::string prefix = "sha256//";
  // 32 hash bytes encode to 44 base64 characters (ten 3-byte groups and one 2-byte remainder).
  // That remainder leaves exactly one "=", which is why 43 characters are checked and then the
  // final "=".
  if (APin.size() != prefix.size() + 44 || APin.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i + 1 < APin.size(); ++i)
    if (!IsBase64Char(APin[i])) return false;
  return APin.back() == '=';
}

}  // namespace

std::string NormalisePinnedKey(const std::string& APin, std::string& AError) {
  AError.clear();
  std::string text;
  // Blanks are dropped everywhere, so a pin pasted across lines still works.
  for (char c : APin)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') text += c;
  if (text.empty()) return text;
  size_t pos = 0;
  // The "<=" makes a trailing ";" yield an empty final piece, which fails. "sha256//...=;" is
  // therefore refused, as are a leading ";" and a doubled ";".
  while (pos <= text.size()) {
    size_t next = text.find(';', pos);
    if (next == std::string::npos) next = text.size();
    if (!ValidOnePin(text.substr(pos, next - pos))) {
      AError = "the pinned key \"" + APin + "\" is not of the form sha256//<44 base64 characters>";
      return {};
    }
    pos = next + 1;
  }
  return text;
}

void ApplyTLSOptions(void* ACurl, const std::string& APinnedKey) {
  CURL* c = static_cast<CURL*>(ACurl);
  // Without a pin, a pin set by an earlier call on a reused handle is also cleared.
  if (APinnedKey.empty()) {
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, nullptr);
  } else {
    // The pin names the server: a self-signed certificate, or one for another name,
    // passes when its key is the pinned one, and nothing else does.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(c, CURLOPT_PINNEDPUBLICKEY, APinnedKey.c_str());
  }
  // Only when set: a null CAINFO would drop libcurl's default store as well. A tlscafile
  // replaces the system's store, on Windows as on Linux; without one, Windows builds trust
  // the Windows certificate store (their libcurl has no bundle of its own).
  const std::string& ca = Deployment().tlscafile;
  // The CA path is read from the deployment on each call.
  if (!ca.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
#ifdef _WIN32
  // 0L clears the option again when a tlscafile is set, so only that file is trusted.
  curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, ca.empty() ? static_cast<long>(CURLSSLOPT_NATIVE_CA) : 0L);
#endif
  // Keeps the peer's chain for ServerKeyPin, also when verification fails.
  curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
}

std::string PinOfCertificatePEM(const std::string& APEM) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(APEM.data(), static_cast<int>(APEM.size())),
                                                &BIO_free);
  if (!bio) return {};
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   &X509_free);
  if (!cert) return {};
  X509_PUBKEY* key = X509_get_X509_PUBKEY(cert.get());
  unsigned char* der = nullptr;
  // The hash covers the DER encoding of the whole SubjectPublicKeyInfo, not the certificate, so a
  // renewed certificate with the same key keeps the same pin.
  const int len = key ? i2d_X509_PUBKEY(key, &der) : -1;
  if (len <= 0) return {};
  unsigned char hash[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<size_t>(len), hash);
  OPENSSL_free(der);
  return "sha256//" + Base64(hash, SHA256_DIGEST_LENGTH);
}

std::string ServerKeyPin(void* ACurl) {
  curl_certinfo* info = nullptr;
  if (curl_easy_getinfo(static_cast<CURL*>(ACurl), CURLINFO_CERTINFO, &info) != CURLE_OK || !info ||
      info->num_of_certs < 1)
    return {};
  // The first certificate of the chain is the server's own.
  for (curl_slist* field = info->certinfo[0]; field; field = field->next) {
    const std::string text = field->data ? field->data : "";
    // Each field is "Name:value". The "Cert:" field holds the PEM text after the five-character
    // prefix.
    if (text.rfind("Cert:", 0) == 0) return PinOfCertificatePEM(text.substr(5));
  }
  return {};
}

std::string ProbeServerKeyPin(const std::string& AURL, int AConnectTimeoutMs, int AReadTimeoutMs) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, AURL.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  // Explicit FTPS: AUTH TLS is sent on the plain connection, and USE_SSL_ALL makes the probe stop
  // if TLS cannot be had.
  curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  // Looking only: nothing is trusted or sent on the strength of this connection.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(c, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(c, CURLOPT_USERNAME, "anonymous");
  curl_easy_setopt(c, CURLOPT_PASSWORD, "");
  // NOBODY stops after the login, so no file or listing is transferred.
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(AConnectTimeoutMs));
  // A look only: never without a limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(AReadTimeoutMs > 0 ? AReadTimeoutMs : 60000));
  // The result is ignored; the certificate info is filled during the handshake whatever follows.
  curl_easy_perform(c);  // the login may well be refused; the handshake is what counts
  return ServerKeyPin(c);
}

std::string DescribeTLSFailure(int ACode, const std::string& AErrorText) {
  const std::string t = Lower(AErrorText);
  std::string what;
  // Codes outside these cases return empty, so callers keep their own reason.
  switch (static_cast<CURLcode>(ACode)) {
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      what = "the server's key does not match the pinned key";
      break;
    case CURLE_USE_SSL_FAILED:
      what = "the server does not offer TLS";
      break;
    case CURLE_SSL_CACERT_BADFILE:
      what = "the trusted certificate authorities could not be read";
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
      // The tests run in order on the lowercased text, so a message that says both "expired" and
      // "chain" reads as expired.
      if (Has(t, "expired"))
        what = "the server's certificate has expired";
      else if (Has(t, "not yet valid"))
        what = "the server's certificate is not yet valid";
      else if (Has(t, "self-signed") || Has(t, "self signed"))
        what = "the server's certificate is self-signed, not issued by a trusted authority";
      else if (Has(t, "issuer") || Has(t, "unknown ca") || Has(t, "untrusted") || Has(t, "chain"))
        what = "the server's certificate is not issued by a trusted authority";
      else if (Has(t, "subject name") || Has(t, "host name") || Has(t, "hostname") || Has(t, "principal") ||
               Has(t, "cn_no_match"))
        what = "the server's certificate is for another name";
      else if (ACode == CURLE_PEER_FAILED_VERIFICATION)
        what = "the server's certificate was not accepted";
      else
        what = "the TLS handshake failed";
      break;
    default:
      return {};
  }
  return AErrorText.empty() ? "TLS: " + what : "TLS: " + what + " (" + AErrorText + ")";
}

}  // namespace tavrio
