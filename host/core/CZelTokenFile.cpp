// Reading a bearer token from its file, with the checks of its mode and its text.
#include "host/CZelTokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

constexpr std::size_t kLeastToken = 16;
constexpr std::size_t kMostToken = 4096;

}  // namespace

// Returns null for a usable token, else a fixed message that never quotes the token.
const char* zelBearerTokenFault(std::string_view token) {
    if (token.size() < kLeastToken || token.size() > kMostToken)
        return "the token must be 16 to 4096 characters long";
    for (const char c : token) {
        // Where char is signed, bytes from 0x80 up are negative and the first test catches them;
        // where it is unsigned, the second does. Spaces and inner line ends are refused too.
        if (c <= 0x20 || c >= 0x7F)
            return "the token must be one line of visible ASCII characters";
    }
    return nullptr;
}

std::string zelReadTokenFile(const std::string& file) {
    // Always throws, so the code after a call to it runs only when that check passed.
    const auto refuse = [&](const std::string& why) {
        throw CZelHostError("token file " + zelSafeEcho(file) + ": " + why);
    };
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        refuse(std::string("cannot open it: ") + std::strerror(errno));
    std::string token;
    struct stat info {};
    const bool stated = ::fstat(fd, &info) == 0;
    // Kept now because the close below may overwrite errno before the message is built.
    const int statError = errno;
    bool tooLong = false;
    // The refusals for these same checks wait until the descriptor is closed, since a throw here
    // would leak it. Mode 0600 passes; 0640 leaves 040 and is not read.
    if (stated && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0) {
        // The longest token with its line end, and one byte more to tell a
        // longer one.
        char buffer[kMostToken + 3];
        ssize_t got = 0;
        std::size_t total = 0;
        while (total < sizeof buffer &&
               (got = ::read(fd, buffer + total, sizeof buffer - total)) > 0)
            total += static_cast<std::size_t>(got);
        // The buffer holds 4099 bytes: 4096 of token, CR LF, and one more. A file that fills it is
        // too long even without its line end.
        tooLong = total == sizeof buffer;
        token.assign(buffer, total);
        ::explicit_bzero(buffer, sizeof buffer);
    }
    ::close(fd);
    if (!stated)
        refuse(std::string("cannot read it: ") + std::strerror(statError));
    if (!S_ISREG(info.st_mode))
        refuse("not a regular file");
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        // The mask drops the file type bits: 0100644 prints as "0644".
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        refuse(std::string("group or others may read or write it (mode ") + mode +
               "); refused: chmod 600 it");
    }
    // One LF, then one CR, is taken off; a second LF stays and fails the character check.
    if (!token.empty() && token.back() == '\n')
        token.pop_back();
    if (!token.empty() && token.back() == '\r')
        token.pop_back();
    const char* fault =
        tooLong ? "the token must be 16 to 4096 characters long" : zelBearerTokenFault(token);
    if (fault != nullptr) {
        ::explicit_bzero(token.data(), token.size());
        refuse(fault);
    }
    return token;
}

}  // namespace nxzel::host
