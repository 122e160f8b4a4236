// A node's role in the views: its group, its kind and its colour, found by its module name.
#pragma once

#include <string>
#include <string_view>
#include <utility>

class NodeRole {
  public:
    static constexpr const char* MOBILE = "mobile";
    static constexpr const char* STATIC = "static";
    static constexpr const char* SERVER = "server";

    // The role of a module by its name (without index), as the palette's groups name them; a
    // name no group knows is a mobile node of no group.
    static NodeRole of(std::string_view moduleName);

    const std::string& group() const { return group_; }
    const char* kind() const { return kind_; }
    // "#rrggbb"
    const char* colour() const { return colour_; }

  private:
    NodeRole(std::string group, const char* kind, const char* colour)
        : group_(std::move(group)), kind_(kind), colour_(colour) {}

    std::string group_;
    const char* kind_;
    const char* colour_;
};
