// The writer process's work: applies the recorder's messages, read from its input, to the run
// database, and answers on its output once the run's row and nodes are committed.
//
// The input's end without a FINISH message means the recording program ended unfinished
// (killed): what came after the last commit is dropped, so the run keeps whole seconds of
// samples, series and links.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "results/RecordDecoder.h"
#include "results/RunDatabase.h"
#include "results/writer/CheckpointProcess.h"

class RunWriter {
  public:
    // `checkpoints`: the process that folds the log in while the writer writes.
    RunWriter(std::string fileName, int input, int output, CheckpointProcess& checkpoints);

    // Runs until the recording ends; the process exit code (0, or 1 after an error, whose
    // text went to the output as "error TEXT").
    int run();

  private:
    int work();
    void start();
    void apply(RecordMessage message);
    void node();
    void sample(int valuesPerNode);
    void seriesNames();
    void series();
    void scalar();
    void linkUp();
    void linkDown();
    // The links that begin and end at one sample go into the database together, before any
    // message that is not a link's or that has another time.
    void writeLinks();
    void finish();
    RunDatabase::Progress progress();
    void answer(const std::string& line);

    std::string fileName_;
    int output_;
    RecordDecoder input_;
    CheckpointProcess& checkpoints_;
    std::unique_ptr<RunDatabase> db_;
    std::vector<int64_t> nodes_;
    size_t seriesCount_ = 0;
    // Apart, so that neither is resized at every message.
    std::vector<double> positions_;
    std::vector<double> seriesValues_;
    std::map<std::pair<int64_t, int64_t>, int64_t> openLinks_;  // (a, b) -> its row
    double linksTime_ = 0;
    std::vector<std::pair<int64_t, int64_t>> linksUp_;
    std::vector<int64_t> linksUpRows_;
    std::vector<int64_t> linksDown_;  // rows
    bool finished_ = false;
};
