// Applying the recorder's messages to the run database.
#include "results/writer/RunWriter.h"

#include <unistd.h>

#include "results/ResultsError.h"

RunWriter::RunWriter(std::string fileName, int input, int output)
    : fileName_(std::move(fileName)), output_(output), input_(input) {}

int RunWriter::run() {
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

// The run's row and nodes, committed before the recorder goes on.
void RunWriter::start() {
    if (input_.next() != RecordMessage::START)
        throw ResultsError("the recording does not start with its run");
    RunDatabase::RunInfo info;
    info.network = input_.text();
    info.config = input_.text();
    info.seed = input_.integer();
    info.startedAt = input_.text();
    info.latitude = input_.optionalReal();
    info.longitude = input_.optionalReal();
    info.width = input_.optionalReal();
    info.height = input_.optionalReal();
    info.recordInterval = input_.real();
    info.scheduler = input_.text();
    db_ = std::make_unique<RunDatabase>(fileName_);
    db_->startRun(info);
    for (std::optional<RecordMessage> message = input_.next(); message != RecordMessage::READY;
         message = input_.next()) {
        if (message != RecordMessage::NODE)
            throw ResultsError("the recording's nodes do not end before its samples");
        node();
    }
    db_->commit({});
    answer("ok");
}

void RunWriter::apply(RecordMessage message) {
    switch (message) {
        case RecordMessage::POSITION:
            return position();
        case RecordMessage::LINK_UP:
            return linkUp();
        case RecordMessage::LINK_DOWN:
            return linkDown();
        case RecordMessage::COMMIT:
            return db_->commit(progress());
        case RecordMessage::FINISH: {
            RunDatabase::Progress reached = progress();
            std::string endedAt = input_.text();
            std::string endReason = input_.text();
            db_->finishRun(reached, endedAt, endReason);
            finished_ = true;
            return;
        }
        default:
            throw ResultsError("the recording holds an unknown message");
    }
}

void RunWriter::node() {
    RunDatabase::NodeInfo info;
    info.id = input_.integer();
    info.path = input_.text();
    info.grp = input_.text();
    info.kind = input_.text();
    info.color = input_.text();
    db_->addNode(info);
}

void RunWriter::position() {
    int64_t node = input_.integer();
    double t = input_.real();
    double x = input_.real();
    double y = input_.real();
    std::optional<double> lon = input_.optionalReal();
    std::optional<double> lat = input_.optionalReal();
    db_->addPosition(node, t, x, y, lon, lat);
}

void RunWriter::linkUp() {
    int64_t a = input_.integer();
    int64_t b = input_.integer();
    double up = input_.real();
    openLinks_[{a, b}] = db_->openLink(a, b, up);
}

void RunWriter::linkDown() {
    int64_t a = input_.integer();
    int64_t b = input_.integer();
    double down = input_.real();
    auto link = openLinks_.find({a, b});
    if (link == openLinks_.end()) throw ResultsError("the recording ends a link never begun");
    db_->closeLink(link->second, down);
    openLinks_.erase(link);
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
