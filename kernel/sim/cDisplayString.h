// A module's display string ("p=10,20;i=block/circle"): tags with positional arguments.
// Every change is reported to the environment, so a graphical interface can redraw the module.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class cModule;

class cDisplayString {
  public:
    explicit cDisplayString(cModule* owner = nullptr) : owner_(owner) {}

    void setTagArg(const char* tag, int index, long value);
    void setTagArg(const char* tag, int index, const char* value);
    // Sets the tag's first arguments to these numbers at once ("p" to a position): one lookup
    // of the tag and one change reported.
    void setTagArgs(const char* tag, std::initializer_list<long> values);
    // The argument text, or "" when the tag or the argument is missing.
    const char* getTagArg(const char* tag, int index) const;
    bool containsTag(const char* tag) const;

    // Replaces the whole string, e.g. "p=10,20;i=device/pc".
    void parse(const char* text);
    std::string str() const;

  private:
    using Tag = std::pair<std::string, std::vector<std::string>>;
    void setArgument(const char* tag, int index, std::string_view value);
    std::vector<std::string>& argumentsOf(const char* tag, int index);
    static void assign(std::string& arg, std::string_view value);
    Tag* findTag(const char* tag);
    const Tag* findTag(const char* tag) const;
    void changed();

    cModule* owner_;
    std::vector<Tag> tags_;
};
