// The reply file: a sealed memfd holding one reply's bytes.
#include "model/ReplyFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr const char* FILE_NAME = "kelvane-reply";
// Nothing may change the bytes once written: they go out to clients as they are.
constexpr int SEALS = F_SEAL_SEAL | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace

ReplyFile::~ReplyFile() {
    clear();
}

void ReplyFile::clear() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    bytes = 0;
}

bool ReplyFile::hold(std::string_view text) {
    clear();
    int file = ::memfd_create(FILE_NAME, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return false;
    if (!writeAll(file, text) || ::fcntl(file, F_ADD_SEALS, SEALS) != 0) {
        ::close(file);
        return false;
    }
    fd = file;
    bytes = text.size();
    return true;
}
