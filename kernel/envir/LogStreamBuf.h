// A stream buffer that hands every chunk of text written to it straight to a sink, unbuffered,
// so a user interface sees the log exactly as the model writes it.
#pragma once

#include <functional>
#include <streambuf>
#include <string_view>

class LogStreamBuf : public std::streambuf {
  public:
    using Sink = std::function<void(std::string_view)>;

    explicit LogStreamBuf(Sink sink) : sink_(std::move(sink)) {}

  protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int_type overflow(int_type ch) override;

  private:
    Sink sink_;
};
