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

    // One match of a path: remembers the (token, position) pairs that failed.
    struct Matcher {
        const PathPattern& pattern;
        std::string_view path;
        std::vector<char> failed;

        bool match(size_t tokenIndex, size_t pos);
        bool matchToken(size_t tokenIndex, size_t pos);
        bool matchIndex(const Token& token, size_t tokenIndex, size_t pos);
    };

    void compile();
    bool parseIndexToken(std::string_view inside, Token& token) const;

    std::string text_;
    std::vector<Token> tokens_;
};
