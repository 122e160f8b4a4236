// A reply written once into an unnamed file, so that it can be sent many times with sendfile:
// the socket takes the file's pages without copying them from user memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class ReplyFile {
  public:
    // The file is made in `folder` (by default the temporary folder, TMPDIR or /tmp), unnamed,
    // so nothing of it is left behind; where that cannot be, in memory.
    explicit ReplyFile(std::string folder = temporaryFolder());
    ~ReplyFile();
    ReplyFile(const ReplyFile&) = delete;
    ReplyFile& operator=(const ReplyFile&) = delete;

    static std::string temporaryFolder();

    // Puts `bytes` into a new file (pages of the previous one may still be on their way to a
    // client and must not change); false, and no file, if the system cannot make one.
    bool hold(std::string_view bytes);
    void clear();
    bool holds() const { return fd >= 0; }
    int descriptor() const { return fd; }
    size_t size() const { return bytes; }

  private:
    std::string folder;
    int fd = -1;
    size_t bytes = 0;
};
