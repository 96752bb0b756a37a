// A server program started for a test, the doors it announced on its first lines, and its stop.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/CZelProcessRun.h"

namespace zeltest {

// Starts program with args, standard output and error going to files in
// folder, and waits (at most 60 s) until it has announced doors lines
// ("listening on URL") or ended. One thread at a time.
class CZelServedProcess {
  public:
    CZelServedProcess(const std::string& program, const std::vector<std::string>& args,
                      const std::string& folder, std::size_t doors,
                      const CZelEnvironmentChanges& environment = {})
        : m_stdout(folder + "/served.out"),
          m_stderr(folder + "/served.err"),
          m_child(program, args, environment, m_stdout, m_stderr),
          m_nPid(m_child.pid()) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            m_announced.clear();
            for (const std::string& line : linesOf(readFile(m_stdout))) {
                if (line.rfind("listening on ", 0) == 0)
                    m_announced.push_back(line.substr(13));
            }
            if (m_announced.size() >= doors || ended())
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // The doors in the order announced: "http://127.0.0.1:PORT", "unix:PATH".
    const std::vector<std::string>& doors() const { return m_announced; }
    bool ready(std::size_t doors) const { return m_announced.size() >= doors; }
    // The TCP port of the first door with one, or 0.
    unsigned short port() const {
        for (const std::string& door : m_announced) {
            const std::size_t colon = door.rfind(':');
            if (door.rfind("http", 0) == 0 && colon != std::string::npos)
                return static_cast<unsigned short>(std::stoi(door.substr(colon + 1)));
        }
        return 0;
    }
    pid_t pid() const { return m_nPid; }
    std::string standardOutput() const { return readFile(m_stdout); }
    std::string standardError() const { return readFile(m_stderr); }

    // Sends signal and waits (at most seconds) for the end: the exit code,
    // -1 when it did not exit normally, -2 when it is still running (then killed).
    int stop(int signal = SIGTERM, int seconds = 60) {
        if (!ended())
            ::kill(m_nPid, signal);
        return waitEnd(seconds);
    }
    int waitEnd(int seconds = 60) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (ended())
                return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        m_child.kill();
        m_child.wait();
        return -2;
    }
    // Whether the program ended; it is collected once, and a sanitizer's
    // report on its standard error fails the test.
    bool ended() {
        if (m_bEnded)
            return true;
        siginfo_t info{};
        if (!m_child.started() ||
            ::waitid(P_PID, static_cast<id_t>(m_nPid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != m_nPid)
            return false;
        m_status = m_child.waitStatus();
        m_bEnded = true;
        if (const std::optional<std::string> report = sanitizerReportIn(standardError()))
            ADD_FAILURE() << "the server reported a fault under " << *report << ":\n"
                          << standardError();
        return true;
    }
    int exitCode() const { return m_bEnded && WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1; }

    ~CZelServedProcess() {
        if (!m_bEnded && m_child.started())
            stop(SIGKILL, 30);
    }
    CZelServedProcess(const CZelServedProcess&) = delete;
    CZelServedProcess& operator=(const CZelServedProcess&) = delete;

    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    std::string m_stdout;
    std::string m_stderr;
    CZelChildProcess m_child;
    pid_t m_nPid;  // kept: the child forgets it once collected
    std::vector<std::string> m_announced;
    bool m_bEnded = false;
    int m_status = 0;
};

}  // namespace zeltest
