// Log text that waits for the next window refresh, bounded so a flood of text between two
// refreshes costs bounded memory: only the newest text is kept.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class LogBuffer {
  public:
    // Keeps at least the last `keepChars` characters (of up to four bytes each).
    explicit LogBuffer(size_t keepChars);

    void append(std::string_view text);
    bool empty() const { return pending_.empty(); }
    // The waiting text; the buffer is empty afterwards.
    std::string take();

  private:
    void dropOldest();

    size_t maxBytes_;
    std::string pending_;
};
