// A message or event: name, kind, arrival module, gate and time, and its place in the event set.
#pragma once

#include <cstdint>

#include "sim/SimTime.h"
#include "sim/cObject.h"

class cModule;
class cMessageHeap;

class cMessage : public cObject {
  public:
    // The module whose code runs (the simulation's context module) becomes the owner.
    explicit cMessage(const char* name = nullptr, short kind = 0);
    // A message deleted while scheduled takes itself out of the future-event set first.
    ~cMessage() override;
    cMessage(const cMessage&) = delete;
    cMessage& operator=(const cMessage&) = delete;

    short getKind() const { return kind_; }
    void setKind(short kind) { kind_ = kind; }

    // Where and when the message is delivered; gateId -1 means no gate (self-messages and
    // scheduler notifications).
    void setArrival(cModule* module, int gateId, SimTime t) {
        arrivalModule_ = module;
        arrivalGateId_ = gateId;
        arrivalTime_ = t;
    }
    // By module id of the active simulation (an unknown id gives no arrival module).
    void setArrival(int moduleId, int gateId, SimTime t);
    cModule* getArrivalModule() const { return arrivalModule_; }
    int getArrivalModuleId() const;
    int getArrivalGateId() const { return arrivalGateId_; }
    SimTime getArrivalTime() const { return arrivalTime_; }

    bool isScheduled() const { return scheduled_; }
    // True when the message was scheduled by scheduleAt() (no gate).
    bool isSelfMessage() const { return arrivalGateId_ == -1; }

    // The module responsible for deleting the message: its creator, then the module it was
    // delivered to. Null for messages made outside module code.
    cModule* getOwner() const { return owner_; }
    void setOwner(cModule* owner) { owner_ = owner; }

  private:
    friend class cMessageHeap;

    // What the event loop reads and writes for every event comes first, side by side.
    cModule* owner_ = nullptr;
    cModule* arrivalModule_ = nullptr;
    SimTime arrivalTime_;
    cMessageHeap* heap_ = nullptr;
    uint32_t heapNode_ = 0;   // the set's entry for this message, while scheduled
    bool scheduled_ = false;  // held by a future-event set
    short kind_ = 0;
    int arrivalGateId_ = -1;
};
