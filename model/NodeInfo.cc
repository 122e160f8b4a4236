// Group tables of the four mobile-node groups and the per-node record type NodeInfo.
#include "model/NodeInfo.h"

#include <cstring>
#include <initializer_list>

// Keeps the four groups' tables as globals shared by the whole process, so a run's rows stay until
// clearGroupTables() zeroes them.
GroupTable AMobileNode = {};
GroupTable BMobileNode = {};
GroupTable CMobileNode = {};
GroupTable DMobileNode = {};

void clearGroupTables() {
    for (GroupTable* table : {&AMobileNode, &BMobileNode, &CMobileNode, &DMobileNode})
        std::memset(*table, 0, sizeof(GroupTable));
}

GroupTable* groupTableFor(const char* moduleName) {
    struct Group {
        const char* name;
        GroupTable* table;
    };
    static const Group groups[] = {{"AMobile", &AMobileNode},
                                   {"BMobile", &BMobileNode},
                                   {"CMobile", &CMobileNode},
                                   {"DMobile", &DMobileNode}};
    // The match is exact and case-sensitive; moduleName must not be null, since strcmp reads it.
    for (const Group& group : groups)
        if (std::strcmp(moduleName, group.name) == 0) return group.table;
    return nullptr;
}

NodeInfo::~NodeInfo() = default;

void NodeInfo::setclassname(char* name) {
    std::strncpy(classname, name ? name : "", CLASSNAME_SIZE - 1);
    // strncpy adds no terminator when the name has 9 or more characters: "AMobileNode" is kept as
    // "AMobileNo" and ended here.
    classname[CLASSNAME_SIZE - 1] = '\0';
}
