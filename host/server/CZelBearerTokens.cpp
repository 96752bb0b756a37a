// Reading token files and checking bearer tokens in constant time.
#include "host/server/CZelBearerTokens.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

constexpr std::size_t kLeastToken = 16;
constexpr std::size_t kMostToken = 4096;

std::array<unsigned char, 32> digestOf(std::string_view text) {
    std::array<unsigned char, 32> digest{};
    ::SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest.data());
    return digest;
}

std::array<unsigned char, 32> readTokenFile(const std::string& file) {
    const auto refuse = [&](const std::string& why) {
        throw CZelHostError("token file " + zelSafeEcho(file) + ": " + why);
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        refuse(std::string("cannot open it: ") + std::strerror(errno));
    std::string token;
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    const int statError = errno;
    if (stated && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0 &&
        info.st_size <= static_cast<off_t>(kMostToken + 2)) {
        char buffer[kMostToken + 3];
        ssize_t got = 0;
        std::size_t total = 0;
        while ((got = ::read(fd, buffer + total, sizeof buffer - total)) > 0)
            total += static_cast<std::size_t>(got);
        token.assign(buffer, total);
        ::OPENSSL_cleanse(buffer, sizeof buffer);
    }
    ::close(fd);
    if (!stated)
        refuse(std::string("cannot read it: ") + std::strerror(statError));
    if (!S_ISREG(info.st_mode))
        refuse("not a regular file");
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        refuse(std::string("group or others may read or write it (mode ") + mode +
               "); refused: chmod 600 it");
    }
    if (!token.empty() && token.back() == '\n')
        token.pop_back();
    if (!token.empty() && token.back() == '\r')
        token.pop_back();
    bool visible = true;
    for (const char c : token)
        visible = visible && c > 0x20 && c < 0x7F;
    const std::size_t length = token.size();
    const auto digest = digestOf(token);
    ::OPENSSL_cleanse(token.data(), token.size());
    if (length < kLeastToken || length > kMostToken)
        refuse("the token must be 16 to 4096 characters long");
    if (!visible)
        refuse("the token must be one line of visible ASCII characters");
    return digest;
}

}  // namespace

CZelBearerTokens::CZelBearerTokens(const std::string& writeFile, const std::string& readFile) {
    if (!writeFile.empty())
        m_write = readTokenFile(writeFile);
    if (!readFile.empty())
        m_read = readTokenFile(readFile);
    if (m_write && m_read && ::CRYPTO_memcmp(m_write->data(), m_read->data(), 32) == 0)
        throw CZelHostError(
            "the read-and-write token and the read-only token are the same; give two tokens");
}

EZelAccess CZelBearerTokens::check(std::string_view authorization) const {
    constexpr std::string_view kScheme = "bearer ";
    if (authorization.size() <= kScheme.size())
        return EZelAccess::none;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = authorization[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i])
            return EZelAccess::none;
    }
    std::string_view token = authorization.substr(kScheme.size());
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
