// zelhost's entry point: hands the command line to the command front door.
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "CZelFdOutputBuffer.h"
#include "CZelHostCommands.h"
#include "CZelScratchFolder.h"

int main(int argc, char** argv) {
    nxzel::host::installZelSignalCleanup();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Standard output through a buffer that keeps the reason of a lost
    // write, for the message that tells it.
    nxzel::host::CZelFdOutputBuffer output(STDOUT_FILENO);
    std::streambuf* const previous = std::cout.rdbuf(&output);
    const int exitCode = nxzel::host::runZelHost(args, std::cout, std::cerr);
    std::cout.rdbuf(previous);
    return exitCode;
}
