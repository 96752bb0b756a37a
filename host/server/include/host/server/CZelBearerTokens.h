// The bearer tokens that open the server's TCP doors, and the check of one request's token.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace nxzel::host {

// What a request may do: nothing, read, or read and write.
enum class EZelAccess { none = 0, read = 1, write = 2 };

// Holds the SHA-256 digests of the tokens, never the tokens themselves, so
// that no log or dump can show one. Immutable after construction: any
// thread may call check.
class CZelBearerTokens {
  public:
    CZelBearerTokens() = default;
    // Reads the token files (an empty path: no such token). A file must be a
    // regular file that neither group nor others may read or write, holding
    // one token of 16 to 4096 visible ASCII characters (a trailing line feed
    // is dropped). Throws CZelHostError naming the file and the fault, never
    // the token.
    CZelBearerTokens(const std::string& writeFile, const std::string& readFile);

    bool empty() const noexcept { return !m_write && !m_read; }
    // The access an Authorization header's value grants: "Bearer TOKEN" (the
    // scheme in any case) matching a token, compared in constant time over
    // the digests; none for anything else.
    EZelAccess check(std::string_view authorization) const;

  private:
    using CZelDigest = std::array<unsigned char, 32>;
    std::optional<CZelDigest> m_write;
    std::optional<CZelDigest> m_read;
};

}  // namespace nxzel::host
