// The reader of ns-2 mobility files as BonnMotion, SUMO's exporter and ns-3 use them:
// `$node_(ID) set X_ x` (and Y_, Z_) for the start, `$ns_ at T "$node_(ID) setdest X Y SPEED"`
// for each movement (and our own export's playground comment). Read line by line; each node's
// straight runs become samples at the times a run starts and ends, so moving linearly between
// samples is the ns-2 movement.
#pragma once

#include <deque>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "trace/TraceReader.h"

class Ns2TraceReader : public TraceReader {
  public:
    // Longest line taken; a longer one is a fault of the file, not a reason to read it whole.
    static constexpr size_t MAX_LINE_LENGTH = 4096;

    explicit Ns2TraceReader(const std::string& fileName);

    bool next(TraceRecord& record) override;
    double frontier() const override { return frontier_; }
    bool isTimeOrdered() const override { return timeOrdered_; }
    CoordinateKind getCoordinateKind() const override {
        return playground_ ? CoordinateKind::PLAYGROUND : CoordinateKind::METRES;
    }
    std::optional<Playground> getPlayground() const override { return playground_; }

  private:
    // What is known of one node: where it last was told to be, and where it is heading.
    struct Node {
        double x = 0;  // the start position given by `set`
        double y = 0;
        bool startPending = false;  // a start position not yet given out as a sample
        bool started = false;
        double lastCommand = 0;
        double runStart = 0;
        double startX = 0;
        double startY = 0;
        double destX = 0;
        double destY = 0;
        double arrival = 0;  // equal to runStart when the node stands still
    };

    bool readLine();
    void parseLine(std::string_view line);
    void parsePlayground(const std::vector<std::string_view>& words);
    void parseSet(const std::vector<std::string_view>& words, double time);
    void parseAt(const std::vector<std::string_view>& words);
    Node& nodeFor(const std::string& id);
    void place(const std::string& id, double time, char axis, double value);
    void setdest(const std::string& id, Node& node, double time, double x, double y, double speed);
    void startAt(const std::string& id, Node& node, double time);
    void advance(const std::string& id, Node& node, double time);
    void flushPendingStarts(double time);
    void flushEnd();
    std::string nodeIdOf(std::string_view token) const;
    double number(std::string_view text, const std::string& node, const char* what) const;
    void emit(const std::string& id, double time, double x, double y, bool provisional);
    [[noreturn]] void fail(const std::string& node, const std::string& text) const;

    std::ifstream in_;
    long lineNumber_ = 0;
    double frontier_ = 0;
    bool commandSeen_ = false;
    bool timeOrdered_ = true;
    bool ended_ = false;
    std::unordered_map<std::string, Node> nodes_;
    std::vector<std::string> order_;  // node ids in order of first appearance
    std::deque<TraceRecord> pending_;
    std::optional<Playground> playground_;
};
