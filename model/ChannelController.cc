// The channel controller: registry of every mobile node and the connectivity graph as KML.
#include "model/ChannelController.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "model/NodeInfo.h"
#include "model/NumberFormat.h"

REGISTER_MODULE_TYPE(ChannelController)

ChannelController* ChannelController::instance = nullptr;

namespace {

constexpr const char* GRAPH_ID = "connectivity_1";
constexpr const char* GRAPH_NAME = "connectivity graph";
// White at alpha 0x60 (alpha, blue, green, red).
constexpr const char* GRAPH_COLOR = "60FFFFFF";

// Below a few hundred nodes the pairwise scan is as fast as building and querying a grid.
constexpr size_t GRID_MIN_NODES = 256;
// The grid never has more cells than this many per node, whatever the ranges.
constexpr double GRID_MAX_CELLS_PER_NODE = 4.0;
// The cell size is the median range of this many nodes at most.
constexpr size_t TYPICAL_RANGE_SAMPLES = 512;
// Relative widening of each query beyond the node's range.
constexpr double GRID_SLACK = 1e-9;
// The points of the graph are formatted this many at a time.
constexpr size_t POINT_BATCH_SIZE = 64;
// A segment's characters besides its two points.
constexpr size_t SEGMENT_FIXED_SIZE =
    KmlUtil::LINES_SEGMENT_HEAD.size() + 1 + KmlUtil::LINES_SEGMENT_TAIL.size();
// More than the graph's tail takes.
constexpr size_t GRAPH_TAIL_ROOM = 64;
// The graph's segments are written this many characters at a time.
constexpr size_t SEGMENT_BLOCK_SIZE = 16 * 1024;
// Beyond this magnitude the extents of the grid could overflow; such networks use the scan.
constexpr double GRID_COORDINATE_LIMIT = 1e150;

// The rule of every search: nodes i < j are connected when i's range squared exceeds
// (x_i - x_j)^2 + (y_i - y_j)^2, so the earlier node's range decides and a pair at exactly
// that distance is not connected. Every search computes that expression as written, so they
// all find the same pairs.

// The pair scan tests four nodes at once, two per vector register.
using Double2 = double __attribute__((vector_size(16)));
using Mask2 = int64_t __attribute__((vector_size(16)));
constexpr size_t SCAN_BLOCK_NODES = 4;

// The coordinates of four consecutive nodes; lanes past the last node hold zeros.
struct ScanBlock {
    Double2 x[2];
    Double2 y[2];
};

std::vector<ScanBlock> scanBlocks(const std::vector<ChannelController::NodeSample>& nodes) {
    std::vector<ScanBlock> blocks((nodes.size() + SCAN_BLOCK_NODES - 1) / SCAN_BLOCK_NODES,
                                  ScanBlock{});
    for (size_t k = 0; k < nodes.size(); ++k) {
        ScanBlock& block = blocks[k / SCAN_BLOCK_NODES];
        size_t lane = k % SCAN_BLOCK_NODES;
        block.x[lane / 2][lane % 2] = nodes[k].x;
        block.y[lane / 2][lane % 2] = nodes[k].y;
    }
    return blocks;
}

bool fitsGrid(const std::vector<ChannelController::NodeSample>& nodes) {
    return std::all_of(nodes.begin(), nodes.end(), [](const ChannelController::NodeSample& n) {
        return std::fabs(n.x) < GRID_COORDINATE_LIMIT && std::fabs(n.y) < GRID_COORDINATE_LIMIT &&
               std::isfinite(n.txRange);
    });
}

// Uniform square cells over the nodes' bounding box. The nodes are kept cell by cell, each
// cell's in ascending index order (compressed rows: cellStart[c] .. cellStart[c + 1]), each
// member's position, range and index in one record: filling the grid writes one place per node,
// which at 10,000 nodes is a line the cache no longer holds.
class NodeGrid {
  public:
    explicit NodeGrid(const std::vector<ChannelController::NodeSample>& nodes) {
        // Locals rather than members, so that nothing is stored back on each step.
        double lowX = nodes[0].x, highX = nodes[0].x, lowY = nodes[0].y, highY = nodes[0].y;
        double largestRange = 0;
        for (const auto& node : nodes) {
            lowX = node.x < lowX ? node.x : lowX;
            highX = node.x > highX ? node.x : highX;
            lowY = node.y < lowY ? node.y : lowY;
            highY = node.y > highY ? node.y : highY;
            const double range = std::fabs(node.txRange);
            largestRange = range > largestRange ? range : largestRange;
        }
        minX = lowX;
        maxX = highX;
        minY = lowY;
        maxY = highY;
        chooseCellSize(typicalRange(nodes), nodes.size());
        // A little more than a range absorbs the rounding of the cell arithmetic, which is
        // many orders of magnitude smaller than this slack. One slack for every node: the
        // numbers it is taken from bound every node's own.
        slack = GRID_SLACK * (2 * (std::fabs(minX) + std::fabs(maxX) + std::fabs(minY) +
                                   std::fabs(maxY) + cellSize) +
                              largestRange);
        fill(nodes);
    }

