// Child programs run where a folder may be read but not written, as root too.
#pragma once

#include <string>
#include <vector>

#include "support/CZelProcessRun.h"

namespace zeltest {

// Runs programs so that they may read a folder and what is in it, but write
// nothing there. A user other than root is stopped by the file modes, which
// the caller sets (files 0444, the folder 0555), and the programs run as they
// are. File modes do not stop root, so as root each program runs in a mount
// namespace of its own in which the folder is bound read-only (unshare), or
// else as the unprivileged user nobody (setpriv), whom the file modes stop;
// the first way that works here is taken. A probe checks the way: the folder
// must not take a new file, and every path of reach must be readable. One
// thread at a time.
class CZelWriteDeniedRunner {
  public:
    CZelWriteDeniedRunner(const std::string& folder, const std::vector<std::string>& reach);

    // Empty when programs can be run so; else why not, for a skip message.
    const std::string& whyNot() const noexcept { return m_whyNot; }

    // Runs program with args to its end, as runProcess does. Only when
    // whyNot() is empty.
    CZelProcessResult run(const std::string& program, const std::vector<std::string>& args,
                          const CZelEnvironmentChanges& environment = {}) const;

  private:
    std::string m_wrapper;  // the program that runs the others; empty: none
    std::vector<std::string> m_words;
    std::string m_whyNot;
};

}  // namespace zeltest
