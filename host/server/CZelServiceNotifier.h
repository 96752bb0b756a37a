// Telling the service manager the server's state, and taking the sockets it handed over.
#pragma once

#include <string>
#include <vector>

namespace nxzel::host {

// Sends one state line ("READY=1", "STOPPING=1", "RELOADING=1",
// "STATUS=...") to the service manager; does nothing when the server was not
// started by one ($NOTIFY_SOCKET unset). Any thread may call.
void notifyZelServiceManager(const std::string& state);

// A socket the service manager handed over (socket activation).
struct CZelHandedSocket {
    int m_nFd = -1;
    bool m_bUnix = false;
};

// The sockets of $LISTEN_FDS when $LISTEN_PID is this process, each a
// listening stream socket (Unix or TCP), made close-on-exec; the variables
// are then removed from the environment. Throws CZelHostError for a handed
// descriptor that is no listening stream socket.
std::vector<CZelHandedSocket> takeZelHandedSockets();

}  // namespace nxzel::host
