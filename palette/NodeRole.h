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
    // "#rrggbb": the node's fill
    const char* colour() const { return colour_; }
    // "#rrggbb": its group's colour (a static node's ring), or the colour of no group
    const char* groupColour() const { return groupColour_; }

  private:
    NodeRole(std::string group, const char* kind, const char* colour, const char* groupColour)
        : group_(std::move(group)), kind_(kind), colour_(colour), groupColour_(groupColour) {}

    std::string group_;
    const char* kind_;
    const char* colour_;
    const char* groupColour_;
};
