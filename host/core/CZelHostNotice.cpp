// The default destination of the host core's notices.
#include "host/CZelHostNotice.h"

#include <iostream>

namespace nxzel::host {

void tellZelNotice(const CZelHostNotice& notice, const std::string& text) noexcept {
    try {
        if (notice)
            notice(text);
        else
            std::cerr << "zelhost: " << text << std::endl;
    } catch (...) {
        // Advice only: the decision it tells of stands.
    }
}

}  // namespace nxzel::host
