// The log stream as lines for people: each event's text on a line of its own, prefixed with
// the simulation time and the path of the module that wrote it.
#pragma once

#include <string>
#include <string_view>

class LineLog {
  public:
    // Appends the lines to `out`.
    explicit LineLog(std::string& out) : out_(out) {}

    // Writes `text`, which the module at `path` wrote at simulation time `simTime`. A line
    // break in it ends the line; the text after it starts a new one with the same prefix.
    void write(std::string_view text, double simTime, const std::string& path);
    // Ends the line in progress, if any: the event that wrote it is over.
    void endLine();
    bool isMidLine() const { return midLine_; }

  private:
    void startLine(double simTime, const std::string& path);

    std::string& out_;
    bool midLine_ = false;
};
