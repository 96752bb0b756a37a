// Making, checking and removing the server's Unix socket.
#include "host/server/CZelUnixListenSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

// Turns a path into a listening Unix socket and takes it down again. The constructor opens the
// folder once and checks, replaces and adjusts the socket's entry through that descriptor, so
// these steps stay in the folder that was examined. Failures are thrown through refuse(), and the
// constructor's catch block closes what was open. The device and inode recorded after bind let the
// destructor recognise its own socket file, even when release() has given the listening descriptor
// away.
[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw CZelHostError("socket " + zelSafeEcho(path) + ": " + why);
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// The address of name inside the open folder, reached through the folder's
// descriptor so that the folder's path is not walked again; the plain path
// when the descriptor's name does not fit (or /proc is missing).
bool folderAddress(int folder, const std::string& name, const std::string& path,
                   sockaddr_un& address) {
    // The zeroed structure supplies the terminating NUL, since fewer bytes than sun_path holds are
    // copied: with Linux's 108 bytes, a path has at most 107.
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string viaFolder = "/proc/self/fd/" + std::to_string(folder) + "/" + name;
    struct stat proc {};
    const std::string& chosen =
        (::stat("/proc/self/fd", &proc) == 0 && viaFolder.size() < sizeof address.sun_path)
            ? viaFolder
            : path;
    if (chosen.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, chosen.data(), chosen.size());
    return true;
}

}  // namespace

CZelUnixListenSocket::CZelUnixListenSocket(const std::string& path, bool ownFolder) : m_path(path) {
    const std::size_t slash = path.rfind('/');
    // "/run/zel/a.sock" splits into "/run/zel" and "a.sock", "/a.sock" into "/" and "a.sock", and
    // a bare "a.sock" lies in ".".
    const std::string folder =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    m_name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (m_name.empty() || m_name == "." || m_name == "..")
        refuse(path, "the path names no socket");

    bool made = false;
    // Makes the last folder only; a missing parent is an error. EEXIST may also mean a file or a
    // link, which the open below sorts out.
    if (::mkdir(folder.c_str(), 0750) == 0)
        made = true;
    else if (errno != EEXIST)
        refuse(path, "cannot make the folder " + zelSafeEcho(folder) + ": " + errnoText(errno));
    m_nFolder = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (m_nFolder < 0) {
        // Kept at once, because building the message could change errno.
        const int error = errno;
        refuse(
            path,
            error == ELOOP || error == ENOTDIR
                ? "the folder " + zelSafeEcho(folder) + " is a symbolic link or no folder; refused"
                : "cannot open the folder " + zelSafeEcho(folder) + ": " + errnoText(error));
    }
    try {
        struct stat info {};
        if (::fstat(m_nFolder, &info) != 0)
            refuse(path, "cannot read the folder: " + errnoText(errno));
        // A folder's owner can replace its entries, so only this process's user and root are
        // accepted.
        if (info.st_uid != ::geteuid() && info.st_uid != 0)
            refuse(path, "the folder " + zelSafeEcho(folder) + " belongs to another user");
        // Setting the mode here also undoes what the umask took from mkdir's 0750. A folder
        // neither made here nor claimed through ownFolder keeps its mode and is only checked: a
        // root-owned one with mode 1777 is refused.
        if (made || (ownFolder && info.st_uid == ::geteuid())) {
            if (::fchmod(m_nFolder, 0750) != 0)
                refuse(path, "cannot set the folder's mode: " + errnoText(errno));
        } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            refuse(path, "the folder " + zelSafeEcho(folder) +
                             " is writable by group or others, who could replace the socket");
        }

        sockaddr_un address{};
        if (!folderAddress(m_nFolder, m_name, path, address))
            refuse(path, "the path is too long for a socket");
        struct stat existing {};
        if (::fstatat(m_nFolder, m_name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(existing.st_mode))
                refuse(path, "a symbolic link is there; refused");
            if (!S_ISSOCK(existing.st_mode))
                refuse(path, "something other than a socket is there");
            if (existing.st_uid != ::geteuid())
                refuse(path, "a socket of another user is there");
            const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (probe < 0)
                refuse(path, "cannot make a socket: " + errnoText(errno));
            // Connecting tells a live socket from a leftover: only ECONNREFUSED, meaning that
            // nobody listens, lets the file be removed. Success or another error leaves it in
            // place.
            const int answered =
                ::connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            const int error = errno;
            ::close(probe);
            if (answered == 0)
                refuse(path, "another server answers on it");
            if (error != ECONNREFUSED)
                refuse(path, "cannot tell whether a server answers on it: " + errnoText(error));
            // ENOENT is fine here: the file vanished by itself, and the name is free as wanted.
            if (::unlinkat(m_nFolder, m_name.c_str(), 0) != 0 && errno != ENOENT)
                refuse(path, "cannot remove the stale socket: " + errnoText(errno));
        } else if (errno != ENOENT) {
            refuse(path, "cannot look at the path: " + errnoText(errno));
        }

        m_nSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_nSocket < 0)
            refuse(path, "cannot make a socket: " + errnoText(errno));
        if (::bind(m_nSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            refuse(path, "cannot bind: " + errnoText(errno));
        struct stat bound {};
        if (::fstatat(m_nFolder, m_name.c_str(), &bound, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISSOCK(bound.st_mode))
            refuse(path, "the bound socket is not there");
        m_device = bound.st_dev;
        m_inode = bound.st_ino;
        // The mode is set before listen(), while connections are still refused, so no client gets
        // in under the mode that bind left.
        if (::fchmodat(m_nFolder, m_name.c_str(), 0660, 0) != 0) {
            const int error = errno;
            ::unlinkat(m_nFolder, m_name.c_str(), 0);
            refuse(path, "cannot set the socket's mode: " + errnoText(error));
        }
        if (::listen(m_nSocket, SOMAXCONN) != 0) {
            const int error = errno;
            ::unlinkat(m_nFolder, m_name.c_str(), 0);
            refuse(path, "cannot listen: " + errnoText(error));
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so both descriptors
        // are closed here.
        if (m_nSocket >= 0)
            ::close(m_nSocket);
        ::close(m_nFolder);
        throw;
    }
}

CZelUnixListenSocket::~CZelUnixListenSocket() {
    // Only the socket made here: another server may have taken the path since.
    struct stat now {};
    if (::fstatat(m_nFolder, m_name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISSOCK(now.st_mode) && now.st_dev == m_device && now.st_ino == m_inode)
        ::unlinkat(m_nFolder, m_name.c_str(), 0);
    if (m_nSocket >= 0)
        ::close(m_nSocket);
    ::close(m_nFolder);
}

// The caller now owns the descriptor and must close it; a second call returns -1. The destructor
// still removes the socket file, so the object must live as long as clients need the path.
int CZelUnixListenSocket::release() noexcept {
    const int socket = m_nSocket;
    m_nSocket = -1;
    return socket;
}

}  // namespace nxzel::host
