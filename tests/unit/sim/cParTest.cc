// Module parameters: every stored type read as every type, with the exact error texts.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "TestNetwork.h"
#include "sim/kelvane.h"

namespace {

// Checks how a parameter stored as one type reads as another, and the exact error text when it
// must not. Most of this is one table: a row stores a value, readAs() makes the read that a Read
// value selects, and the value or the error comes back as one string to compare. The other tests
// cover implicit conversions, missing parameters and a parameter's own text and path.
enum class Read { DOUBLE, LONG, INT, UNSIGNED, BOOL, STRING };

// Reads the parameter as `read` and returns the value as text, or the error text.
std::string readAs(const cPar& p, Read read) {
    // Both outcomes end up as a string. The "value " prefix keeps a successful read apart from an
    // error text, even for a stored string.
    try {
        switch (read) {
            case Read::DOUBLE:
                // std::to_string() writes six decimals, so 2.5 is expected as "2.500000" here,
                // while the error texts show it as 2.5.
                return "value " + std::to_string(p.doubleValue());
            case Read::LONG:
                return "value " + std::to_string(p.longValue());
            case Read::INT:
                return "value " + std::to_string(p.intValue());
            case Read::UNSIGNED:
                return "value " + std::to_string(p.unsignedValue());
            case Read::BOOL:
                return std::string("value ") + (p.boolValue() ? "true" : "false");
            case Read::STRING:
                return std::string("value ") + p.stringValue();
        }
    } catch (const cRuntimeError& e) {
        return e.what();
    }
    // Reached only if read is none of the enumerators, since each case returns or throws.
    return "";
}

class cParTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cModule* top = net.createSystemModule("", "Net");
        // An element of a vector, so the error texts must include the index, as in Net.node[0].
        node = net.createModule("cModule", "node", top, 0, 2);
    }
    TestNetwork net;
    cModule* node = nullptr;
};

TEST_F(cParTest, ConversionsAsATable) {
    struct Case {
        // Each row picks its own setter, and with it the stored type: 20 as a long and 20.0 as a
        // double are separate rows.
        std::function<void(cPar&)> set;
        Read read;
        std::string expected;
    };
    // The common start of the error texts. Each row adds the wanted type and the reason.
    const std::string err = "Parameter 'p' of module 'Net.node[0]' cannot be read as ";
    // The limits are tested from both sides: 4294967295 reads as unsigned int and 4294967296 does
    // not, -2147483648 reads as int and -2147483649 does not. When two reasons apply, one is
    // reported: -0.5 read as unsigned int is "not an integer", not "negative". A string is never
    // parsed, so "12" does not read as a long. Rows beyond 32 bits need a 64-bit long.
    const Case cases[] = {
        // doubles from numbers
        {[](cPar& p) { p.setDoubleValue(2.5); }, Read::DOUBLE, "value 2.500000"},
        {[](cPar& p) { p.setLongValue(7); }, Read::DOUBLE, "value 7.000000"},
        // integers from integers and integral doubles
        {[](cPar& p) { p.setLongValue(-5); }, Read::LONG, "value -5"},
        {[](cPar& p) { p.setDoubleValue(3.0); }, Read::INT, "value 3"},
        {[](cPar& p) { p.setDoubleValue(-3.0); }, Read::LONG, "value -3"},
        {[](cPar& p) { p.setLongValue(20); }, Read::UNSIGNED, "value 20"},
        {[](cPar& p) { p.setDoubleValue(20.0); }, Read::UNSIGNED, "value 20"},
        {[](cPar& p) { p.setLongValue(4294967295L); }, Read::UNSIGNED, "value 4294967295"},
        {[](cPar& p) { p.setLongValue(2147483647L); }, Read::INT, "value 2147483647"},
        {[](cPar& p) { p.setLongValue(-2147483648L); }, Read::INT, "value -2147483648"},
        // what must not convert
        {[](cPar& p) { p.setLongValue(-1); }, Read::UNSIGNED, err + "unsigned int: -1 is negative"},
        {[](cPar& p) { p.setDoubleValue(-1.0); }, Read::UNSIGNED,
         err + "unsigned int: -1 is negative"},
        {[](cPar& p) { p.setLongValue(4294967296L); }, Read::UNSIGNED,
         err + "unsigned int: 4294967296 is out of range for unsigned int"},
        {[](cPar& p) { p.setDoubleValue(2.5); }, Read::LONG, err + "long: 2.5 is not an integer"},
        {[](cPar& p) { p.setDoubleValue(0.5); }, Read::INT, err + "int: 0.5 is not an integer"},
        {[](cPar& p) { p.setDoubleValue(-0.5); }, Read::UNSIGNED,
         err + "unsigned int: -0.5 is not an integer"},
        {[](cPar& p) { p.setLongValue(3000000000L); }, Read::INT,
         err + "int: 3000000000 is out of range for int"},
        {[](cPar& p) { p.setLongValue(-2147483649L); }, Read::INT,
         err + "int: -2147483649 is out of range for int"},
        {[](cPar& p) { p.setDoubleValue(1e20); }, Read::LONG, err + "long: 1e+20 is out of range"},
        {[](cPar& p) { p.setDoubleValue(std::nan("")); }, Read::LONG,
         err + "long: nan is not finite"},
        {[](cPar& p) { p.setStringValue("abc"); }, Read::DOUBLE,
         err + "double: it is a string (\"abc\")"},
        {[](cPar& p) { p.setStringValue("12"); }, Read::LONG,
         err + "long: it is a string (\"12\")"},
        {[](cPar& p) { p.setBoolValue(true); }, Read::INT, err + "int: it is a bool (true)"},
        {[](cPar& p) { p.setBoolValue(false); }, Read::DOUBLE,
         err + "double: it is a bool (false)"},
        // bools only from bools, strings only from strings
        {[](cPar& p) { p.setBoolValue(true); }, Read::BOOL, "value true"},
        {[](cPar& p) { p.setLongValue(1); }, Read::BOOL, err + "bool: it is a number (1)"},
        {[](cPar& p) { p.setStringValue("true"); }, Read::BOOL,
         err + "bool: it is a string (\"true\")"},
        {[](cPar& p) { p.setStringValue("x.dae"); }, Read::STRING, "value x.dae"},
        {[](cPar& p) { p.setDoubleValue(1.5); }, Read::STRING,
         err + "string: it is a number (1.5)"},
        {[](cPar& p) { p.setBoolValue(true); }, Read::STRING, err + "string: it is a bool (true)"},
    };
    int row = 0;
    for (const Case& c : cases) {
        // addPar() gives the same parameter for the same name, so the rows share p and each setter
        // replaces both the value and the type left by the row before.
        cPar& p = node->addPar("p");
        c.set(p);
        // Rows are counted from 0, in the order of the table.
        EXPECT_EQ(readAs(p, c.read), c.expected) << "row " << row;
        ++row;
    }
}

