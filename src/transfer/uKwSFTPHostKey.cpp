/*
 * Maps libssh2 host-key types to OpenSSH algorithm names and known-hosts key flags, builds
 * OpenSSH-style SHA256 fingerprints, and implements TSFTP::CheckHostKey. PreferKnownHostKeys reads
 * the known-hosts file and puts the algorithms already recorded for the host first in the
 * session's host-key preference list, so the server tends to offer a key that can be compared;
 * libssh2 applies method preferences at key exchange, so it only has effect before the handshake.
 * CheckHostKey then runs on the live session: it fingerprints the offered key, reports it through
 * ProgressInfoHandler, accepts a match, refuses a mismatch and appends a line for a host not yet
 * in the file.
 */
#include <filesystem>
#include <fstream>
#include <vector>

#include <openssl/evp.h>

#include "shared/uKwLogging.h"
#include "shared/uKwNonVisualUtils.h"
#include "shared/uKwStreams.h"
#include "shared/uKwStringList.h"
#include "transfer/uKwBase64.h"
#include "transfer/uKwSFTPSession.h"

namespace tavrio {

// OpenSSH algorithm name of a libssh2 session host-key type, used only in log and error text; any
// other type gives "unknown".
const char* HostKeyTypeName(int AType) {
  switch (AType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return "ssh-rsa";
    case LIBSSH2_HOSTKEY_TYPE_DSS: return "ssh-dss";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return "ecdsa-sha2-nistp521";
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return "ssh-ed25519";
    default: return "unknown";
  }
}

// Key flag that libssh2_knownhost_addc needs to store a key of this type;
// LIBSSH2_KNOWNHOST_KEY_UNKNOWN makes CheckHostKey refuse to record the key.
int KnownHostKeyType(int AHostKeyType) {
  switch (AHostKeyType) {
    case LIBSSH2_HOSTKEY_TYPE_RSA: return LIBSSH2_KNOWNHOST_KEY_SSHRSA;
    case LIBSSH2_HOSTKEY_TYPE_DSS: return LIBSSH2_KNOWNHOST_KEY_SSHDSS;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_256: return LIBSSH2_KNOWNHOST_KEY_ECDSA_256;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_384: return LIBSSH2_KNOWNHOST_KEY_ECDSA_384;
    case LIBSSH2_HOSTKEY_TYPE_ECDSA_521: return LIBSSH2_KNOWNHOST_KEY_ECDSA_521;
    case LIBSSH2_HOSTKEY_TYPE_ED25519: return LIBSSH2_KNOWNHOST_KEY_ED25519;
    default: return LIBSSH2_KNOWNHOST_KEY_UNKNOWN;
  }
}

// Reverse mapping for a stored entry: the mask drops the host-name and encoding bits of the
// typemask. An unknown key type gives nullptr, which callers skip.
const char* KnownKeyAlgorithm(int AKnownTypeMask) {
  switch (AKnownTypeMask & LIBSSH2_KNOWNHOST_KEY_MASK) {
    case LIBSSH2_KNOWNHOST_KEY_SSHRSA: return "ssh-rsa";
    case LIBSSH2_KNOWNHOST_KEY_SSHDSS: return "ssh-dss";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_256: return "ecdsa-sha2-nistp256";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_384: return "ecdsa-sha2-nistp384";
    case LIBSSH2_KNOWNHOST_KEY_ECDSA_521: return "ecdsa-sha2-nistp521";
    case LIBSSH2_KNOWNHOST_KEY_ED25519: return "ssh-ed25519";
    default: return nullptr;
  }
}

std::string SSHKeyFingerprint(const std::string& AKeyBlob) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // If the digest fails, a placeholder fingerprint is returned so that messages can still be
  // built.
  if (!EVP_Digest(AKeyBlob.data(), AKeyBlob.size(), digest, &len, EVP_sha256(), nullptr)) return "SHA256:?";
  return "SHA256:" + Base64(digest, len, false);
}

