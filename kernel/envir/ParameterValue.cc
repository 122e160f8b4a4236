// Parameter values from the network description and the configuration.
#include "envir/ParameterValue.h"

#include <stdexcept>

// Each factory starts from a default object and sets only the kind and the field that belongs to
// it, so check getKind() before choosing an accessor. STRING and EXPRESSION share text_.
ParameterValue ParameterValue::ofBool(bool value) {
    ParameterValue v;
    v.kind_ = Kind::BOOL;
    v.bool_ = value;
    return v;
}

ParameterValue ParameterValue::ofLong(long value) {
    ParameterValue v;
    v.kind_ = Kind::INT;
    v.long_ = value;
    return v;
}

ParameterValue ParameterValue::ofDouble(double value) {
    ParameterValue v;
    v.kind_ = Kind::DOUBLE;
    v.double_ = value;
    return v;
}

ParameterValue ParameterValue::ofString(std::string value) {
    ParameterValue v;
    v.kind_ = Kind::STRING;
    v.text_ = std::move(value);
    return v;
}

ParameterValue ParameterValue::ofExpression(std::string expression) {
    ParameterValue v;
    v.kind_ = Kind::EXPRESSION;
    v.text_ = std::move(expression);
    return v;
}

// The text is taken as it stands, without trimming or unescaping: "5" in quotes becomes the string
// 5, while a bare 5 becomes an expression.
ParameterValue ParameterValue::fromConfigText(const std::string& text) {
    if (text.empty()) throw std::invalid_argument("empty value");
    if (text.front() == '"') {
        // The size test catches a lone quote, which is both first and last character.
        if (text.size() < 2 || text.back() != '"')
            throw std::invalid_argument("unterminated string " + text);
        return ofString(text.substr(1, text.size() - 2));
    }
    if (text == "true") return ofBool(true);
    if (text == "false") return ofBool(false);
    return ofExpression(text);
}
