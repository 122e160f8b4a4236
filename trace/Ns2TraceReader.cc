// Parsing ns-2 mobility lines and turning setdest runs into samples.
#include "trace/Ns2TraceReader.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "trace/TraceError.h"
#include "trace/TraceNumber.h"

namespace {

// Turns ns-2 movement commands into a queue of position samples. next() hands out the queue and
// parses further lines whenever it is empty. Each node keeps its current run (start, destination,
// arrival), and a command first brings the node up to its own time with advance(), then changes
// the run. The end of a run is queued at once as provisional, because a later command may cut it
// short; the fixed sample follows from advance() or, at the end of the file, from flushEnd().
constexpr std::string_view NODE_PREFIX = "$node_(";
constexpr std::string_view SIMULATOR = "$ns_";
// Lines of the file's other objects (the god object's distance tables) say nothing of motion.
constexpr std::string_view GOD_PREFIX = "$god_";
// Our own export names the playground its coordinates are on (metres from the north-west
// corner, y south) in a comment that other readers pass over.
constexpr std::string_view PLAYGROUND_MARK = "kelvane-playground";
constexpr const char* PLAYGROUND_KEYS[] = {"latitude", "longitude", "width", "height"};

// The words are views into the line and live no longer than its buffer. Carriage returns count as
// blanks, so files with CRLF line ends read the same, and no word is ever empty.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

}  // namespace

Ns2TraceReader::Ns2TraceReader(const std::string& fileName)
    : TraceReader(fileName), in_(fileName, std::ios::binary) {
    if (!in_)
        throw TraceError(fileName, 0, "", std::string("cannot open: ") + std::strerror(errno));
}

void Ns2TraceReader::fail(const std::string& node, const std::string& text) const {
    throw TraceError(getFileName(), lineNumber_, node, text);
}

bool Ns2TraceReader::next(TraceRecord& record) {
    while (pending_.empty()) {
        if (ended_) return false;
        if (!readLine()) {
            // Start positions still waiting belong to nodes without a command of their own. They
            // are placed at time 0 in a file without node commands, otherwise at the latest
            // command time. Setting ended_ keeps this flush from running twice.
            flushPendingStarts(commandSeen_ ? frontier_ : 0);
            flushEnd();
            ended_ = true;
        }
    }
    record = std::move(pending_.front());
    pending_.pop_front();
    return true;
}

bool Ns2TraceReader::readLine() {
    char buffer[MAX_LINE_LENGTH + 1];
    in_.getline(buffer, sizeof buffer);
    // A last line without a newline also sets eof but has a character count above 0, so it is
    // still parsed; the call after it ends the file.
    if (in_.eof() && in_.gcount() == 0) return false;
    ++lineNumber_;
    if (in_.fail() && !in_.eof())
        fail("", "line longer than " + std::to_string(MAX_LINE_LENGTH) + " characters");
    parseLine(std::string_view(buffer));
    return true;
}

void Ns2TraceReader::parseLine(std::string_view line) {
    std::vector<std::string_view> words = splitWords(line);
    // Must come before the general skipping of comments, which would swallow this line.
    if (words.size() > 1 && words[0] == "#" && words[1] == PLAYGROUND_MARK)
        return parsePlayground(words);
    if (words.empty() || words[0].front() == '#') return;
    if (words[0].starts_with(GOD_PREFIX)) return;
    if (words[0].starts_with(NODE_PREFIX)) return parseSet(words, -1);
    if (words[0] == SIMULATOR) return parseAt(words);
    fail("", "not an ns-2 mobility line: \"" + std::string(line) + "\"");
}

// "# kelvane-playground latitude=L longitude=L width=W height=H"
void Ns2TraceReader::parsePlayground(const std::vector<std::string_view>& words) {
    double values[4];
    bool given[4] = {};
    for (size_t k = 2; k < words.size(); ++k) {
        size_t equals = words[k].find('=');
        for (int key = 0; key < 4; ++key) {
            // Keys may come in any order, unknown ones are ignored, and the last of a repeated key
            // wins.
            if (words[k].substr(0, equals) != PLAYGROUND_KEYS[key]) continue;
            values[key] = number(words[k].substr(equals + 1), "", PLAYGROUND_KEYS[key]);
            given[key] = true;
        }
    }
    for (int key = 0; key < 4; ++key)
        if (!given[key])
            fail("", std::string("the playground comment lacks ") + PLAYGROUND_KEYS[key] + "=");
    playground_ = Playground{values[0], values[1], values[2], values[3]};
}

