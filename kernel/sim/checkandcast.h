// check_and_cast: a dynamic_cast that raises the kernel's error instead of returning null.
#pragma once

#include <type_traits>
#include <typeinfo>

#include "sim/cObject.h"
#include "sim/cRuntimeError.h"

// Tests for null before and after the cast, so a null argument and an object of the wrong type
// give different errors; only the second can name the object's class and path, since p is then
// known to be non-null.
template <class T, class P>
T check_and_cast(P* p) {
    static_assert(std::is_pointer_v<T>, "check_and_cast<T>: T must be a pointer type");
    if (!p)
        throw cRuntimeError("check_and_cast(): cannot cast NULL pointer to type '%s'",
                            demangledTypeName(typeid(T)));
    T result = dynamic_cast<T>(p);
    if (!result)
        throw cRuntimeError("check_and_cast(): cannot cast (%s *)%s to type '%s'",
                            p->getClassName(), p->getFullPath().c_str(),
                            demangledTypeName(typeid(T)));
    return result;
}