    // Monotonic in the coordinate, so a query's span of cells holds every node within it.
    int column(double x) const { return clampIndex((x - minX) * cellsPerUnit, columns); }
    int row(double y) const { return clampIndex((y - minY) * cellsPerUnit, rows); }
    // How far a node's query reaches: a little more than its range.
    double reachOf(const ChannelController::NodeSample& node) const {
        return std::fabs(node.txRange) + slack;
    }
    int columnCount() const { return columns; }
    int rowCount() const { return rows; }
    // The position of the first member of each cell of row rw, and one more: where the
    // next row begins.
    const uint32_t* rowCells(int rw) const {
        return cellStart.data() + static_cast<size_t>(rw) * static_cast<size_t>(columns);
    }

    // The nodes cell by cell, with one entry more than there are nodes (index 0, at the
    // origin), so that a run may be read two at a time.
    struct Member {
        double x;
        double y;
        // The member's range squared if its query lies within its own cell and the cells
        // around it, else minus infinity.
        double nearRangeSquared;
        uint32_t index;
    };
    const Member* members() const { return memberList.get(); }
    // The nodes whose query reaches further, in ascending index order.
    const std::vector<uint32_t>& getWideNodes() const { return wideNodes; }
    uint32_t size() const { return memberCount; }

    // The members of rows rowFirst to rowLast from column colFirst to colLast, one run of
    // positions per row: one row's cells lie next to each other.
    template <typename Visit>
    void forEachRun(int colFirst, int colLast, int rowFirst, int rowLast, Visit visit) const {
        for (int rw = rowFirst; rw <= rowLast; ++rw) {
            const size_t rowStart = static_cast<size_t>(rw) * static_cast<size_t>(columns);
            visit(cellStart[rowStart + static_cast<size_t>(colFirst)],
                  cellStart[rowStart + static_cast<size_t>(colLast) + 1]);
        }
    }

  private:
    // Below zero (or not a number) the first index, from the last one on the last.
    static int clampIndex(double position, int count) {
        const double last = count - 1;
        position = position > 0 ? position : 0.0;
        return static_cast<int>(position < last ? position : last);
    }

    // The median range of evenly spaced nodes: the cell size that suits most queries; a
    // node with a larger range just looks at more cells.
    static double typicalRange(const std::vector<ChannelController::NodeSample>& nodes) {
        const size_t step = (nodes.size() + TYPICAL_RANGE_SAMPLES - 1) / TYPICAL_RANGE_SAMPLES;
        std::vector<double> ranges;
        for (size_t i = 0; i < nodes.size(); i += step)
            ranges.push_back(std::fabs(nodes[i].txRange));
        auto middle = ranges.begin() + static_cast<std::ptrdiff_t>(ranges.size() / 2);
        std::nth_element(ranges.begin(), middle, ranges.end());
        return *middle;
    }

    void chooseCellSize(double typicalRange, size_t nodeCount) {
        double width = maxX - minX;
        double height = maxY - minY;
        double maxCells = GRID_MAX_CELLS_PER_NODE * static_cast<double>(nodeCount);
        cellSize = typicalRange;
        // Enough cells to spread the nodes, never so many that empty cells dominate.
        double spread = std::max(width, height) / maxCells;
        if (!(cellSize > spread)) cellSize = spread;
        if (!(cellSize > 0)) cellSize = 1.0;
        while ((std::floor(width / cellSize) + 1) * (std::floor(height / cellSize) + 1) > maxCells)
            cellSize *= 2;
        cellsPerUnit = 1 / cellSize;
        columns = static_cast<int>(std::floor(width / cellSize)) + 1;
        rows = static_cast<int>(std::floor(height / cellSize)) + 1;
    }

