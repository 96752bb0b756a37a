// A fixture for runs of the built zelhost with a scratch registry, state folder and home folder.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/CZelProcessRun.h"
#include "support/CZelScratchFolder.h"

#ifndef ZELHOST_PATH
#error "ZELHOST_PATH must name the built zelhost"
#endif
#ifndef ZEL_MODULE_PATH
#error "ZEL_MODULE_PATH must name the built module"
#endif
#ifndef ZEL_OTHER_LIBRARY_PATH
#error "ZEL_OTHER_LIBRARY_PATH must name a shared library that is not a component module"
#endif

namespace zeltest {

// Every zelhost run gets a default registry, state folder and home folder
// inside a scratch folder, so that no run can reach the user's own registry;
// zelhost's other settings are cleared.
class CZelhostTest : public ::testing::Test {
  protected:
    std::string defaultRegistry() const { return m_scratch.file("registry.db"); }

    CZelProcessResult zelhost(const std::vector<std::string>& args,
                              CZelEnvironmentChanges environment = {}) const {
        return runProcess(ZELHOST_PATH, args, withDefaults(std::move(environment)));
    }

    // As zelhost, with standard output (stream 1) or standard error (stream
    // 2) going to the file instead of being captured, for example /dev/full.
    CZelProcessResult zelhostWritingTo(int stream, const std::string& file,
                                       const std::vector<std::string>& args,
                                       CZelEnvironmentChanges environment = {}) const {
        const std::string script =
            "exec \"$0\" \"$@\" " + std::to_string(stream) + ">\"$ZEL_TEST_OUTPUT\"";
        std::vector<std::string> shellArgs = {"-c", script, ZELHOST_PATH};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        environment.emplace_back("ZEL_TEST_OUTPUT", file);
        return runProcess("/bin/sh", shellArgs, withDefaults(std::move(environment)));
    }

    // A command-line mistake: zelhost exits with 2 and names the mistake with
    // message on standard error, printing nothing on standard output.
    void expectCommandLineMistake(const std::vector<std::string>& args,
                                  const std::string& message) const {
        std::string shown;
        for (const std::string& arg : args)
            shown += " '" + arg + "'";
        SCOPED_TRACE("zelhost" + shown);
        const CZelProcessResult run = zelhost(args);
        EXPECT_EQ(run.m_nExitCode, 2);
        EXPECT_THAT(run.m_stderr, ::testing::HasSubstr(message));
        EXPECT_THAT(run.m_stdout, ::testing::IsEmpty());
    }

    // The environment changes of every run: environment, and the scratch
    // settings for whatever it does not set itself.
    CZelEnvironmentChanges zelhostEnvironment(CZelEnvironmentChanges environment = {}) const {
        return withDefaults(std::move(environment));
    }

    CZelScratchFolder m_scratch;

  private:
    CZelEnvironmentChanges withDefaults(CZelEnvironmentChanges environment) const {
        const CZelEnvironmentChanges defaults = {{"ZEL_REGISTRY", defaultRegistry()},
                                                 {"XDG_STATE_HOME", m_scratch.file("state")},
                                                 {"HOME", m_scratch.file("home")},
                                                 {"ZEL_MODULE", std::nullopt},
                                                 {"ZEL_TRACE_LEVEL", std::nullopt}};
        // A variable the test sets itself wins over the default.
        for (const auto& change : defaults) {
            bool given = false;
            for (const auto& each : environment)
                given = given || each.first == change.first;
            if (!given)
                environment.push_back(change);
        }
        return environment;
    }
};

}  // namespace zeltest
