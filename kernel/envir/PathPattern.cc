// Matching of module paths against configuration patterns.
#include "envir/PathPattern.h"

#include <cctype>
#include <charconv>

namespace {

// Compiles a pattern once into tokens, then matches paths by backtracking over them. The
// constructor runs compile(), and matches() starts a new Matcher at token 0, position 0. From
// there match, matchToken and matchIndex call one another, passing the rest of the path to the
// next token. The table of failures belongs to one match, so matching leaves the compiled pattern
// unchanged.
bool isDigits(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Overflow is reported through error, and the end test refuses trailing text. A minus sign would
// be accepted, so callers check isDigits first.
bool parseLong(std::string_view text, long& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

PathPattern::PathPattern(const std::string& pattern) : text_(pattern) {
    compile();
}

// For example, host[2..5].** becomes the literal "host", an index range 2 to 5, the literal "."
// and a double star.
void PathPattern::compile() {
    std::string_view rest(text_);
    std::string literal;
    auto flushLiteral = [&] {
        if (!literal.empty()) tokens_.push_back({Token::LITERAL, literal});
        literal.clear();
    };
    while (!rest.empty()) {
        // Must come before the single star test, or ** would become two STAR tokens, which cannot
        // cross a dot.
        if (rest.substr(0, 2) == "**") {
            flushLiteral();
            tokens_.push_back({Token::DOUBLE_STAR, ""});
            rest.remove_prefix(2);
            continue;
        }
        if (rest.front() == '*') {
            flushLiteral();
            tokens_.push_back({Token::STAR, ""});
            rest.remove_prefix(1);
            continue;
        }
        // A bracket that is no index token falls through to the literal code below, so [3] matches
        // just that text.
        if (rest.front() == '[') {
            size_t close = rest.find(']');
            Token token{Token::LITERAL, ""};
            if (close != std::string_view::npos &&
                parseIndexToken(rest.substr(1, close - 1), token)) {
                flushLiteral();
                tokens_.push_back(token);
                rest.remove_prefix(close + 1);
                continue;
            }
        }
        literal += rest.front();
        rest.remove_prefix(1);
    }
    flushLiteral();
}

// "[*]", "[a..b]", "[a..]" and "[..b]" are index tokens; anything else in brackets is literal.
bool PathPattern::parseIndexToken(std::string_view inside, Token& token) const {
    if (inside == "*") {
        token.kind = Token::ANY_INDEX;
        return true;
    }
    size_t dots = inside.find("..");
    if (dots == std::string_view::npos) return false;
    std::string_view from = inside.substr(0, dots);
    std::string_view to = inside.substr(dots + 2);
    if ((!from.empty() && !isDigits(from)) || (!to.empty() && !isDigits(to))) return false;
    if (from.empty() && to.empty()) return false;
    token.kind = Token::INDEX_RANGE;
    token.from = 0;
    token.to = -1;  // open upper end
    // Digits too large for a long make the bracket literal text; the half-filled token is then
    // dropped by compile().
    if (!from.empty() && !parseLong(from, token.from)) return false;
    if (!to.empty() && !parseLong(to, token.to)) return false;
    return true;
}

bool PathPattern::matches(std::string_view path) const {
    // The extra row and column stand for "all tokens used" and "end of path", both of which
    // match() can be asked about.
    Matcher matcher{*this, path, std::vector<char>((tokens_.size() + 1) * (path.size() + 1), 0)};
    return matcher.match(0, 0);
}

// Memoised over (token, position): a pattern with many stars stays linear-times-tokens.
bool PathPattern::Matcher::match(size_t tokenIndex, size_t pos) {
    // Only failures need remembering, because a success returns straight through all the callers.
    char& seen = failed[tokenIndex * (path.size() + 1) + pos];
    if (seen) return false;
    bool result = matchToken(tokenIndex, pos);
    if (!result) seen = 1;
    return result;
}

bool PathPattern::Matcher::matchToken(size_t tokenIndex, size_t pos) {
    const auto& tokens = pattern.tokens_;
    std::string_view rest = path.substr(pos);
    if (tokenIndex == tokens.size()) return rest.empty();
    const Token& token = tokens[tokenIndex];
    switch (token.kind) {
        case Token::LITERAL:
            // The && keeps pos in range: the next position is used only once the literal was found
            // there.
            return rest.substr(0, token.literal.size()) == token.literal &&
                   match(tokenIndex + 1, pos + token.literal.size());
        case Token::STAR:
        case Token::DOUBLE_STAR:
            for (size_t taken = 0;; ++taken) {
                if (match(tokenIndex + 1, pos + taken)) return true;
                // The end test must precede the read of rest[taken]. Shorter takes are tried
                // first, and a STAR gives up at a dot: on a.b it tries "" and "a", then stops.
                if (taken == rest.size()) return false;
                if (token.kind == Token::STAR && rest[taken] == '.') return false;
            }
        case Token::ANY_INDEX:
        case Token::INDEX_RANGE:
            return matchIndex(token, tokenIndex, pos);
    }
    return false;
}

bool PathPattern::Matcher::matchIndex(const Token& token, size_t tokenIndex, size_t pos) {
    std::string_view rest = path.substr(pos);
    if (rest.empty() || rest.front() != '[') return false;
    size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view digits = rest.substr(1, close - 1);
    long index = 0;
    if (!isDigits(digits) || !parseLong(digits, index)) return false;
    // Both bounds are inclusive and a negative upper bound means open: [2..5] refuses 6, [2..]
    // accepts it.
    if (token.kind == Token::INDEX_RANGE &&
        (index < token.from || (token.to >= 0 && index > token.to)))
        return false;
    return match(tokenIndex + 1, pos + close + 1);
}
