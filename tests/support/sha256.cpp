/*
 * Hashes bytes with OpenSSL's one-shot digest call and spells each digest byte as two hexadecimal
 * digits.
 */
#include "support/sha256.h"

#include <openssl/evp.h>

namespace tolvek::test {

std::string sha256_of(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High four bits first: 0xa7 becomes "a", then "7".
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0f];
    }
    return out;
}

} // namespace tolvek::test
