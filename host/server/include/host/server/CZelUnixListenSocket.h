// A listening Unix socket made safely in its folder, and removed again when it is no longer used.
#pragma once

#include <sys/types.h>

#include <string>

namespace nxzel::host {

// Owns the listening socket's descriptor (until release()) and the socket
// file, which the destructor removes while it is still the one made here.
//
// The folder is made with mode 0750 when missing (its parent must exist); an
// existing folder is used when it is no symbolic link, is owned by this user
// or root, and is not writable by group or others. The default folder
// (ownFolder) is set to 0750 when it is this user's. The socket gets mode
// 0660. Whatever is at the socket's path is refused unless it is a socket of
// this user that nobody answers on (a stale socket of a server that ended),
// which is removed. The folder is opened without following a link and the
// socket made through that open folder, so that no link put in place after
// the check can redirect it. Throws CZelHostError naming the path and what
// is wrong; nothing is made or removed then.
class CZelUnixListenSocket {
  public:
    CZelUnixListenSocket(const std::string& path, bool ownFolder);
    ~CZelUnixListenSocket();
    CZelUnixListenSocket(const CZelUnixListenSocket&) = delete;
    CZelUnixListenSocket& operator=(const CZelUnixListenSocket&) = delete;

    const std::string& path() const noexcept { return m_path; }
    // Hands the listening descriptor over; the socket file stays owned here.
    int release() noexcept;

  private:
    std::string m_path;
    std::string m_name;  // the socket's name in its folder
    int m_nFolder = -1;  // the open folder
    int m_nSocket = -1;
    dev_t m_device = 0;
    ino_t m_inode = 0;
};

}  // namespace nxzel::host
