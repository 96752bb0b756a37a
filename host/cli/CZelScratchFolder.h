// Scratch folders of zelhost's commands, removed at the end of a command and when a signal ends
// the process.
#pragma once

#include <string>

namespace nxzel::host {

// Puts zelhost's signal handler in place of the default actions of SIGINT,
// SIGTERM, SIGHUP and SIGPIPE (a signal that the process was started with
// ignored stays ignored, but for SIGPIPE). On one of them the handler removes
// every CZelScratchFolder that is alive, then ends the process by that
// signal with its default action, so that its parent sees the status it
// would have seen without the handler (a shell's 130, 143, 129 and 141): a
// write to a closed pipe ends a command quietly. A signal that reaches
// another thread is passed on to the main thread, which owns the folders, so
// that the removal never runs beside the code that makes and fills them.
// Main thread only, once, before any other thread starts.
void installZelSignalCleanup();

// A folder made under $TMPDIR (else /tmp) for files that live as long as one
// command, removed with everything in it on destruction and by the handler
// of installZelSignalCleanup when a signal ends the process first. The
// folder holds plain files only (no subfolders). Throws CZelHostError when
// it cannot be made, or when more folders are alive than the handler keeps
// (a few). Main thread only.
class CZelScratchFolder {
  public:
    // prefix names the folder: "zelhost-demo" gives "/tmp/zelhost-demo.XXXXXX".
    explicit CZelScratchFolder(const char* prefix);
    ~CZelScratchFolder();
    CZelScratchFolder(const CZelScratchFolder&) = delete;
    CZelScratchFolder& operator=(const CZelScratchFolder&) = delete;

    std::string file(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const noexcept { return m_path; }

  private:
    std::string m_path;
    int m_nSlot = -1;  // the handler's entry for the folder
};

}  // namespace nxzel::host
