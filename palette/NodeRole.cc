// A node's role in the views, by the palette's group table.
#include "palette/NodeRole.h"

#include "palette/Palette.h"

// Compares the name with each group's three module names in table order, and the first match wins.
// Static nodes and servers are filled with their kind's colour but keep the group's colour beside
// it.
NodeRole NodeRole::of(std::string_view moduleName) {
    for (const palette::Group& group : palette::GROUPS) {
        if (moduleName == group.mobile) return {group.name, MOBILE, group.colour, group.colour};
        if (moduleName == group.staticNode)
            return {group.name, STATIC, palette::STATIC_COLOUR, group.colour};
        if (moduleName == group.server)
            return {group.name, SERVER, palette::SERVER_COLOUR, group.colour};
    }
    return {"", MOBILE, palette::OTHER_COLOUR, palette::OTHER_COLOUR};
}
