// Group tables of the four mobile-node groups and the per-node record type NodeInfo.
#pragma once

// Rows of each group table: a group vector holds at most this many nodes (indices 0 to 19).
constexpr int maxnode = 20;
// Columns of a row: start x, start y, module id, and one unused column.
constexpr int GROUP_TABLE_COLUMNS = 4;
constexpr int GROUP_COLUMN_X = 0;
constexpr int GROUP_COLUMN_Y = 1;
constexpr int GROUP_COLUMN_ID = 2;

using GroupTable = int[maxnode][GROUP_TABLE_COLUMNS];

extern GroupTable AMobileNode;
extern GroupTable BMobileNode;
extern GroupTable CMobileNode;
extern GroupTable DMobileNode;

// Sets every cell of the four tables to 0; done once at the start of every run.
void clearGroupTables();
// The table of the group whose module vector has this name ("AMobile" to "DMobile"), or null.
GroupTable* groupTableFor(const char* moduleName);

// One node as a record: class name, index, id and position.
class NodeInfo {
  public:
    static constexpr int CLASSNAME_SIZE = 10;

    NodeInfo() = default;
    virtual ~NodeInfo();

    void setX(int value) { x = value; }
    double getX() const { return x; }
    void setY(int value) { y = value; }
    double getY() const { return y; }
    void setIndex(int value) { index = value; }
    double getIndex() const { return index; }
    void setId(int value) { id = value; }
    double getId() const { return id; }
    // Copies at most 9 characters, so the name always stays terminated inside its array.
    void setclassname(char* name);
    char* getclassname() { return classname; }

  private:
    char classname[CLASSNAME_SIZE] = {};
    int index = 0;
    int id = 0;
    int x = 0;
    int y = 0;
};
