/*
 * Writes bytes as hex, makes random tokens by sending OpenSSL's random bytes through that same hex
 * step, and compares two secrets by their SHA-256 digests.
 */
#include "common/secrets.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "common/error.h"

namespace subtext {

std::string hex_of(const unsigned char* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * size);
  for (size_t i = 0; i < size; ++i) {
    // The high four bits come first: 0xa5 gives 'a' from 0xa5 >> 4 = 10, then '5' from 0xa5 & 15 =
    // 5.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string random_hex(size_t bytes) {
  std::vector<unsigned char> random(bytes);
  // Only a result of 1 means success; otherwise the zero-filled buffer must not go out as a token.
  if (RAND_bytes(random.data(), static_cast<int>(bytes)) != 1) {
    throw Error("the system gives no random bytes for a token");
  }
  return hex_of(random.data(), bytes);
}

bool same_secret(const std::string& given, const std::string& secret) {
  // Digests first, so that neither the length nor the first difference shows in the timing.
  unsigned char a[EVP_MAX_MD_SIZE], b[EVP_MAX_MD_SIZE];
  unsigned int la = 0, lb = 0;
  EVP_Digest(given.data(), given.size(), a, &la, EVP_sha256(), nullptr);
  EVP_Digest(secret.data(), secret.size(), b, &lb, EVP_sha256(), nullptr);
  return !secret.empty() && la == lb && CRYPTO_memcmp(a, b, la) == 0;
}

}  // namespace subtext
