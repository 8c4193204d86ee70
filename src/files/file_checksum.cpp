#include "files/file_checksum.h"

#include <vector>

#include <openssl/evp.h>

#include "core/ascii.h"
#include "files/file_io.h"
#include "platform/platform.h"

namespace tolvek {

namespace fs = std::filesystem;

namespace {

std::string hex_digest(const unsigned char* digest, unsigned int length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    // Each byte gives two digits, high half first: 0xA7 appends "a" and then "7".
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0f];
    }
    return out;
}

// SHA-256 fetched from the provider once: EVP_sha256() is looked up again on every
// EVP_DigestInit_ex, under a lock that every hashing thread of the file sync takes.
const EVP_MD* sha256_method() {
    // The static is initialised once even when several threads arrive together, and the fetched
    // method is kept for the life of the process.
    static const EVP_MD* const method = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched != nullptr ? fetched : EVP_sha256();
    }();
    return method;
}

} // namespace

Sha256::Sha256() : m_context(EVP_MD_CTX_new()) {
    // A context that cannot be initialised is freed and nulled, so valid() has one thing to test.
    // The destructor may still run on it, as EVP_MD_CTX_free accepts null.
    if (m_context != nullptr && EVP_DigestInit_ex(m_context, sha256_method(), nullptr) != 1) {
        EVP_MD_CTX_free(m_context);
        m_context = nullptr;
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_context);
}

bool Sha256::update(const void* bytes, std::size_t length) {
    return EVP_DigestUpdate(m_context, bytes, length) == 1;
}

std::optional<std::string> Sha256::finish() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(m_context, digest, &length) != 1)
        return std::nullopt;
    return hex_digest(digest, length);
}

bool same_checksum(std::string_view a, std::string_view b) {
    return equals_ignoring_ascii_case(a, b);
}

Result<std::string> sha256_file(const fs::path& path) {
    Sha256 digest;
    if (!digest.valid())
        return fail(ErrorKind::system, "SHA-256 is not available");
    // One buffer per thread: the file sync hashes thousands of files on every core.
    thread_local std::vector<char> block(hash_block_bytes);
    TRY_VOID(platform::read_regular_file(
        path, block, [&](std::string_view bytes) { digest.update(bytes.data(), bytes.size()); }));
    auto hex = digest.finish();
    if (!hex)
        return fail(ErrorKind::system, "SHA-256 failed");
    return *hex;
}

Result<bool> file_matches_sha256(const fs::path& path, std::string_view expected) {
    std::error_code ec;
    auto status = fs::status(path, ec);
    if (ec || !fs::exists(status))
        return false;
    std::string actual = TRY(sha256_file(path));
    return same_checksum(actual, expected);
}

std::uint64_t existing_file_len(const fs::path& path) {
    std::error_code ec;
    auto length = fs::file_size(path, ec);
    // On failure file_size returns the largest value of its type, so the error code decides, not
    // the length.
    return ec ? 0 : static_cast<std::uint64_t>(length);
}

} // namespace tolvek
