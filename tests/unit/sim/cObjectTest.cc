// Class names: demangled dynamic class names and type names, cached and stable.
#include <gtest/gtest.h>

#include "sim/cFastScheduler.h"
#include "sim/kelvane.h"

namespace kvtest {
// Checks the names that objects report: class names taken from the dynamic type, readable type
// names, and object names and paths. Nested and Plain give one class inside a namespace and one
// outside.
class Nested : public cObject {};
}  // namespace kvtest

class Plain : public cObject {};

namespace {

TEST(cObjectTest, ClassNameIsTheDemangledDynamicType) {
    kvtest::Nested nested;
    Plain plain;
    // Read through a base reference, so "Plain" can only come from the dynamic type.
    cObject& asBase = plain;
    cMessage msg("m");
    EXPECT_STREQ(cObject().getClassName(), "cObject");
    EXPECT_STREQ(asBase.getClassName(), "Plain");
    EXPECT_STREQ(nested.getClassName(), "kvtest::Nested");
    EXPECT_STREQ(msg.getClassName(), "cMessage");
    // Cached: the same text every time.
    EXPECT_EQ(plain.getClassName(), Plain().getClassName());
}

TEST(cObjectTest, TypeNamesOfPointersAndClasses) {
    EXPECT_STREQ(demangledTypeName(typeid(cScheduler*)), "cScheduler*");
    // The demangler writes const after the type it qualifies.
    EXPECT_STREQ(demangledTypeName(typeid(const cModule*)), "cModule const*");
    EXPECT_STREQ(demangledTypeName(typeid(cFastScheduler)), "cFastScheduler");
    EXPECT_STREQ(demangledTypeName(typeid(int)), "int");
}

TEST(cObjectTest, NamesAndPaths) {
    cObject named("alpha");
    EXPECT_STREQ(named.getName(), "alpha");
    EXPECT_EQ(named.getFullName(), "alpha");
    EXPECT_EQ(named.getFullPath(), "alpha");
    // A null name reads back as an empty string, both from setName() and from the constructor.
    named.setName(nullptr);
    EXPECT_STREQ(named.getName(), "");
    EXPECT_STREQ(cObject(nullptr).getName(), "");
}

}  // namespace