    void fill(const std::vector<ChannelController::NodeSample>& nodes) {
        size_t cellCount = static_cast<size_t>(columns) * static_cast<size_t>(rows);
        // Scratch and member arrays are written whole before they are read, so none is
        // filled with zeros first.
        auto cellOf = std::make_unique_for_overwrite<uint32_t[]>(nodes.size());
        auto nearRange = std::make_unique_for_overwrite<double[]>(nodes.size());
        cellStart.assign(cellCount + 1, 0);
        for (size_t i = 0; i < nodes.size(); ++i) {
            const ChannelController::NodeSample& node = nodes[i];
            const int col = column(node.x);
            const int rw = row(node.y);
            cellOf[i] = static_cast<uint32_t>(rw) * static_cast<uint32_t>(columns) +
                        static_cast<uint32_t>(col);
            ++cellStart[cellOf[i] + 1];
            const double reach = reachOf(node);
            const bool near = column(node.x - reach) >= col - 1 &&
                              column(node.x + reach) <= col + 1 && row(node.y - reach) >= rw - 1 &&
                              row(node.y + reach) <= rw + 1;
            nearRange[i] = near ? node.txRange * node.txRange : -INFINITY;
        }
        for (size_t c = 0; c < cellCount; ++c) cellStart[c + 1] += cellStart[c];
        std::vector<uint32_t> next(cellStart.begin(), cellStart.end() - 1);
        memberCount = static_cast<uint32_t>(nodes.size());
        memberList = std::make_unique_for_overwrite<Member[]>(memberCount + 1);
        memberList[memberCount] = {0, 0, 0, 0};
        wideNodes.clear();
        for (size_t i = 0; i < nodes.size(); ++i) {
            const uint32_t place = next[cellOf[i]]++;
            memberList[place] = {nodes[i].x, nodes[i].y, nearRange[i], static_cast<uint32_t>(i)};
            if (nearRange[i] == -INFINITY) wideNodes.push_back(static_cast<uint32_t>(i));
        }
    }

    double minX, maxX, minY, maxY;
    double cellSize = 1.0;
    double cellsPerUnit = 1.0;
    double slack = 0;
    int columns = 1;
    int rows = 1;
    std::vector<uint32_t> cellStart;
    uint32_t memberCount = 0;
    std::unique_ptr<Member[]> memberList;
    std::vector<uint32_t> wideNodes;
};

// Connected pairs (earlier, later) found in any order, listed afterwards in the order of the
// pairwise scan. Each is kept as one number, the earlier index in the upper half.
class ConnectedPairs {
  public:
    explicit ConnectedPairs(uint32_t nodes)
        : nodeCount(nodes), room(nodes), found(std::make_unique_for_overwrite<uint64_t[]>(nodes)) {}

    // The members at positions `first` to `last` with a later index than `index` and within
    // range of the node at (x, y), two at a time. No branch
    // depends on a member, so none is mispredicted.
    void addLaterInRange(const NodeGrid& grid, uint32_t index, double x, double y,
                         double rangeSquared, uint32_t first, uint32_t last) {
        // A run read two at a time writes one place beyond the pairs it found.
        makeRoom(last - first + 1);
        const NodeGrid::Member* m = grid.members();
        const uint64_t earlier = uint64_t{index} << INDEX_BITS;
        const Double2 px = {x, x}, py = {y, y}, reach = {rangeSquared, rangeSquared};
        for (uint32_t k = first; k < last; k += 2) {
            const Double2 mx = {m[k].x, m[k + 1].x};
            const Double2 my = {m[k].y, m[k + 1].y};
            const Double2 dx = px - mx;
            const Double2 dy = py - my;
            const Mask2 hit = reach > dx * dx + dy * dy;
            found[used] = earlier | m[k].index;
            used += static_cast<size_t>(hit[0] & 1) & static_cast<size_t>(m[k].index > index);
            found[used] = earlier | m[k + 1].index;
            used += static_cast<size_t>(hit[1] & 1) & static_cast<size_t>(m[k + 1].index > index) &
                    static_cast<size_t>(k + 1 < last);
        }
    }

