// Reading a mobility trace record by record, whatever its format: the common interface of the
// readers, and the choice of reader by the file's content.
#pragma once

#include <memory>
#include <optional>
#include <string>

// Where a node is at one time, in the trace's own coordinates.
struct TraceSample {
    double time = 0;
    double x = 0;
    double y = 0;
};

// One sample of one node, with the line it comes from. A provisional sample is where the node
// will be if nothing else is said of it first; the node's next sample replaces it.
struct TraceRecord {
    std::string nodeId;
    TraceSample sample;
    long line = 0;
    bool provisional = false;
};

class TraceReader {
  public:
    enum class Format { FCD, NS2, RUN_DB };
    // METRES: x east, y north, anywhere; DEGREES: x longitude, y latitude; PLAYGROUND: metres
    // from the playground's north-west corner, y south (our own recordings).
    enum class CoordinateKind { METRES, DEGREES, PLAYGROUND };
    // The playground a recording was made on.
    struct Playground {
        double latitude;
        double longitude;
        double width;
        double height;
    };

    explicit TraceReader(std::string fileName) : fileName_(std::move(fileName)) {}
    virtual ~TraceReader();
    TraceReader(const TraceReader&) = delete;
    TraceReader& operator=(const TraceReader&) = delete;

    // The next record in file order; false at the end. A fault of the file raises TraceError.
    virtual bool next(TraceRecord& record) = 0;
    // The latest time the file has reached: every record still to come belongs to this time
    // or a later one when the file is in time order.
    virtual double frontier() const = 0;
    // What the coordinates are; known once the first record is read.
    virtual CoordinateKind getCoordinateKind() const { return CoordinateKind::METRES; }
    virtual std::optional<Playground> getPlayground() const { return std::nullopt; }
    // Whether the records so far came in time order (a file grouped by node does not).
    virtual bool isTimeOrdered() const { return true; }

    const std::string& getFileName() const { return fileName_; }

    // The format by the first bytes of the file; raises TraceError when it cannot be read.
    static Format detectFormat(const std::string& fileName);
    static const char* formatName(Format format);
    static std::unique_ptr<TraceReader> open(const std::string& fileName);

  private:
    std::string fileName_;
};
