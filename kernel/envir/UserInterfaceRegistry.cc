// The registry of user interfaces and the choice of one.
#include "envir/UserInterfaceRegistry.h"

namespace {
// Collects user interfaces in one shared list and picks one by name or by what can start.
// Registration order matters: the first match wins.
const char* const COMMAND_LINE_INTERFACE = "cmdline";
}  // namespace

std::vector<UserInterfaceRegistry::Entry>& UserInterfaceRegistry::entries() {
    // Built on first call, so add() also works during static initialisation.
    static std::vector<Entry> list;
    return list;
}

void UserInterfaceRegistry::add(const char* name, bool graphical, Factory create, Probe canStart) {
    entries().push_back({name, graphical, create, canStart});
}

// The result points into the list; a later add() may invalidate it.
const UserInterfaceRegistry::Entry* UserInterfaceRegistry::find(const std::string& name) {
    for (const Entry& entry : entries())
        if (entry.name == name) return &entry;
    return nullptr;
}

const std::vector<UserInterfaceRegistry::Entry>& UserInterfaceRegistry::all() {
    return entries();
}

const UserInterfaceRegistry::Entry* UserInterfaceRegistry::choose(const std::string& requested,
                                                                  bool displayAvailable) {
    // An explicit request has no fallback: an unknown name gives null.
    if (!requested.empty()) return find(requested);
    if (displayAvailable)
        for (const Entry& entry : entries())
            if (entry.graphical && entry.canStart()) return &entry;
    return find(COMMAND_LINE_INTERFACE);
}
