// Log text that waits for the next window refresh, bounded so a flood of text between two
// refreshes costs bounded memory and time: only the newest text is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class LogBuffer {
  public:
    // Keeps the last `keepChars` characters (UTF-8: a character is one to four bytes).
    explicit LogBuffer(size_t keepChars);

    void append(std::string_view text);
    bool empty() const { return pending_.empty(); }
    // The last `keepChars` characters of the waiting text; the buffer is empty afterwards.
    std::string take();

  private:
    size_t keepChars_;
    size_t maxBytes_;
    std::string pending_;
};
