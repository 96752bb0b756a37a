// Shared by the end-to-end server tests: token files, the served program and its doors.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "support/CZelHttpTestClient.h"
#include "support/CZelServedProcess.h"
#include "support/CZelhostTest.h"

namespace zeltest {

namespace http = boost::beast::http;

// Gives the server tests their token files, child processes, doors and small answer helpers. A
// test usually writes its tokens with makeToken, passes the file paths to serve, and then asks the
// doors built by unixDoor or tcpDoor. Files and processes share the scratch folder m_scratch of
// the base class.
class CZelServerTest : public CZelhostTest {
  protected:
    // A new token of 40 characters in a file of the given mode.
    std::string makeToken(const std::string& name, mode_t mode = 0600) {
        // Static, so it is seeded once and later calls continue the sequence.
        static std::mt19937_64 random{std::random_device{}()};
        std::string token;
        const char* digits = "abcdefghijklmnopqrstuvwxyz0123456789";
        // 26 letters and 10 digits give 36 characters, so the remainder, 0 to 35, is always a
        // valid index.
        for (int i = 0; i < 40; ++i)
            token += digits[random() % 36];
        const std::string path = m_scratch.file(name);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // its mode changes. The newline is in the file but not in the returned token.
        std::ofstream(path) << token << '\n';
        ::chmod(path.c_str(), mode);
        return token;
    }

    std::unique_ptr<CZelServedProcess> serve(const std::vector<std::string>& args,
                                             std::size_t doors, CZelEnvironmentChanges env = {}) {
        std::vector<std::string> all = {"serve"};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<CZelServedProcess>(ZELHOST_PATH, all, m_scratch.path().string(),
                                                   doors, zelhostEnvironment(std::move(env)));
    }

    // Unlike serve, passes the arguments on without a leading "serve".
    std::unique_ptr<CZelServedProcess> probe(const std::vector<std::string>& args,
                                             std::size_t doors) {
        return std::make_unique<CZelServedProcess>(
            ZEL_SERVER_PROBE_PATH, args, m_scratch.path().string(), doors, zelhostEnvironment());
    }

    static CZelDoor unixDoor(const std::string& path) { return CZelDoor{0, path}; }
    static CZelDoor tcpDoor(unsigned short port) { return CZelDoor{port, {}}; }

    static nlohmann::json jsonOf(const std::string& text) {
        // With exceptions off, text that is not JSON gives a discarded value instead of throwing.
        return nlohmann::json::parse(text, nullptr, false);
    }

    // Polls GET target on door until the body holds needle (at most 30 s).
    static bool eventually(const CZelDoor& door, const std::string& target,
                           const std::string& needle,
                           std::vector<std::pair<std::string, std::string>> headers = {}) {
        // 300 pauses of 100 ms make the 30 seconds; time spent in the requests comes on top.
        for (int i = 0; i < 300; ++i) {
            const CZelHttpAnswer answer = zelHttpRequest(door, http::verb::get, target, headers);
            if (answer.m_body.find(needle) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }
};

}  // namespace zeltest
