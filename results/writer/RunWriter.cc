// Applying the recorder's messages to the run database.
#include "results/writer/RunWriter.h"

#include <unistd.h>

#include "results/ResultsError.h"

namespace {
constexpr int XY_VALUES = 2;
constexpr int GEO_VALUES = 4;
}  // namespace

RunWriter::RunWriter(std::string fileName, int input, int output, CheckpointProcess& checkpoints)
    : fileName_(std::move(fileName)), output_(output), input_(input), checkpoints_(checkpoints) {}

// The checkpoint process ends first, so closing the database here folds in what is left and
// removes the log: the file is complete when the writer exits.
int RunWriter::run() {
    int code = work();
    checkpoints_.finish();
    db_.reset();
    return code;
}

int RunWriter::work() {
    try {
        start();
        while (!finished_) {
            std::optional<RecordMessage> message = input_.next();
            if (!message) break;
            apply(*message);
        }
        if (!finished_) db_->discardPending();
        return 0;
    } catch (const ResultsError& e) {
        answer(std::string("error ") + e.what());
        return 1;
    }
}

// The run's row and nodes, committed before the recorder goes on. The file is opened (and its
// schema brought up to date) first, while the recorder still prepares the run's first message.
void RunWriter::start() {
    db_ = std::make_unique<RunDatabase>(fileName_);
    db_->deferCheckpoints([this] { checkpoints_.wake(); });
    if (input_.next() != RecordMessage::START)
        throw ResultsError("the recording does not start with its run");
    db_->startRun(input_.runInfo());
    for (std::optional<RecordMessage> message = input_.next(); message != RecordMessage::READY;
         message = input_.next()) {
        if (message == RecordMessage::NODE)
            node();
        else if (message == RecordMessage::SERIES_NAMES)
            seriesNames();
        else
            throw ResultsError("the recording's nodes do not end before its samples");
    }
    db_->prepareSamples(nodes_);
    db_->commit({});
    answer("ok");
}

void RunWriter::apply(RecordMessage message) {
    if (message != RecordMessage::LINK_UP && message != RecordMessage::LINK_DOWN) writeLinks();
    switch (message) {
        case RecordMessage::SAMPLE:
            return sample(XY_VALUES);
        case RecordMessage::SAMPLE_GEO:
            return sample(GEO_VALUES);
        case RecordMessage::LINK_UP:
            return linkUp();
        case RecordMessage::LINK_DOWN:
            return linkDown();
        case RecordMessage::SERIES_NAMES:
            return seriesNames();
        case RecordMessage::SERIES:
            return series();
        case RecordMessage::SCALAR:
            return scalar();
        case RecordMessage::LINK_SCALARS:
            return db_->addLinkScalars(input_.text());
        case RecordMessage::COMMIT:
            return db_->commit(progress());
        case RecordMessage::FINISH:
            return finish();
        default:
            throw ResultsError("the recording holds an unknown message");
    }
}

void RunWriter::node() {
    RunDatabase::NodeInfo info = input_.nodeInfo();
    db_->addNode(info);
    nodes_.push_back(info.id);
}

void RunWriter::sample(int valuesPerNode) {
    double t = input_.real();
    input_.reals(positions_);
    if (positions_.size() != nodes_.size() * static_cast<size_t>(valuesPerNode))
        throw ResultsError("the recording holds a sample of other nodes than its run's");
    db_->addSample(t, positions_.data(), valuesPerNode);
}

void RunWriter::seriesNames() {
    int64_t count = input_.integer();
    std::vector<std::string> names;
    for (int64_t k = 0; k < count; ++k) names.push_back(input_.text());
    db_->prepareSeries(names);
    seriesCount_ = names.size();
}

void RunWriter::series() {
    double t = input_.real();
    input_.reals(seriesValues_);
    if (seriesValues_.size() != seriesCount_)
        throw ResultsError("the recording holds values of other series than its names");
    db_->addSeries(t, seriesValues_.data());
}

void RunWriter::scalar() {
    std::string module = input_.text();
    std::string name = input_.text();
    db_->addScalar(module, name, input_.real());
}

void RunWriter::linkUp() {
    int64_t a = input_.integer();
    int64_t b = input_.integer();
    double up = input_.real();
    if (up != linksTime_) writeLinks();
    linksTime_ = up;
    linksUp_.emplace_back(a, b);
}

// A link's row is known once written: one that begins at the same time as it ends (never
// sent) is not found, like one that never began.
void RunWriter::linkDown() {
    int64_t a = input_.integer();
    int64_t b = input_.integer();
    double down = input_.real();
    if (down != linksTime_) writeLinks();
    linksTime_ = down;
    auto link = openLinks_.find({a, b});
    if (link == openLinks_.end()) throw ResultsError("the recording ends a link never begun");
    linksDown_.push_back(link->second);
    openLinks_.erase(link);
}

void RunWriter::writeLinks() {
    if (!linksUp_.empty()) {
        db_->openLinks(linksUp_, linksTime_, linksUpRows_);
        for (size_t i = 0; i < linksUp_.size(); ++i) openLinks_[linksUp_[i]] = linksUpRows_[i];
        linksUp_.clear();
    }
    if (!linksDown_.empty()) {
        db_->closeLinks(linksDown_, linksTime_);
        linksDown_.clear();
    }
}

void RunWriter::finish() {
    RunDatabase::Progress reached = progress();
    std::string endedAt = input_.text();
    std::string endReason = input_.text();
    db_->finishRun(reached, endedAt, endReason);
    finished_ = true;
}

RunDatabase::Progress RunWriter::progress() {
    RunDatabase::Progress value;
    value.simTime = input_.real();
    value.events = input_.integer();
    value.wallSeconds = input_.real();
    return value;
}

void RunWriter::answer(const std::string& line) {
    std::string text = line + "\n";
    // The recorder may be gone already; then nobody waits for the answer.
    ssize_t written = ::write(output_, text.data(), text.size());
    (void)written;
}