// Example: the file holds ssh-ed25519 and then ssh-rsa for "[srv]:2022", and libssh2 supports
// "ecdsa-sha2-nistp256,ssh-ed25519,ssh-rsa"; the preference becomes
// "ssh-ed25519,ssh-rsa,ecdsa-sha2-nistp256". With no entries for the host, the preferences are
// left untouched.
void PreferKnownHostKeys(LIBSSH2_SESSION* ASsh, const std::string& APath, const std::string& AEntryName) {
  std::string known;
  std::error_code ec;
  // The error_code overload never throws; a missing or unreadable file leaves the list empty.
  if (std::filesystem::exists(APath, ec)) {
    LIBSSH2_KNOWNHOSTS* kh = libssh2_knownhost_init(ASsh);
    if (kh && libssh2_knownhost_readfile(kh, APath.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) >= 0) {
      libssh2_knownhost* prev = nullptr;
      libssh2_knownhost* cur = nullptr;
      // libssh2_knownhost_get returns 0 while entries remain; each call continues from prev.
      while (libssh2_knownhost_get(kh, &cur, prev) == 0) {
        const char* alg = KnownKeyAlgorithm(cur->typemask);
        if (cur->name && alg && AEntryName == cur->name && known.find(alg) == std::string::npos)
          known += std::string(known.empty() ? "" : ",") + alg;
        prev = cur;
      }
    }
    if (kh) libssh2_knownhost_free(kh);
  }
  if (!known.empty()) {
    const char** algs = nullptr;
    int n = libssh2_session_supported_algs(ASsh, LIBSSH2_METHOD_HOSTKEY, &algs);
    std::string pref = known;
    for (int i = 0; i < n; ++i)
      if (("," + known + ",").find("," + std::string(algs[i]) + ",") == std::string::npos)
        pref += std::string(",") + algs[i];
    // The list is allocated by libssh2 only when n is positive; a negative n is an error with
    // nothing to free.
    if (n > 0) libssh2_free(ASsh, algs);
    libssh2_session_method_pref(ASsh, LIBSSH2_METHOD_HOSTKEY, pref.c_str());
  }
}

