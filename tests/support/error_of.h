#pragma once

#include "platform/error.h"

#include <QString>
#include <functional>

namespace rp::test {

// The number of the Error that `f` throws, 0 when it throws none; its description goes
// to `description` when one is asked for.
inline long errorOf(const std::function<void()>& f, QString* description = nullptr) {
    try {
        f();
    } catch (const Error& e) {
        if (description)
            *description = e.description();
        return e.number();
    }
    return 0;
}

} // namespace rp::test
