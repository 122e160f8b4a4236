// A module path pattern of the configuration: `*` within one path element, `**` across
// elements, `[*]` any index, `[2..5]` an index range (`[2..]`, `[..5]` open), literal text
// otherwise. The whole path must match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class PathPattern {
public:
    explicit PathPattern(const std::string& pattern);

    bool matches(std::string_view path) const;
    const std::string& str() const { return text_; }

private:
    struct Token {
        enum Kind { LITERAL, STAR, DOUBLE_STAR, ANY_INDEX, INDEX_RANGE } kind;
        std::string literal;
        long from = 0;
        long to = 0;
    };

    void compile();
    bool parseIndexToken(std::string_view inside, Token& token) const;
    bool matchFrom(size_t tokenIndex, std::string_view rest) const;
    bool matchIndex(const Token& token, std::string_view rest, size_t tokenIndex) const;

    std::string text_;
    std::vector<Token> tokens_;
};
