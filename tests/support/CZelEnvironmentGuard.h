// Sets or removes one environment variable for a scope and restores what was there before.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

namespace zeltest {

// A value sets the variable, nullopt removes it; set() changes it again
// within the scope. The destructor puts back the earlier value, or removes
// the variable when it had none. The environment belongs to the whole
// process: use it only while no other thread reads the environment.
class CZelEnvironmentGuard {
  public:
    CZelEnvironmentGuard(std::string name, const std::optional<std::string>& value)
        : m_name(std::move(name)) {
        if (const char* old = std::getenv(m_name.c_str()))
            m_old = old;
        set(value);
    }
    ~CZelEnvironmentGuard() { set(m_old); }
    CZelEnvironmentGuard(const CZelEnvironmentGuard&) = delete;
    CZelEnvironmentGuard& operator=(const CZelEnvironmentGuard&) = delete;

    void set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(m_name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(m_name.c_str());
        }
    }

  private:
    std::string m_name;
    std::optional<std::string> m_old;
};

}  // namespace zeltest
