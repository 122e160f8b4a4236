// The channel controller: registry of every mobile node and the connectivity graph as KML.
#include "model/ChannelController.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "model/NodeInfo.h"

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
// Relative widening of each query beyond the node's range.
constexpr double GRID_SLACK = 1e-9;
// The graph's segments are written this many characters at a time.
constexpr size_t SEGMENT_BLOCK_SIZE = 16 * 1024;
// Beyond this magnitude the extents of the grid could overflow; such networks use the scan.
constexpr double GRID_COORDINATE_LIMIT = 1e150;

// The earlier node's range decides, and a pair at exactly that distance is not connected.
inline bool inRange(const ChannelController::NodeSample& a, double bx, double by) {
    double dx = a.x - bx;
    double dy = a.y - by;
    return a.txRange * a.txRange > dx * dx + dy * dy;
}

// The pair scan tests four nodes at once, two per vector register, with the arithmetic of
// inRange, so its pairs are exactly those of testing pair by pair.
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

// Uniform square cells over the nodes' bounding box; each cell lists its nodes in ascending
// index order (compressed rows: cellStart[c] .. cellStart[c + 1] in `members`).
class NodeGrid {
  public:
    explicit NodeGrid(const std::vector<ChannelController::NodeSample>& nodes) {
        minX = maxX = nodes[0].x;
        minY = maxY = nodes[0].y;
        std::vector<double> ranges;
        ranges.reserve(nodes.size());
        for (const auto& node : nodes) {
            minX = std::min(minX, node.x);
            maxX = std::max(maxX, node.x);
            minY = std::min(minY, node.y);
            maxY = std::max(maxY, node.y);
            ranges.push_back(std::fabs(node.txRange));
        }
        // The typical range sets the cell size; a node with a larger range just looks at
        // more cells.
        auto middle = ranges.begin() + static_cast<std::ptrdiff_t>(ranges.size() / 2);
        std::nth_element(ranges.begin(), middle, ranges.end());
        chooseCellSize(*middle, nodes.size());
        fill(nodes);
    }

    // Monotonic in the coordinate, so a query's span of cells holds every node within it.
    int column(double x) const { return clampIndex((x - minX) * cellsPerUnit, columns); }
    int row(double y) const { return clampIndex((y - minY) * cellsPerUnit, rows); }
    int columnCount() const { return columns; }
    int rowCount() const { return rows; }
    // The size of the numbers the cell arithmetic works with.
    double getMagnitude() const {
        return std::fabs(minX) + std::fabs(maxX) + std::fabs(minY) + std::fabs(maxY) + cellSize;
    }

    // A node of a cell with its position, kept in the cell's order so that a query reads
    // the cells it looks at in sequence.
    struct Member {
        double x;
        double y;
        uint32_t index;
    };

    // The cells of rows rowFirst to rowLast from column colFirst to colLast, row by row: one
    // row's cells lie next to each other in `members`.
    template <typename Visit>
    void forEachMember(int colFirst, int colLast, int rowFirst, int rowLast, Visit visit) const {
        for (int rw = rowFirst; rw <= rowLast; ++rw) {
            const size_t rowStart = static_cast<size_t>(rw) * static_cast<size_t>(columns);
            const uint32_t end = cellStart[rowStart + static_cast<size_t>(colLast) + 1];
            for (uint32_t k = cellStart[rowStart + static_cast<size_t>(colFirst)]; k < end; ++k)
                visit(members[k]);
        }
    }

  private:
    static int clampIndex(double position, int count) {
        if (!(position > 0)) return 0;
        if (position >= count - 1) return count - 1;
        return static_cast<int>(position);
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
        std::vector<uint32_t> cellOf(nodes.size());
        cellStart.assign(cellCount + 1, 0);
        for (size_t i = 0; i < nodes.size(); ++i) {
            cellOf[i] = static_cast<uint32_t>(row(nodes[i].y)) * static_cast<uint32_t>(columns) +
                        static_cast<uint32_t>(column(nodes[i].x));
            ++cellStart[cellOf[i] + 1];
        }
        for (size_t c = 0; c < cellCount; ++c) cellStart[c + 1] += cellStart[c];
        std::vector<uint32_t> next(cellStart.begin(), cellStart.end() - 1);
        members.resize(nodes.size());
        for (size_t i = 0; i < nodes.size(); ++i)
            members[next[cellOf[i]]++] = {nodes[i].x, nodes[i].y, static_cast<uint32_t>(i)};
    }

    double minX, maxX, minY, maxY;
    double cellSize = 1.0;
    double cellsPerUnit = 1.0;
    int columns = 1;
    int rows = 1;
    std::vector<uint32_t> cellStart;
    std::vector<Member> members;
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
    result.clear();
    NodeGrid grid(nodes);
    std::vector<uint32_t> candidates;
    for (size_t i = 0; i < nodes.size(); ++i) {
        const NodeSample& node = nodes[i];
        // A little more than the range absorbs the rounding of the cell arithmetic, which is
        // many orders of magnitude smaller than this slack.
        double reach =
            std::fabs(node.txRange) + GRID_SLACK * (std::fabs(node.x) + std::fabs(node.y) +
                                                    std::fabs(node.txRange) + grid.getMagnitude());
        int colFirst = grid.column(node.x - reach);
        int colLast = grid.column(node.x + reach);
        int rowFirst = grid.row(node.y - reach);
        int rowLast = grid.row(node.y + reach);
        candidates.clear();
        grid.forEachMember(colFirst, colLast, rowFirst, rowLast, [&](const NodeGrid::Member& m) {
            if (m.index > i && inRange(node, m.x, m.y)) candidates.push_back(m.index);
        });
        // Same order as the pairwise scan: j ascending for each i. Only the connected ones
        // are sorted, a few rather than every node of the cells around.
        std::sort(candidates.begin(), candidates.end());
        for (uint32_t j : candidates) result.emplace_back(static_cast<int>(i), static_cast<int>(j));
    }
}

const KmlUtil::PointText& ChannelController::nodePointText(int k) {
    size_t slot = static_cast<size_t>(k);
    if (!pointReady[slot]) {
        // Each point's longitude scale is taken at that point's own latitude.
        double lat = KmlUtil::y2lat(playgroundLat, samples[slot].y);
        double lon = KmlUtil::x2lon(lat, playgroundLon, samples[slot].x);
        pointTexts[slot] =
            KmlUtil::PointText(KmlUtil::Pt2D(static_cast<float>(lon), static_cast<float>(lat)));
        pointReady[slot] = 1;
    }
    return pointTexts[slot];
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
    pointTexts.resize(samples.size());
    pointReady.assign(samples.size(), 0);
    KmlUtil::appendLinesHead(out, GRAPH_ID, GRAPH_NAME, nullptr, GRAPH_COLOR);
    // The segments are written in blocks and each block appended at once.
    char block[SEGMENT_BLOCK_SIZE];
    char* end = block;
    for (const NodePair& pair : pairs) {
        if (end + KmlUtil::LINES_SEGMENT_MAX_SIZE > block + SEGMENT_BLOCK_SIZE) {
            out.append(block, end);
            end = block;
        }
        end =
            KmlUtil::writeLinesSegment(end, nodePointText(pair.first), nodePointText(pair.second));
    }
    out.append(block, end);
    KmlUtil::appendLinesTail(out);
}
