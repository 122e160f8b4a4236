// A parameter value as a file gives it: a literal bool, integer, double or string, or an
// expression to evaluate when the module is built.
#pragma once

#include <string>

class ParameterValue {
  public:
    enum class Kind { BOOL, INT, DOUBLE, STRING, EXPRESSION };

    static ParameterValue ofBool(bool value);
    static ParameterValue ofLong(long value);
    static ParameterValue ofDouble(double value);
    static ParameterValue ofString(std::string value);
    static ParameterValue ofExpression(std::string expression);
    // A configuration value: "text" (quoted) is a string, true/false a bool, anything else an
    // expression (a plain number too). Raises std::invalid_argument for an empty value.
    static ParameterValue fromConfigText(const std::string& text);

    Kind getKind() const { return kind_; }
    bool boolValue() const { return bool_; }
    long longValue() const { return long_; }
    double doubleValue() const { return double_; }
    // The string, or the expression text.
    const std::string& text() const { return text_; }

  private:
    Kind kind_ = Kind::DOUBLE;
    bool bool_ = false;
    long long_ = 0;
    double double_ = 0;
    std::string text_;
};