    // Every pair of members in one cell or in neighbouring cells, each pair once, whose
    // earlier node's `rangeSquared` (at its position) exceeds their squared distance.
    void addNeighbours(const NodeGrid& grid) {
        const int columns = grid.columnCount();
        const int rows = grid.rowCount();
        for (int rw = 0; rw < rows; ++rw) {
            const uint32_t* cells = grid.rowCells(rw);
            const uint32_t* below = rw + 1 < rows ? grid.rowCells(rw + 1) : nullptr;
            for (int col = 0; col < columns; ++col) {
                const uint32_t cellEnd = cells[col + 1];
                if (cells[col] == cellEnd) continue;
                // The rest of the cell and the cell to its right lie next to each other; the
                // three cells below it make one run.
                const uint32_t rightEnd = col + 1 < columns ? cells[col + 2] : cellEnd;
                uint32_t belowFirst = 0, belowEnd = 0;
                if (below) {
                    belowFirst = below[col > 0 ? col - 1 : 0];
                    belowEnd = below[col + 1 < columns ? col + 2 : columns];
                }
                for (uint32_t a = cells[col]; a < cellEnd; ++a)
                    addPairsOf(grid, a, rightEnd, belowFirst, belowEnd);
            }
        }
    }

    // The pairs, i ascending, then j ascending.
    void listInOrder(std::vector<ChannelController::NodePair>& result) const {
        std::vector<uint32_t> next(nodeCount + 1, 0);
        for (size_t k = 0; k < used; ++k) ++next[(found[k] >> INDEX_BITS) + 1];
        for (uint32_t i = 0; i < nodeCount; ++i) next[i + 1] += next[i];
        result.resize(used);
        for (size_t k = 0; k < used; ++k) {
            const uint32_t earlier = static_cast<uint32_t>(found[k] >> INDEX_BITS);
            result[next[earlier]++] = {static_cast<int>(earlier), static_cast<int>(found[k])};
        }
        // Each node's pairs now end where the next node's begin.
        for (uint32_t i = 0, first = 0; i < nodeCount; first = next[i++])
            if (next[i] - first > 1) std::sort(result.begin() + first, result.begin() + next[i]);
    }

  private:
    static constexpr int INDEX_BITS = 32;

    void makeRoom(size_t pairs) {
        if (used + pairs <= room) return;
        room = std::max(2 * room, used + pairs);
        auto larger = std::make_unique_for_overwrite<uint64_t[]>(room);
        std::copy(found.get(), found.get() + used, larger.get());
        found = std::move(larger);
    }

    // Member a with the members after it up to `nextEnd` and those from `otherFirst` to
    // `otherEnd`, in one loop, the earlier one's range deciding: the squared distance is the
    // same either way round.
    void addPairsOf(const NodeGrid& grid, uint32_t a, uint32_t nextEnd, uint32_t otherFirst,
                    uint32_t otherEnd) {
        const uint32_t nextCount = nextEnd - a - 1;
        const uint32_t count = nextCount + (otherEnd - otherFirst);
        makeRoom(count);
        const NodeGrid::Member* m = grid.members();
        const double ax = m[a].x, ay = m[a].y, aRangeSquared = m[a].nearRangeSquared;
        const uint64_t aIndex = m[a].index;
        for (uint32_t t = 0; t < count; ++t) {
            const uint32_t b = t < nextCount ? a + 1 + t : otherFirst + (t - nextCount);
            const double dx = ax - m[b].x;
            const double dy = ay - m[b].y;
            const uint64_t bIndex = m[b].index;
            const bool aFirst = aIndex < bIndex;
            const double decidingRange = aFirst ? aRangeSquared : m[b].nearRangeSquared;
            found[used] =
                aFirst ? (aIndex << INDEX_BITS | bIndex) : (bIndex << INDEX_BITS | aIndex);
            used += static_cast<size_t>(decidingRange > dx * dx + dy * dy);
        }
    }

    uint32_t nodeCount;
    // Room for this many pairs in `found`, of which `used` are found.
    size_t room;
    std::unique_ptr<uint64_t[]> found;
    size_t used = 0;
};

}  // namespace

