// check_and_cast: the successful cast and the two exact error texts.
#include <gtest/gtest.h>

#include "TestNetwork.h"
#include "sim/kelvane.h"

// Checks check_and_cast on casts that succeed and on casts that throw, comparing the whole message
// of each cRuntimeError. castError turns a throw into a string, and TestNetwork supplies the
// modules being cast.
class CastTarget : public cSimpleModule {};
REGISTER_MODULE_TYPE(CastTarget)

namespace {

std::string castError(cObject* p) {
    try {
        check_and_cast<cSimpleModule*>(p);
    } catch (const cRuntimeError& e) {
        return e.what();
    }
    // Reached only when the cast did not throw; the empty text then fails the comparison with the
    // expected message.
    return "";
}

TEST(checkandcastTest, CastsToTheDynamicType) {
    TestNetwork net;
    cModule* top = net.createSystemModule("", "Net");
    cModule* target = net.createModule("CastTarget", "target", top);
    EXPECT_EQ(check_and_cast<CastTarget*>(target), target);
    EXPECT_EQ(check_and_cast<cSimpleModule*>(target), target);
}

TEST(checkandcastTest, ErrorTexts) {
    TestNetwork net;
    cModule* top = net.createSystemModule("", "Net");
    // The index 2 shows up in the expected path Net.hub[2]; the size 4 does not.
    cModule* hub = net.createModule("cModule", "hub", top, 2, 4);
    cMessage msg("tick");
    EXPECT_EQ(castError(nullptr),
              "check_and_cast(): cannot cast NULL pointer to type 'cSimpleModule*'");
    EXPECT_EQ(castError(hub),
              "check_and_cast(): cannot cast (cModule *)Net.hub[2] to type 'cSimpleModule*'");
    EXPECT_EQ(castError(&msg),
              "check_and_cast(): cannot cast (cMessage *)tick to type 'cSimpleModule*'");
    try {
        // Written out because castError fixes the target type to cSimpleModule*.
        check_and_cast<CastTarget*>(static_cast<cModule*>(top));
        FAIL() << "no error";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(),
                     "check_and_cast(): cannot cast (cModule *)Net to type 'CastTarget*'");
    }
}

}  // namespace
