// Event-driven modules: scheduleAt, cancelEvent, cancelAndDelete, sendDirect and their errors.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "TestNetwork.h"
#include "sim/kelvane.h"

// Records every delivery; test code decides what the module does.
class Recorder : public cSimpleModule {
  public:
    // A copy of what matters at delivery, because the message may be deleted or passed on right
    // afterwards.
    struct Delivery {
        std::string name;
        SimTime time;
        int gateId;
        cModule* ownerAtDelivery;
    };
    void initialize() override {
        if (onInit) onInit(this);
    }
    void handleMessage(cMessage* msg) override {
        // Recorded before onMessage runs, since the hook may delete the message or send it on,
        // which changes its owner.
        deliveries.push_back({msg->getName(), simTime(), msg->getArrivalGateId(), msg->getOwner()});
        // Exactly one side disposes of the message. A hook takes it over and must delete, schedule
        // or send it. Without a hook it is deleted here.
        if (onMessage)
            onMessage(this, msg);
        else
            delete msg;
    }
    // Must be set before net.start(), which runs initialize().
    std::function<void(Recorder*)> onInit;
    std::function<void(Recorder*, cMessage*)> onMessage;
    std::vector<Delivery> deliveries;
};
REGISTER_MODULE_TYPE(Recorder)

// Relies on the default handleMessage().
class Deaf : public cSimpleModule {};
REGISTER_MODULE_TYPE(Deaf)

class BigStack : public cSimpleModule {
  public:
    // The base constructor is expected to refuse any stack size but 0.
    BigStack() : cSimpleModule(32768) {}
};

namespace {

std::string errorOf(const std::function<void()>& f) {
    return errorTextOf(f);
}

class cSimpleModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        top = net.createSystemModule("", "Net");
        // The cast relies on the type name in the string: "Recorder" must create a Recorder.
        a = static_cast<Recorder*>(net.createModule("Recorder", "a", top));
        b = static_cast<Recorder*>(net.createModule("Recorder", "b", top));
        b->addGate("in");
        // Starting is left to the tests, so that they can set their hooks first.
        net.setScheduler("cFastScheduler");
    }
    // Runs until the simulation time reaches t (one event at t on module a).
    void advanceTo(double t) {
        // The run must have started, and t must not lie in the past. The event is recorded like
        // any other, so it is the first entry in a->deliveries for the tests that look there.
        a->scheduleAt(t, new cMessage("advance"));
        net.runUntil(t);
    }

    TestNetwork net;
    cModule* top = nullptr;
    Recorder* a = nullptr;
    Recorder* b = nullptr;
};

TEST_F(cSimpleModuleTest, ScheduleAtDeliversBackAtTheGivenTime) {
    a->onInit = [](Recorder* self) { self->scheduleAt(2.5, new cMessage("timer")); };
    net.start();
    net.runUntil(10);
    ASSERT_EQ(a->deliveries.size(), 1u);
    EXPECT_EQ(a->deliveries[0].name, "timer");
    EXPECT_EQ(a->deliveries[0].time, SimTime(2.5));
    // A message that a module schedules for itself comes through no gate, which reads as -1.
    EXPECT_EQ(a->deliveries[0].gateId, -1);
    EXPECT_EQ(a->deliveries[0].ownerAtDelivery, a);
}

TEST_F(cSimpleModuleTest, ScheduleAtTheCurrentTimeIsAllowed) {
    net.start();
    advanceTo(3);
    // Equal to the current time, so not in the past. It becomes the second delivery, after the one
    // from advanceTo(3).
    a->scheduleAt(3, new cMessage("now"));
    net.runUntil(3);
    ASSERT_EQ(a->deliveries.size(), 2u);
    EXPECT_EQ(a->deliveries[1].time, SimTime(3.0));
}

TEST_F(cSimpleModuleTest, ScheduleAtErrors) {
    net.start();
    advanceTo(5);
    // May live on the stack because the call must refuse it. Had it entered the event set, the set
    // would keep a pointer to it after the test returns.
    cMessage msg("late");
    EXPECT_EQ(
        errorOf([&] { a->scheduleAt(4, &msg); }),
        "scheduleAt(): cannot schedule message 'late' at t=4s: that is in the past (now t=5s)");
    EXPECT_FALSE(msg.isScheduled());

    auto* twice = new cMessage("twice");
    a->scheduleAt(7, twice);
    EXPECT_EQ(
        errorOf([&] { a->scheduleAt(8, twice); }),
        "scheduleAt(): message 'twice' is already scheduled (arrival at t=7s); cancel it first");
    // The refused second call must not touch the first: the arrival stays at 7, not 8.
    EXPECT_EQ(twice->getArrivalTime(), SimTime(7.0));

    cMessage foreign("foreign");
    foreign.setOwner(b);
    EXPECT_EQ(errorOf([&] { a->scheduleAt(6, &foreign); }),
              "scheduleAt(): message 'foreign' belongs to module 'Net.b', not to 'Net.a'");
    EXPECT_EQ(errorOf([&] { a->scheduleAt(6, nullptr); }), "scheduleAt(): the message is null");
}

TEST_F(cSimpleModuleTest, MessagesBelongToTheModuleWhoseCodeCreatedThem) {
    cMessage* made = nullptr;
    // Created while initialize() of a runs, so a becomes its owner, and b may not schedule it.
    a->onInit = [&](Recorder*) { made = new cMessage("mine"); };
    net.start();
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getOwner(), a);
    EXPECT_EQ(errorOf([&] { b->scheduleAt(1, made); }),
              "scheduleAt(): message 'mine' belongs to module 'Net.a', not to 'Net.b'");
    // Created while no module code runs, so it has no owner. That is why the other tests can pass
    // messages made in test code to a->scheduleAt().
    cMessage outside("outside");
    EXPECT_EQ(outside.getOwner(), nullptr);
    delete made;
}