std::string Ns2TraceReader::nodeIdOf(std::string_view token) const {
    // The size check rejects an empty ID. For $node_(12), 10 characters with a prefix of 7, the ID
    // is the 2 characters from position 7.
    if (!token.starts_with(NODE_PREFIX) || token.size() <= NODE_PREFIX.size() + 1 ||
        token.back() != ')')
        fail("", "\"" + std::string(token) + "\" does not name a node as $node_(ID)");
    return std::string(token.substr(NODE_PREFIX.size(), token.size() - NODE_PREFIX.size() - 1));
}

double Ns2TraceReader::number(std::string_view text, const std::string& node,
                              const char* what) const {
    std::optional<double> value = TraceNumber::parse(text);
    if (!value) fail(node, std::string(what) + " \"" + std::string(text) + "\" is not a number");
    if (!std::isfinite(*value))
        fail(node, std::string(what) + " " + std::string(text) + " is not finite");
    return *value;
}

// `$node_(ID) set X_ x`: at the top level (time < 0) the start position, inside an `at`
// command a jump at that time.
void Ns2TraceReader::parseSet(const std::vector<std::string_view>& words, double time) {
    std::string id = nodeIdOf(words[0]);
    if (words.size() != 4 || words[1] != "set" ||
        (words[2] != "X_" && words[2] != "Y_" && words[2] != "Z_"))
        fail(id, "expected \"set X_|Y_|Z_ VALUE\"");
    double value = number(words[3], id, "coordinate");
    place(id, time, words[2][0], value);
}

// `$ns_ at T "$node_(ID) setdest X Y SPEED"`; commands for other objects are passed over.
void Ns2TraceReader::parseAt(const std::vector<std::string_view>& words) {
    if (words.size() < 4 || words[1] != "at" || words[3].front() != '"' ||
        words.back().size() < 2 || words.back().back() != '"')
        fail("", "expected $ns_ at TIME \"COMMAND\"");
    // The line was split at blanks, so the quotes still cling to the first and last word of the
    // command. With them removed, "$node_(3) setdest 10 20 5" gives five words.
    std::vector<std::string_view> command(words.begin() + 3, words.end());
    command.front().remove_prefix(1);
    command.back().remove_suffix(1);
    if (!command.front().starts_with(NODE_PREFIX)) return;
    std::string id = nodeIdOf(command.front());
    double time = number(words[2], id, "time");
    if (time < 0) fail(id, "time " + std::string(words[2]) + " is negative");
    Node& node = nodeFor(id);
    // Times must not fall within one node, as advance() works forwards only. Between nodes they
    // may; that just clears timeOrdered_ below.
    if (node.started && time < node.lastCommand)
        fail(id, "times go backwards: " + std::string(words[2]) + " after " +
                     TraceNumber::format(node.lastCommand));
    // X_ and Y_ arrive on separate lines, so start positions are held back until the first node
    // command and then placed at time 0.
    if (!commandSeen_) flushPendingStarts(0);
    commandSeen_ = true;
    if (time < frontier_) timeOrdered_ = false;
    frontier_ = std::max(frontier_, time);
    if (command.size() == 5 && command[1] == "setdest") {
        double x = number(command[2], id, "x");
        double y = number(command[3], id, "y");
        double speed = number(command[4], id, "speed");
        if (speed < 0) fail(id, "speed " + std::string(command[4]) + " is negative");
        return setdest(id, node, time, x, y, speed);
    }
    if (command.size() == 4 && command[1] == "set") return parseSet(command, time);
    fail(id, "expected \"setdest X Y SPEED\" or \"set X_|Y_|Z_ VALUE\"");
}

Ns2TraceReader::Node& Ns2TraceReader::nodeFor(const std::string& id) {
    auto [entry, inserted] = nodes_.try_emplace(id);
    // Remembers the order of first appearance, which the flushes follow.
    if (inserted) order_.push_back(id);
    return entry->second;
}