TEST_F(cParTest, ImplicitConversionsUseTheCheckedReads) {
    TestNetwork::setLong(node, "trailLength", -1);
    TestNetwork::setDouble(node, "speed", 2.0);
    unsigned int length = 0;
    // The assignment converts the parameter to unsigned int, which must throw before length is
    // written. An unchecked cast would turn -1 into 4294967295.
    EXPECT_THROW(length = node->par("trailLength"), cRuntimeError);
    EXPECT_EQ(length, 0u);
    // One stored 2.0 serves both reads. The int read works only because the value has no fraction.
    int speed = node->par("speed");
    double speedDouble = node->par("speed");
    EXPECT_EQ(speed, 2);
    EXPECT_EQ(speedDouble, 2.0);
}

TEST_F(cParTest, MissingParameterNamesModuleAndParameter) {
    try {
        node->par("trailLength");
        FAIL() << "no error";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(), "Module 'Net.node[0]' has no parameter 'trailLength'");
    }
    // The failed par() call must not have created the parameter.
    EXPECT_FALSE(node->hasPar("trailLength"));
}

TEST_F(cParTest, TextPathAndTypes) {
    cPar& s = node->addPar("color");
    s.setStringValue("a\"b");
    // str() gives the quoted form with the inner quote escaped, while stdstringValue() below gives
    // the text as it was stored.
    EXPECT_EQ(s.str(), "\"a\\\"b\"");
    EXPECT_EQ(s.getFullPath(), "Net.node[0].color");
    EXPECT_EQ(s.getType(), cPar::Type::STRING);
    EXPECT_FALSE(s.isNumeric());
    EXPECT_EQ(s.stdstringValue(), "a\"b");
    cPar& d = node->addPar("speed");
    d.setDoubleValue(0.1);
    // The short form, without the further digits of the binary value nearest to 0.1.
    EXPECT_EQ(d.str(), "0.1");
    EXPECT_TRUE(d.isNumeric());
    // A second addPar of the same name gives the same parameter, so the later value wins.
    EXPECT_EQ(&node->addPar("speed"), &d);
    // "color" and "speed". The repeated addPar() adds nothing.
    EXPECT_EQ(node->getNumParams(), 2);
    // Without an owner module the error text leaves out "of module" and starts with the parameter
    // alone.
    cPar loose("x", nullptr);
    loose.setLongValue(-1);
    EXPECT_EQ(readAs(loose, Read::UNSIGNED),
              "Parameter 'x' cannot be read as unsigned int: -1 is negative");
}

}  // namespace
