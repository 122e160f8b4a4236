// Socket library start-up and error code, and the socket handle type.
#pragma once

#include <cerrno>

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;

// Starts the socket library once per process: 0 on success, else its error code. The POSIX
// socket interface needs no start-up, so only the flag remains.
inline int initsocketlibonce() {
    static bool inited = false;
    if (inited) return 0;
    inited = true;
    return 0;
}

// The error code of the calling thread's last failed socket call.
inline int sock_errno() {
    return errno;
}
