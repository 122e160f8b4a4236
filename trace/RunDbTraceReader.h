// The reader of a run database of ours: the positions of its last run, in time order, each node
// named by its module path. The coordinates are playground metres already (y south), and the
// run's row gives the playground's corner and size.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "trace/TraceReader.h"

class SqliteDatabase;
class SqliteStatement;

class RunDbTraceReader : public TraceReader {
  public:
    explicit RunDbTraceReader(const std::string& fileName);
    ~RunDbTraceReader() override;

    bool next(TraceRecord& record) override;
    double frontier() const override { return frontier_; }
    CoordinateKind getCoordinateKind() const override { return CoordinateKind::PLAYGROUND; }
    std::optional<Playground> getPlayground() const override { return playground_; }

  private:
    void selectLastRun();

    std::unique_ptr<SqliteDatabase> db_;
    std::unique_ptr<SqliteStatement> positions_;
    int64_t run_ = 0;
    double frontier_ = 0;
    std::optional<Playground> playground_;
};
