// The reply file: an unnamed file in the temporary folder, or a sealed memfd, holding one
// reply's bytes.
#include "model/ReplyFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace {

constexpr const char* FILE_NAME = "kelvane-reply";
constexpr const char* DEFAULT_TEMPORARY_FOLDER = "/tmp";
constexpr mode_t OWNER_ONLY = 0600;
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

// A disk file system's page cache holds a file in large folios, which sendfile walks in far
// fewer lookups than the 4 KB pages of a memfd. O_EXCL: the file can never be given a name.
int openUnnamedFile(const std::string& folder) {
    if (folder.empty()) return -1;
    return ::open(folder.c_str(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, OWNER_ONLY);
}

// No other process can reach the unnamed file; the memfd is sealed instead.
int writtenFile(const std::string& folder, std::string_view text) {
    int file = openUnnamedFile(folder);
    if (file >= 0 && writeAll(file, text)) return file;
    if (file >= 0) ::close(file);
    file = ::memfd_create(FILE_NAME, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return -1;
    if (writeAll(file, text) && ::fcntl(file, F_ADD_SEALS, SEALS) == 0) return file;
    ::close(file);
    return -1;
}

}  // namespace

ReplyFile::ReplyFile(std::string folderForFiles) : folder(std::move(folderForFiles)) {}

ReplyFile::~ReplyFile() {
    clear();
}

std::string ReplyFile::temporaryFolder() {
    const char* fromEnvironment = std::getenv("TMPDIR");
    return fromEnvironment && *fromEnvironment ? fromEnvironment : DEFAULT_TEMPORARY_FOLDER;
}

void ReplyFile::clear() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    bytes = 0;
}

bool ReplyFile::hold(std::string_view text) {
    clear();
    int file = writtenFile(folder, text);
    if (file < 0) return false;
    fd = file;
    bytes = text.size();
    return true;
}
