// The reader of SUMO floating-car data: <fcd-export>, one <timestep time=...> per step, one
// <vehicle id x y .../> (or <person>, <container>) per moving object, streamed with libxml2's
// reader so a file of any size is read element by element.
#pragma once

#include <string>
#include <utility>

#include "trace/TraceReader.h"

struct _xmlTextReader;

class FcdTraceReader : public TraceReader {
  public:
    explicit FcdTraceReader(const std::string& fileName);
    ~FcdTraceReader() override;

    bool next(TraceRecord& record) override;
    double frontier() const override { return timestepTime_; }
    CoordinateKind getCoordinateKind() const override {
        return geographic_ ? CoordinateKind::DEGREES : CoordinateKind::METRES;
    }

  private:
    void fail(const std::string& node, const std::string& text) const;
    void failOnReadError() const;
    void readComment();
    void readRoot();
    void readTimestep();
    void readObject(TraceRecord& record);
    long line() const;

    _xmlTextReader* reader_ = nullptr;
    // The first message of libxml2 and its line.
    std::pair<std::string, long> errorSink_;
    bool rootSeen_ = false;
    bool geographic_ = false;
    bool inTimestep_ = false;
    bool timestepSeen_ = false;
    double timestepTime_ = 0;
    int timestepDepth_ = 0;
};
