// The kind and message of the service error that a call throws, for tests of the host's services.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/CZelServiceError.h"

namespace zeltest {

// The kind of the CZelServiceError that call throws, its message in *message
// when message is given; the test fails when call throws none (another
// exception passes through).
inline nxzel::host::EZelServiceFailure zelServiceFailureOf(const std::function<void()>& call,
                                                           std::string* message = nullptr) {
    try {
        call();
    } catch (const nxzel::host::CZelServiceError& e) {
        if (message)
            *message = e.what();
        return e.kind();
    }
    ADD_FAILURE() << "no CZelServiceError";
    return nxzel::host::EZelServiceFailure::eInternal;
}

}  // namespace zeltest