ChannelController::ChannelController() : cSimpleModule(0) {
    if (instance) error("There can be only one ChannelController instance in the network");
    instance = this;
    // The one controller is built with the network, before any node initialises and writes
    // its group row, so this is the start of the run as far as the group tables go.
    clearGroupTables();
}

ChannelController::~ChannelController() {
    if (instance == this) instance = nullptr;
}

ChannelController* ChannelController::getInstance() {
    if (!instance)
        throw cRuntimeError(
            "ChannelController::getInstance(): there is no ChannelController module in the "
            "network");
    return instance;
}

int ChannelController::findMobileNode(IMobileNode* p) {
    auto it = std::find(nodeList.begin(), nodeList.end(), p);
    return it == nodeList.end() ? -1 : static_cast<int>(it - nodeList.begin());
}

void ChannelController::addMobileNode(IMobileNode* p) {
    if (findMobileNode(p) == -1) nodeList.push_back(p);
}

void ChannelController::removeMobileNode(IMobileNode* p) {
    int k = findMobileNode(p);
    if (k != -1) nodeList.erase(nodeList.begin() + k);
}

void ChannelController::initialize() {
    cModule* network = cSimulation::getActiveSimulation()->getSystemModule();
    playgroundLat = network->par("playgroundLatitude").doubleValue();
    playgroundLon = network->par("playgroundLongitude").doubleValue();
    KmlHttpServer::getInstance()->addKmlFragmentProvider(this);
}

void ChannelController::handleMessage(cMessage* msg) {
    delete msg;
    error("This module does not process messages");
}

void ChannelController::findConnectedPairsPairwise(const std::vector<NodeSample>& nodes,
                                                   std::vector<NodePair>& result) {
    result.clear();
    std::vector<ScanBlock> blocks = scanBlocks(nodes);
    size_t n = nodes.size();
    for (size_t i = 0; i < n; ++i) {
        const NodeSample& a = nodes[i];
        double r2 = a.txRange * a.txRange;
        const Double2 ax = {a.x, a.x}, ay = {a.y, a.y}, ar = {r2, r2};
        for (size_t b = (i + 1) / SCAN_BLOCK_NODES; b < blocks.size(); ++b) {
            Mask2 hit[2];
            for (int half = 0; half < 2; ++half) {
                Double2 dx = ax - blocks[b].x[half];
                Double2 dy = ay - blocks[b].y[half];
                hit[half] = ar > dx * dx + dy * dy;
            }
            Mask2 any = hit[0] | hit[1];
            if (!(any[0] | any[1])) continue;
            for (size_t lane = 0; lane < SCAN_BLOCK_NODES; ++lane) {
                size_t j = b * SCAN_BLOCK_NODES + lane;
                if (hit[lane / 2][lane % 2] && j > i && j < n)
                    result.emplace_back(static_cast<int>(i), static_cast<int>(j));
            }
        }
    }
}

void ChannelController::findConnectedPairs(const std::vector<IMobileNode*>& nodes,
                                           std::vector<NodeSample>& samples,
                                           std::vector<NodePair>& pairs) {
    readSamples(nodes, samples);
    findConnectedPairs(samples, pairs);
}

void ChannelController::readSamples(const std::vector<IMobileNode*>& nodes,
                                    std::vector<NodeSample>& samples) {
    samples.clear();
    for (IMobileNode* node : nodes) samples.push_back(sampleOf(*node));
}

void ChannelController::findConnectedPairs(const std::vector<NodeSample>& nodes,
                                           std::vector<NodePair>& result) {
    if (nodes.size() < GRID_MIN_NODES || !fitsGrid(nodes)) {
        findConnectedPairsPairwise(nodes, result);
        return;
    }
    const NodeGrid grid(nodes);
    ConnectedPairs found(grid.size());
    // Most nodes' pairs are found by the scan of neighbouring cells; a node whose query
    // reaches further looks at the cells of its query itself.
    for (uint32_t index : grid.getWideNodes()) {
        const NodeSample& node = nodes[index];
        const double reach = grid.reachOf(node);
        grid.forEachRun(grid.column(node.x - reach), grid.column(node.x + reach),
                        grid.row(node.y - reach), grid.row(node.y + reach),
                        [&](uint32_t first, uint32_t last) {
                            found.addLaterInRange(grid, index, node.x, node.y,
                                                  node.txRange * node.txRange, first, last);
                        });
    }
    found.addNeighbours(grid);
    found.listInOrder(result);
}