TEST_F(cSimpleModuleTest, CancelEventTakesTheMessageOutOfTheEventSet) {
    net.start();
    auto* timer = new cMessage("timer");
    a->scheduleAt(1, timer);
    EXPECT_TRUE(timer->isScheduled());
    // Returns the pointer it was given, whether the message was scheduled, idle or null.
    EXPECT_EQ(a->cancelEvent(timer), timer);
    EXPECT_FALSE(timer->isScheduled());
    EXPECT_EQ(a->cancelEvent(timer), timer);  // not scheduled: unchanged
    EXPECT_EQ(a->cancelEvent(nullptr), nullptr);
    // With nothing left in the event set this run delivers nothing and does not move the clock to
    // 10. Otherwise scheduling at 2 below would be refused as past.
    net.runUntil(10);
    EXPECT_TRUE(a->deliveries.empty());
    // A cancelled message can be scheduled again.
    a->scheduleAt(2, timer);
    net.runUntil(10);
    ASSERT_EQ(a->deliveries.size(), 1u);
    EXPECT_EQ(a->deliveries[0].time, SimTime(2.0));
}

TEST_F(cSimpleModuleTest, CancelAndDeleteAcceptsNullScheduledAndIdleMessages) {
    net.start();
    EXPECT_NO_THROW(a->cancelAndDelete(nullptr));
    auto* scheduled = new cMessage("scheduled");
    a->scheduleAt(1, scheduled);
    EXPECT_EQ(net.sim().getFES().getLength(), 1);
    a->cancelAndDelete(scheduled);
    EXPECT_TRUE(net.sim().getFES().isEmpty());
    // Nothing to cancel here, but the message is still handed over for deletion and must not be
    // used again.
    a->cancelAndDelete(new cMessage("idle"));
}

TEST_F(cSimpleModuleTest, SendDirectArrivesAtTheGateModuleNowAndHandsOverOwnership) {
    a->onMessage = [this](Recorder* self, cMessage* msg) {
        // Delivery has made a the owner, which lets it send the message on.
        EXPECT_EQ(msg->getOwner(), self);
        self->sendDirect(msg, b->gate("in"));
    };
    net.start();
    advanceTo(4);  // the advance message is relayed to b
    // The relayed message is an event of its own at the same time, 4. This run makes sure it is
    // delivered even if advanceTo() stopped after the first event.
    net.runUntil(4);
    ASSERT_EQ(b->deliveries.size(), 1u);
    EXPECT_EQ(b->deliveries[0].name, "advance");
    EXPECT_EQ(b->deliveries[0].time, SimTime(4.0));
    EXPECT_EQ(b->deliveries[0].gateId, b->gate("in")->getId());
    // Ownership has passed from a to b by the time b sees the message.
    EXPECT_EQ(b->deliveries[0].ownerAtDelivery, b);
}

TEST_F(cSimpleModuleTest, SendDirectByModuleAndGateName) {
    net.start();
    a->sendDirect(new cMessage("hello"), b, "in");
    // Sending adds no delay: sent at time 0, the message also arrives at 0, so a limit of 0 is
    // enough.
    net.runUntil(0);
    ASSERT_EQ(b->deliveries.size(), 1u);
    EXPECT_EQ(b->deliveries[0].time, SimTime());
}

TEST_F(cSimpleModuleTest, SendDirectErrors) {
    net.start();
    auto* busy = new cMessage("busy");
    a->scheduleAt(1, busy);
    EXPECT_EQ(
        errorOf([&] { a->sendDirect(busy, b->gate("in")); }),
        "sendDirect(): message 'busy' is already scheduled (arrival at t=1s); cancel it first");
    cMessage msg("msg");
    EXPECT_EQ(errorOf([&] { a->sendDirect(&msg, nullptr); }),
              "sendDirect(): the destination gate of message 'msg' is null");
    // The gate lookup on b raises this error, so the text has no "sendDirect():" prefix.
    EXPECT_EQ(errorOf([&] { a->sendDirect(&msg, b, "out"); }), "Module 'Net.b' has no gate 'out'");
    EXPECT_EQ(errorOf([&] { a->sendDirect(nullptr, b->gate("in")); }),
              "sendDirect(): the message is null");
    // None of the refused calls may leave the message in the event set.
    EXPECT_FALSE(msg.isScheduled());
}

TEST_F(cSimpleModuleTest, DefaultHandleMessageNamesTheClass) {
    auto* deaf = net.createModule("Deaf", "deaf", top);
    net.start();
    a->sendDirect(new cMessage("ping"), deaf->addGate("in"));
    // Sending succeeds. The error comes only when the loop delivers the message.
    EXPECT_EQ(errorOf([&] { net.sim().run(); }),
              "Module type Deaf receives message 'ping' but does not override handleMessage()");
    // After an error the failing module stays the context, which shows where it happened.
    EXPECT_EQ(net.sim().getContextModule(), deaf);
}

TEST_F(cSimpleModuleTest, OnlyStackSizeZeroIsSupported) {
    // The constructor is expected to throw. The delete is there only for the case that it does
    // not.
    EXPECT_EQ(
        errorOf([] { delete new BigStack(); }),
        "cSimpleModule: stack size 32768 requested, but only event-driven modules (stack size "
        "0) are supported");
}

}  // namespace
