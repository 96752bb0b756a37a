// zelhost's entry point: hands the command line to the command front door.
#include <iostream>
#include <string>
#include <vector>

#include "CZelHostCommands.h"
#include "CZelScratchFolder.h"

int main(int argc, char** argv) {
    nxzel::host::installZelSignalCleanup();
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return nxzel::host::runZelHost(args, std::cout, std::cerr);
}
