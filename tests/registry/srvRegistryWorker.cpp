// A registry writer process for the concurrency tests: waits for the start signal, then runs the
// workload.
//
// Usage: zelRegistryWorker WRITER START_FD. The registry is the default one
// (ZEL_REGISTRY). The worker starts when START_FD reaches end of file, so that
// all writers begin together. Exit status 0 when every step succeeded.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "registry/RegistryWorkload.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s WRITER START_FD\n", argv[0]);
        return 2;
    }
    int writer = std::atoi(argv[1]);
    int startFd = std::atoi(argv[2]);
    for (;;) {
        char byte = 0;
        ssize_t n = ::read(startFd, &byte, 1);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    ::close(startFd);

    std::string failure;
    nxRESULT hr = zeltest::runWorkload(writer, failure);
    srvResetRegistry();
    if (NX_FAILED(hr)) {
        std::fprintf(stderr, "writer %d: %s\n", writer, failure.c_str());
        return 1;
    }
    return 0;
}
