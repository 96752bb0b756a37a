// Reading token files and checking bearer tokens in constant time.
#include "host/server/CZelBearerTokens.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "host/CZelHostError.h"
#include "host/CZelTokenFile.h"

namespace nxzel::host {

namespace {

// Decides what access an Authorization header grants, keeping SHA-256 digests instead of the
// tokens. The constructor reads up to two token files into one digest each; the check hashes the
// presented token the same way and compares digests. Each comparison thus covers 32 bytes,
// whatever length the client sent.
std::array<unsigned char, 32> digestOf(std::string_view text) {
    std::array<unsigned char, 32> digest{};
    ::SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

// The digest of file's token; the token itself is wiped at once.
std::array<unsigned char, 32> readTokenFile(const std::string& file) {
    std::string token = zelReadTokenFile(file);
    const auto digest = digestOf(token);
    ::OPENSSL_cleanse(token.data(), token.size());
    return digest;
}

}  // namespace

CZelBearerTokens::CZelBearerTokens(const std::string& writeFile, const std::string& readFile) {
    // An empty file name leaves that digest unset, and check() then grants nothing through it.
    if (!writeFile.empty())
        m_write = readTokenFile(writeFile);
    if (!readFile.empty())
        m_read = readTokenFile(readFile);
    // Equal tokens are refused because check() tests the write digest first: the token meant for
    // reading would grant writing.
    if (m_write && m_read && ::CRYPTO_memcmp(m_write->data(), m_read->data(), 32) == 0)
        throw CZelHostError(
            "the read-and-write token and the read-only token are the same; give two tokens");
}

EZelAccess CZelBearerTokens::check(std::string_view authorization) const {
    constexpr std::string_view kScheme = "bearer ";
    // The scheme is 7 characters with its space, so a value that short holds no token; this also
    // keeps the loop's index in range.
    if (authorization.size() <= kScheme.size())
        return EZelAccess::none;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = authorization[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i])
            return EZelAccess::none;
    }
    std::string_view token = authorization.substr(kScheme.size());
    // Only leading spaces are dropped; trailing ones are hashed as part of the token.
    while (!token.empty() && token.front() == ' ')
        token.remove_prefix(1);
    const auto digest = digestOf(token);
    // Both comparisons always run, so the time tells nothing about which token
    // came close.
    const bool write = m_write && ::CRYPTO_memcmp(m_write->data(), digest.data(), 32) == 0;
    const bool read = m_read && ::CRYPTO_memcmp(m_read->data(), digest.data(), 32) == 0;
    if (write)
        return EZelAccess::write;
    return read ? EZelAccess::read : EZelAccess::none;
}

}  // namespace nxzel::host
