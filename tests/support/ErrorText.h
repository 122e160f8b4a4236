// The text of the error a call raises, for tests that compare error texts as table cases.
#pragma once

#include <functional>
#include <string>

#include "sim/cRuntimeError.h"

// The what() text of the E that f throws, or "" when f returns normally. Other exceptions
// pass through, so a test never mistakes a wrong kind of error for the expected one.
template <class E = cRuntimeError>
std::string errorTextOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const E& e) {
        return e.what();
    }
    return "";
}
