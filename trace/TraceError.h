// An error in a mobility trace: it names the file, the line and the node where that applies.
#pragma once

#include <stdexcept>
#include <string>

class TraceError : public std::runtime_error {
  public:
    // line 0: no line applies; node "": no node applies.
    TraceError(const std::string& file, long line, const std::string& node,
               const std::string& text);

    const std::string& getFile() const { return file_; }
    long getLine() const { return line_; }
    const std::string& getNode() const { return node_; }

  private:
    static std::string format(const std::string& file, long line, const std::string& node,
                              const std::string& text);

    std::string file_;
    long line_;
    std::string node_;
};