void Ns2TraceReader::place(const std::string& id, double time, char axis, double value) {
    Node& node = nodeFor(id);
    if (axis == 'Z') return;  // the playground is flat
    if (time < 0 && !node.started) {
        (axis == 'X' ? node.x : node.y) = value;
        node.startPending = true;
        return;
    }
    // A top-level set for a node already under way is taken as a jump at the latest command time.
    if (time < 0) time = frontier_;
    if (!node.started) {
        (axis == 'X' ? node.x : node.y) = value;
        return startAt(id, node, time);
    }
    // The jump ends any run and leaves two samples at the same time, before and after it. A node
    // standing at (0, 0) with X_ set to 10 at time 5 gives (0, 0) and then (10, 0), both at 5.
    advance(id, node, time);
    (axis == 'X' ? node.startX : node.startY) = value;
    node.destX = node.startX;
    node.destY = node.startY;
    emit(id, time, node.startX, node.startY, false);
}

void Ns2TraceReader::setdest(const std::string& id, Node& node, double time, double x, double y,
                             double speed) {
    if (node.started)
        advance(id, node, time);
    else
        startAt(id, node, time);
    double distance = std::hypot(x - node.startX, y - node.startY);
    if (speed <= 0 || distance <= 0) return;  // a node without speed stays where it is
    node.destX = x;
    node.destY = y;
    // From (0, 0) to (30, 40) at speed 10 the distance is 50, so a run started at time 2 arrives
    // at 7.
    node.arrival = time + distance / speed;
    emit(id, node.arrival, x, y, true);
}

void Ns2TraceReader::startAt(const std::string& id, Node& node, double time) {
    node.started = true;
    node.startPending = false;
    node.lastCommand = time;
    node.runStart = time;
    // An arrival equal to runStart marks a node that stands still; advance() and flushEnd() rely
    // on this.
    node.arrival = time;
    node.startX = node.destX = node.x;
    node.startY = node.destY = node.y;
    emit(id, time, node.x, node.y, false);
}

// The node's run up to `time`: its end, when reached, and where it is at `time`, become fixed
// samples, and it stands there until told otherwise.
void Ns2TraceReader::advance(const std::string& id, Node& node, double time) {
    // Take a run from (0, 0) at time 2 to (30, 40) at time 7. A command at 4 gives the share 2/5
    // and the sample (12, 16). A command at 10 gives (30, 40) twice, at 7 and at 10, which records
    // the wait.
    bool moving = node.arrival > node.runStart;
    if (moving && node.arrival <= time) emit(id, node.arrival, node.destX, node.destY, false);
    double x = node.destX;
    double y = node.destY;
    if (moving && time < node.arrival) {
        double share = (time - node.runStart) / (node.arrival - node.runStart);
        x = node.startX + (node.destX - node.startX) * share;
        y = node.startY + (node.destY - node.startY) * share;
    }
    // Skipped when the command falls exactly on the arrival, whose sample was queued just above.
    if (!moving || time != node.arrival) emit(id, time, x, y, false);
    node.lastCommand = time;
    node.runStart = time;
    node.arrival = time;
    node.startX = node.destX = x;
    node.startY = node.destY = y;
}

void Ns2TraceReader::flushPendingStarts(double time) {
    for (const std::string& id : order_) {
        Node& node = nodes_.at(id);
        if (node.startPending && !node.started) startAt(id, node, time);
    }
}

// No command can cut the remaining runs short any more, so their provisional ends are repeated as
// fixed samples, in node order and not by time.
void Ns2TraceReader::flushEnd() {
    for (const std::string& id : order_) {
        Node& node = nodes_.at(id);
        if (node.started && node.arrival > node.runStart)
            emit(id, node.arrival, node.destX, node.destY, false);
    }
}

void Ns2TraceReader::emit(const std::string& id, double time, double x, double y,
                          bool provisional) {
    // The line number is that of the line being read, so a sample fixed by advance() carries the
    // line of the later command, not of the setdest that began the run.
    pending_.push_back(TraceRecord{id, {time, x, y}, lineNumber_, provisional});
}
