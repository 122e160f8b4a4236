// A mobile node that follows a mobility trace instead of walking at random: same fragment,
// trail, display, registration and relays as MobileNode. Between samples it moves linearly;
// before its first sample it is not on the playground (not drawn, not connected), after its
// last it stays there or leaves.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "model/MobileNode.h"
#include "trace/TraceProjection.h"

class TraceStream;

class TraceMobileNode : public MobileNode {
  public:
    TraceMobileNode() = default;
    ~TraceMobileNode() override;

  protected:
    void initialize() override;
    void placeInitially() override;
    double readSpeed() override { return 0; }
    void move() override;
    bool isOnPlayground() override { return onPlayground; }

  private:
    void openTrace();
    std::string traceFileName() const;
    // Places the node where the trace has it now; false when the trace does not have it.
    bool followTrace();
    void enterPlayground();
    void leavePlayground();

    std::shared_ptr<TraceStream> stream;
    int traceIndex = -1;
    std::string traceId;
    double firstTime = 0;
    double lastTime = 0;
    double timeOffset = 0;
    bool leavesAfterLastSample = false;
    std::optional<TraceProjection> projection;
    bool onPlayground = true;
};
