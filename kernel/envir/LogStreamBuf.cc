// Unbuffered stream buffer that forwards each written chunk to the log sink.
#include "envir/LogStreamBuf.h"

std::streamsize LogStreamBuf::xsputn(const char* text, std::streamsize count) {
    if (count > 0) sink_(std::string_view(text, static_cast<size_t>(count)));
    return count;
}

LogStreamBuf::int_type LogStreamBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    sink_(std::string_view(&c, 1));
    return ch;
}
