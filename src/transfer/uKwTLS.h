// TLS for the libcurl clients (FTPS, SMTP): the server's certificate is checked against
// the system's CA store, or the server is known by a pinned public key instead; failures
// are told in words a user can act on.
#pragma once
#include <string>

namespace tavrio {

// "sha256//" + base64 of a SHA-256 hash, several joined by ";" (libcurl's pin form). The
// text without blanks, or empty with AError saying what is wrong. An empty pin is valid
// (no pin). A file path, which libcurl would also take, is refused.
std::string NormalisePinnedKey(const std::string& APin, std::string& AError);

// Sets the TLS options of a libcurl handle: with a pin, the server is known by its key
// alone (a self-signed certificate passes, any other key fails); without one, the chain
// and the host name are verified against the system's store, or against the deployment's
// tlscafile when one is set. The server's certificate chain is kept for ServerKeyPin.
void ApplyTLSOptions(void* ACurl, const std::string& APinnedKey);

// The pin of the server certificate of the handle's last TLS handshake ("sha256//..."),
// also after a failed verification; empty when none is known.
std::string ServerKeyPin(void* ACurl);

// The pin of the key that the server at AURL ("ftp://host:port/") shows in its TLS
// handshake, fetched without verifying it and without the user's credentials (an
// anonymous login attempt); for telling the user what they could pin when verification
// failed. Empty when it cannot be had.
std::string ProbeServerKeyPin(const std::string& AURL, int AConnectTimeoutMs, int AReadTimeoutMs);

// The pin of a PEM certificate's public key, or empty when it does not parse.
std::string PinOfCertificatePEM(const std::string& APEM);

// What failed, for a libcurl result of a TLS handshake: "the server's certificate has
// expired", "... is not issued by a trusted authority", "... is for another name", "the
// server's key does not match the pinned key", ...; empty when ACode is not a TLS
// failure. AErrorText is libcurl's error buffer.
std::string DescribeTLSFailure(int ACode, const std::string& AErrorText);

}  // namespace tavrio
