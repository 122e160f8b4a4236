// An error in a configuration or network file, or on the command line: it names the file and
// the line where they apply, and makes the program exit with code 2 before any run starts.
#pragma once

#include <stdexcept>
#include <string>

class ConfigFileError : public std::runtime_error {
  public:
    // line 0: the whole file (or no line applies); file "": not from a file (command line).
    ConfigFileError(const std::string& file, int line, const std::string& text);

    const std::string& getFile() const { return file_; }
    int getLine() const { return line_; }
    const std::string& getText() const { return text_; }

  private:
    static std::string format(const std::string& file, int line, const std::string& text);

    std::string file_;
    int line_;
    std::string text_;
};
