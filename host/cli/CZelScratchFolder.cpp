// Scratch folders that a signal handler removes with async-signal-safe calls only.
#include "CZelScratchFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>  // NOLINT(modernize-deprecated-headers): POSIX PATH_MAX, not in <climits>
#include <pthread.h>
#include <signal.h>  // NOLINT(modernize-deprecated-headers): POSIX sigaction, not in <csignal>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/CZelHostError.h"
#include "host/CZelSafeText.h"

namespace nxzel::host {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kMaxFolders = 4;

// The folders the handler removes. An entry is written and cleared only with
// the signals blocked on the main thread, and read only by the handler on
// the main thread, so that it never sees one half written.
struct CZelFolderSlot {
    volatile std::sig_atomic_t m_bUsed = 0;
    char m_szPath[PATH_MAX] = {};
};
CZelFolderSlot g_folders[kMaxFolders];
pid_t g_mainThread = 0;

// Removes the plain files of path and then path itself, with
// async-signal-safe calls only (open, getdents64, unlinkat, close, rmdir).
// A pass over a folder whose entries it removes may miss some, so passes are
// repeated until one finds nothing more to remove.
void removeFlatFolder(const char* path) {
    for (int pass = 0; pass < 8; ++pass) {
        const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0)
            return;
        alignas(8) char buffer[4096];
        bool removed = false;
        for (;;) {
            const ssize_t length = ::getdents64(folder, buffer, sizeof buffer);
            if (length <= 0)
                break;
            for (ssize_t at = 0; at < length;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                if (::unlinkat(folder, name, 0) == 0)
                    removed = true;
            }
        }
        ::close(folder);
        if (::rmdir(path) == 0 || !removed)
            return;
    }
}

extern "C" void zelCleanupOnSignal(int signal) {
    const int savedErrno = errno;
    if (static_cast<pid_t>(::syscall(SYS_gettid)) != g_mainThread) {
        // The main thread may be writing into a folder right now; it removes
        // them itself once it takes the signal (at once, or when it unblocks
        // the signals after making or removing a folder).
        ::syscall(SYS_tgkill, ::getpid(), g_mainThread, signal);
        errno = savedErrno;
        return;
    }
    for (CZelFolderSlot& slot : g_folders) {
        if (slot.m_bUsed)
            removeFlatFolder(slot.m_szPath);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    // Ends the process with the signal's default action.
    ::raise(signal);
    errno = savedErrno;
}

// Holds the handler's signals off the main thread while it lives.
class CZelSignalsHeld {
  public:
    CZelSignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (const int signal : kSignals)
            sigaddset(&held, signal);
        ::pthread_sigmask(SIG_BLOCK, &held, &m_previous);
    }
    ~CZelSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    CZelSignalsHeld(const CZelSignalsHeld&) = delete;
    CZelSignalsHeld& operator=(const CZelSignalsHeld&) = delete;

  private:
    sigset_t m_previous;
};

}  // namespace

void installZelSignalCleanup() {
    g_mainThread = static_cast<pid_t>(::syscall(SYS_gettid));
    for (const int signal : kSignals) {
        struct sigaction previous {};
        ::sigaction(signal, nullptr, &previous);
        // What the process's starter chose to ignore stays ignored; a closed
        // pipe ends the process all the same, as it does a shell's tools.
        if (previous.sa_handler == SIG_IGN && signal != SIGPIPE)
            continue;
        struct sigaction action {};
        action.sa_handler = &zelCleanupOnSignal;
        sigemptyset(&action.sa_mask);
        for (const int other : kSignals)
            sigaddset(&action.sa_mask, other);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

CZelScratchFolder::CZelScratchFolder(const char* prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    if (pattern.size() >= PATH_MAX)
        throw CZelHostError("cannot make a scratch folder " + zelSafeEcho(pattern) +
                            ": the path is too long");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // The folder is entered for the handler in the same stretch without
    // signals in which it is made, so that no signal finds it made but not
    // entered.
    const CZelSignalsHeld held;
    int slot = 0;
    while (slot < kMaxFolders && g_folders[slot].m_bUsed)
        ++slot;
    if (slot == kMaxFolders)
        throw CZelHostError("cannot make a scratch folder: too many are in use");
    if (!::mkdtemp(buffer.data())) {
        throw CZelHostError("cannot make a scratch folder " + zelSafeEcho(pattern) + ": " +
                            std::error_code(errno, std::generic_category()).message());
    }
    m_path = buffer.data();
    std::memcpy(g_folders[slot].m_szPath, buffer.data(), buffer.size());
    g_folders[slot].m_bUsed = 1;
    m_nSlot = slot;
}

CZelScratchFolder::~CZelScratchFolder() {
    const CZelSignalsHeld held;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
    g_folders[m_nSlot].m_bUsed = 0;
}

}  // namespace nxzel::host