// Compares the server's key with the known-hosts file; records it when the host is new.
// On failure FLastErrorMessage says why.
bool TSFTP::CheckHostKey() {
  TSession& S = *FSession;
  const std::string path = KnownHostsPath();
  const std::string host = LowerCase(FHost);
  // OpenSSH entry form: port 22 uses the bare lower-cased host, any other port "[host]:port", so
  // host "SRV" on port 2022 becomes "[srv]:2022".
  const std::string entryName = FPort == 22 ? host : "[" + host + "]:" + std::to_string(FPort);
  const std::string endpoint = FHost + ":" + std::to_string(FPort);

  size_t keyLen = 0;
  int keyType = 0;
  const char* key = libssh2_session_hostkey(S.Ssh, &keyLen, &keyType);
  if (!key || keyLen == 0) {
    FLastErrorMessage = S.ErrorText("The SSH server " + endpoint + " sent no host key", LIBSSH2_ERROR_HOSTKEY_INIT);
    return false;
  }
  const std::string blob(key, keyLen);
  // Set before any verdict, so ServerFingerprint shows the server's key even when the key is
  // refused.
  FServerFingerprint = SSHKeyFingerprint(blob);
  const std::string offered = std::string(HostKeyTypeName(keyType)) + " " + FServerFingerprint;
  ProgressInfoHandler("HostKey", offered);

  LIBSSH2_KNOWNHOSTS* kh = libssh2_knownhost_init(S.Ssh);
  if (!kh) {
    FLastErrorMessage = S.ErrorText("Unable to check the host key of " + endpoint, LIBSSH2_ERROR_ALLOC);
    return false;
  }
  // Frees the collection on every return path below.
  struct KnownHostsGuard {
    LIBSSH2_KNOWNHOSTS* p;
    ~KnownHostsGuard() { libssh2_knownhost_free(p); }
  } guard{kh};

  std::error_code ec;
  // A missing file counts as empty, so the host is NOTFOUND and recorded. A file that exists but
  // cannot be parsed is refused, so that its hosts are never silently trusted as new.
  if (std::filesystem::exists(path, ec)) {
    if (libssh2_knownhost_readfile(kh, path.c_str(), LIBSSH2_KNOWNHOST_FILE_OPENSSH) < 0) {
      FLastErrorMessage = S.ErrorText("The known hosts file " + path + " could not be read, so the host key of " +
                                          endpoint + " cannot be checked",
                                      LIBSSH2_ERROR_KNOWN_HOSTS);
      Log(0, FLastErrorMessage, LOG_ERROR, "TSFTP.Connect");
      return false;
    }
  }

  // Key type 0: any recorded key of this host counts, so a server that suddenly shows a
  // key of another type is refused rather than trusted as new.
  libssh2_knownhost* found = nullptr;
  // The port is already part of entryName, so -1 is passed for it.
  int check = libssh2_knownhost_checkp(kh, entryName.c_str(), -1, key, keyLen,
                                       LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW, &found);
  if (check == LIBSSH2_KNOWNHOST_CHECK_MATCH) return true;
  if (check == LIBSSH2_KNOWNHOST_CHECK_MISMATCH) {
    // For the message, the stored base64 key is decoded and fingerprinted the same way as the
    // offered key, so the two can be compared by eye.
    std::string expected = "an unreadable key";
    if (found && found->key) {
      std::string knownBlob;
      const char* alg = KnownKeyAlgorithm(found->typemask);
      if (Unbase64(found->key, knownBlob))
        expected = std::string(alg ? alg : "key") + " " + SSHKeyFingerprint(knownBlob);
    }
    FLastErrorMessage = "Host key verification failed for " + endpoint + ": the known hosts file " + path +
                        " expects " + expected + " but the server offered " + offered +
                        ". Nothing was sent. If the server's key was changed on purpose, remove the line for " +
                        entryName + " from that file.";
    Log(0, FLastErrorMessage, LOG_ERROR, "TSFTP.Connect");
    return false;
  }
  // Any other result, such as LIBSSH2_KNOWNHOST_CHECK_FAILURE, is refused.
  if (check != LIBSSH2_KNOWNHOST_CHECK_NOTFOUND) {
    FLastErrorMessage = S.ErrorText("Unable to check the host key of " + endpoint, LIBSSH2_ERROR_KNOWN_HOSTS);
    return false;
  }

  // First connection to this host: trust the key and record it.
  int knownType = KnownHostKeyType(keyType);
  libssh2_knownhost* added = nullptr;
  // Short-circuits, so a key of unknown type is never added. On success, added points at the new
  // in-memory entry that is written out below.
  if (knownType == LIBSSH2_KNOWNHOST_KEY_UNKNOWN ||
      libssh2_knownhost_addc(kh, entryName.c_str(), nullptr, key, keyLen, nullptr, 0,
                             LIBSSH2_KNOWNHOST_TYPE_PLAIN | LIBSSH2_KNOWNHOST_KEYENC_RAW | knownType, &added) != 0) {
    FLastErrorMessage = "The host key of " + endpoint + " (" + offered + ") is of a type that cannot be recorded";
    Log(0, FLastErrorMessage, LOG_ERROR, "TSFTP.Connect");
    return false;
  }
  // writeline fails when the formatted line does not fit in this buffer; that is reported as
  // "could not be formatted" and the key is still trusted.
  std::vector<char> line(8192);
  size_t lineLen = 0;
  bool recorded = false;
  std::string why;
  if (libssh2_knownhost_writeline(kh, added, line.data(), line.size(), &lineLen, LIBSSH2_KNOWNHOST_FILE_OPENSSH) == 0) {
    std::filesystem::path p(path);
    // Errors are ignored here; a missing folder shows up when the file is opened.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    // One appended line: other entries (and an administrator's comments) stay as they are.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (out) out.write(line.data(), static_cast<std::streamsize>(lineLen));
    out.close();
    // After close, the stream state covers the open, the write and the close together.
    recorded = static_cast<bool>(out);
    if (!recorded) why = LastSystemErrorText();
  } else {
    why = "the entry could not be formatted";
  }
  if (recorded) {
    Log(1, "New SFTP host " + endpoint + ": trusting and recording its key " + offered + " in " + path, LOG_INFO,
        "TSFTP.Connect");
  } else {
    // The key is trusted for this connection only; the next one trusts anew.
    Log(0, "New SFTP host " + endpoint + " with key " + offered + " could not be recorded in " + path + ": " + why,
        LOG_ERROR, "TSFTP.Connect");
  }
  // Reached whether or not the line was written: recording affects only later connections.
  return true;
}

}  // namespace tavrio
