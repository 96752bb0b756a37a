// Shared by the reliability tests: counts and seeds from the environment, readiness, one write and
// what an export holds, resident memory of a process.
#pragma once

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "../server/ZelServeTestSupport.h"

namespace zeltest {

// The count in the environment variable name, else fallback.
inline int zelEnvironmentCount(const char* name, int fallback) {
    if (const char* given = std::getenv(name); given && *given)
        return std::max(0, std::atoi(given));
    return fallback;
}

// The seed of a test's random points: ZEL_KILL_SEED when set, else a fresh
// one. Printed, so that a failing run can be repeated.
inline unsigned zelKillSeed() {
    unsigned seed = std::random_device{}();
    if (const char* given = std::getenv("ZEL_KILL_SEED"); given && *given)
        seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    std::cout << "random points from ZEL_KILL_SEED=" << seed << std::endl;
    return seed;
}

// Asks GET /readyz until it answers 200, at most for wait.
inline bool zelWaitReady(const CZelDoor& door, std::chrono::milliseconds wait) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
        if (zelHttpRequest(door, boost::beast::http::verb::get, "/readyz", {}, {}, 5).m_nStatus ==
            200)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// PUT of a Router whose name is value, under id (plain letters, digits and '-').
inline CZelHttpAnswer zelPutRouter(const CZelDoor& door, const std::string& id,
                                   const std::string& value, int seconds = 30,
                                   std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Content-Type", "application/json");
    return zelHttpRequest(
        door, boost::beast::http::verb::put, "/v1/objects/" + id, std::move(headers),
        R"({"class":"Router","attributes":[{"name":"name","value":")" + value + "\"}]}", seconds);
}

// Every object that GET /v1/export gives in JSON, by identifier: the value of
// its attribute "name". Fails the test when the export fails.
inline std::map<std::string, std::string> zelExportedNames(
    const CZelDoor& door, std::vector<std::pair<std::string, std::string>> headers = {}) {
    headers.emplace_back("Accept", "application/json");
    const CZelHttpAnswer answer =
        zelHttpRequest(door, boost::beast::http::verb::get, "/v1/export", headers, {}, 60);
    std::map<std::string, std::string> names;
    if (answer.m_nStatus == 404)
        return names;  // no database yet
    EXPECT_EQ(answer.m_nStatus, 200) << answer.m_error << answer.m_body.substr(0, 300);
    const nlohmann::json all = nlohmann::json::parse(answer.m_body, nullptr, false);
    EXPECT_TRUE(all.is_array()) << answer.m_body.substr(0, 300);
    if (!all.is_array())
        return names;
    for (const nlohmann::json& object : all) {
        std::string name;
        for (const nlohmann::json& attribute : object.value("attributes", nlohmann::json::array()))
            if (attribute.value("name", "") == "name")
                name = attribute.value("value", "");
        names[object.value("id", "")] = name;
    }
    return names;
}

// The resident memory of process pid in KiB (VmRSS), or 0.
inline long zelResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return 0;
}

class CZelReliabilityTest : public CZelServerTest {};

}  // namespace zeltest
