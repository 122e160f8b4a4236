// A reply written once into an anonymous in-memory file, so that it can be sent many times
// with sendfile: the socket takes the file's pages without copying them from user memory.
#pragma once

#include <cstddef>
#include <string_view>

class ReplyFile {
  public:
    ReplyFile() = default;
    ~ReplyFile();
    ReplyFile(const ReplyFile&) = delete;
    ReplyFile& operator=(const ReplyFile&) = delete;

    // Puts `bytes` into a new file (pages of the previous one may still be on their way to a
    // client and must not change); false, and no file, if the system cannot make one.
    bool hold(std::string_view bytes);
    void clear();
    bool holds() const { return fd >= 0; }
    int descriptor() const { return fd; }
    size_t size() const { return bytes; }

  private:
    int fd = -1;
    size_t bytes = 0;
};
