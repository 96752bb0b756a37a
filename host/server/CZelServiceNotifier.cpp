// The systemd notification and socket-activation calls of the server.
#include "CZelServiceNotifier.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include "host/CZelHostError.h"

namespace nxzel::host {

// Passes state lines to the service manager and collects the listening sockets it opened
// beforehand. Neither function keeps state of its own. A failed notification is ignored, while one
// unfit descriptor ends the whole collection with an exception.
void notifyZelServiceManager(const std::string& state) {
    (void)::sd_notify(0, state.c_str());
}

std::vector<CZelHandedSocket> takeZelHandedSockets() {
    const int count = ::sd_listen_fds(1);
    if (count < 0)
        throw CZelHostError("the sockets handed over by the service manager cannot be read");
    std::vector<CZelHandedSocket> sockets;
    // The descriptors are consecutive from SD_LISTEN_FDS_START, which is 3, so a count of 2 means
    // 3 and 4.
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
        CZelHandedSocket handed;
        handed.m_nFd = fd;
        if (::sd_is_socket_unix(fd, SOCK_STREAM, 1, nullptr, 0) > 0)
            handed.m_bUnix = true;
        else if (::sd_is_socket_inet(fd, 0, SOCK_STREAM, 1, 0) <= 0)
            throw CZelHostError("handed-over descriptor " + std::to_string(fd) +
                                " is not a listening stream socket");
        (void)::fcntl(fd, F_SETFD, FD_CLOEXEC);
        sockets.push_back(handed);
    }
    return sockets;
}

}  // namespace nxzel::host
