// Writing a text over a kept string's old characters, so that its memory is reused without
// being zero-filled first, and large texts are stored around the cache.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class KeptBufferWriter {
  public:
    // Writes from the start of `out`; its old characters are room, overwritten as the text
    // reaches them, and the text goes on beyond them as appended.
    explicit KeptBufferWriter(std::string& out) : buffer(out) {}
    KeptBufferWriter(const KeptBufferWriter&) = delete;
    KeptBufferWriter& operator=(const KeptBufferWriter&) = delete;

    void write(std::string_view text);
    // The characters at `text` up to its terminating zero.
    void writeUntilZero(const char* text);
    // `out` becomes exactly the text written.
    void finish();

    // Room for at least `capacity` characters in `text`, which keeps its characters: memory
    // advised to come as huge pages before anything is written to it.
    static void reserveRoom(std::string& text, size_t capacity);

  private:
    // The text up to its zero over the old characters, stored around the cache; returns the
    // count copied.
    size_t copyOverUntilZero(const char* text);
    // One block of the text up to its zero, of a fixed most; returns the count written.
    size_t writeBlock(const char* text);

    std::string& buffer;
    size_t written = 0;
    bool streamed = false;
};