// The points are converted one at a time and their numbers formatted in batches.
void ChannelController::formatLinkedPoints() {
    const size_t n = samples.size();
    pointTexts.resize(n);
    linkCount.assign(n, 0);
    for (const NodePair& pair : pairs) {
        ++linkCount[static_cast<size_t>(pair.first)];
        ++linkCount[static_cast<size_t>(pair.second)];
    }
    pointsSize = 0;
    double lons[POINT_BATCH_SIZE];
    double lats[POINT_BATCH_SIZE];
    size_t nodes[POINT_BATCH_SIZE];
    size_t count = 0;
    for (size_t k = 0; k < n; ++k) {
        if (!linkCount[k]) continue;
        // Each point's longitude scale is taken at that point's own latitude.
        const double lat = KmlUtil::y2lat(playgroundLat, samples[k].y);
        const double lon = KmlUtil::x2lon(lat, playgroundLon, samples[k].x);
        lons[count] = static_cast<float>(lon);
        lats[count] = static_cast<float>(lat);
        nodes[count++] = k;
        if (count == POINT_BATCH_SIZE) {
            writePointTexts(lons, lats, nodes, count);
            count = 0;
        }
    }
    writePointTexts(lons, lats, nodes, count);
}

void ChannelController::writePointTexts(const double* lons, const double* lats, const size_t* nodes,
                                        size_t count) {
    NumberFormat::Slot lonTexts[POINT_BATCH_SIZE];
    NumberFormat::Slot latTexts[POINT_BATCH_SIZE];
    NumberFormat::writeEach(lons, count, lonTexts);
    NumberFormat::writeEach(lats, count, latTexts);
    for (size_t c = 0; c < count; ++c) {
        // "lon,lat" with copies of fixed size: the room takes two of them.
        KmlUtil::PointText& point = pointTexts[nodes[c]];
        std::memcpy(point.text, lonTexts[c].text, NumberFormat::TEXT_COPY_SIZE);
        point.text[lonTexts[c].size] = ',';
        std::memcpy(point.text + lonTexts[c].size + 1, latTexts[c].text,
                    NumberFormat::TEXT_COPY_SIZE);
        point.size = lonTexts[c].size + 1 + latTexts[c].size;
        pointsSize += point.size * linkCount[nodes[c]];
    }
}

std::string ChannelController::getKmlFragment() {
    std::string fragment;
    appendKmlFragment(fragment);
    return fragment;
}

void ChannelController::appendKmlFragment(std::string& out) {
    readSamples(nodeList, samples);
    appendGraph(out);
}

// The graph is a function of the samples alone: the same bits give the same text.
void ChannelController::appendToSnapshot(SnapshotDocument& document) {
    readSamples(nodeList, samples);
    const bool unchanged = samples.size() == snapshotSamples.size() &&
                           std::memcmp(samples.data(), snapshotSamples.data(),
                                       samples.size() * sizeof(NodeSample)) == 0;
    document.appendKept(snapshotPlace, unchanged, [this](std::string& out) { appendGraph(out); });
    if (!unchanged) snapshotSamples = samples;
}

void ChannelController::appendGraph(std::string& out) {
    findConnectedPairs(samples, pairs);
    formatLinkedPoints();
    KmlUtil::appendLinesHead(out, GRAPH_ID, GRAPH_NAME, nullptr, GRAPH_COLOR);
    // Room for every segment at once, so that a text of its own does not grow by doubling.
    out.reserve(out.size() + pairs.size() * SEGMENT_FIXED_SIZE + pointsSize + GRAPH_TAIL_ROOM);
    // The segments are written in blocks and each block appended at once.
    char block[SEGMENT_BLOCK_SIZE];
    char* end = block;
    for (const NodePair& pair : pairs) {
        if (end + KmlUtil::LINES_SEGMENT_MAX_SIZE > block + SEGMENT_BLOCK_SIZE) {
            out.append(block, end);
            end = block;
        }
        end = KmlUtil::writeLinesSegment(end, pointTexts[static_cast<size_t>(pair.first)],
                                         pointTexts[static_cast<size_t>(pair.second)]);
    }
    out.append(block, end);
    KmlUtil::appendLinesTail(out);
}
