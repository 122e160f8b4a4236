// Building networks from a description and a configuration: modules, vectors, parameters,
// gates, and errors that name file, line and key.
#include <gtest/gtest.h>

#include "ErrorText.h"
#include "TestNetwork.h"
#include "envir/ConfigFileError.h"
#include "envir/ExpressionEvaluator.h"
#include "envir/IniConfiguration.h"
#include "envir/NetworkBuilder.h"
#include "envir/NetworkDescription.h"

namespace {

// The vector takes its size from the parameter `count`, so three nodes with one radio each are
// built. The expression for `x` uses `width`, which `node` lacks and its parent has. `radio` is no
// vector, which makes its `index + 1` a check of the index seen by a scalar module.
const char* const NETWORK = R"([network]
name = "Net"
[network.parameters]
count = 3
width = 600.0
half = { expr = "600 / 2" }

[[submodule]]
name = "node"
size = "count"
gates = ["in"]
[submodule.parameters]
x = { expr = "index * 10 + width" }
label = "plain"
speed = 1.5

[[submodule.submodule]]
name = "radio"
[submodule.submodule.parameters]
power = { expr = "index + 1" }

[[submodule]]
name = "hub"
gates = ["in", "ctl"]
)";

// Each test gets its own simulation, configuration and evaluator. `build` runs the whole path from
// two texts to a module tree, and the tests then look at the tree through `module`. The random
// generator for parameters is separate from those of the simulation, and one test depends on that.
class NetworkBuilderTest : public ::testing::Test {
  protected:
    // The configuration is stored in the fixture and so outlives the build, while the description
    // is local and gone on return. An exception may come from the INI text, the description or the
    // build itself, and `errorOf` receives it whichever step raised it.
    cModule* build(const std::string& description, const std::string& ini = "[General]\n",
                   const std::string& configName = "") {
        config = IniConfiguration::fromText(ini, "run.ini", configName);
        NetworkDescription d = NetworkDescription::fromText(description, "net.toml");
        return NetworkBuilder(net.sim(), *config, evaluator).build(d);
    }
    // Catches `std::exception` because the steps behind `build` need not all fail with the same
    // type.
    std::string errorOf(const std::string& description, const std::string& ini = "[General]\n") {
        return errorTextOf<std::exception>([&] { build(description, ini); });
    }
    // Gives null for a path that does not exist, which tests use to show that a module was not
    // built.
    cModule* module(const char* path) { return net.sim().getModuleByPath(path); }

    TestNetwork net;
    std::unique_ptr<IniConfiguration> config;
    // Must stay above `evaluator`: members are initialised in the order of declaration, and the
    // evaluator is constructed from this generator.
    std::mt19937 parameterRng{99};
    ExpressionEvaluator evaluator{parameterRng};
};

TEST_F(NetworkBuilderTest, BuildsTheTreeWithNamesIndicesAndIds) {
    cModule* top = build(NETWORK);
    EXPECT_EQ(net.sim().getSystemModule(), top);
    EXPECT_EQ(top->getFullPath(), "Net");
    // Counts direct children, so the radios inside the nodes are not among the four.
    ASSERT_EQ(top->getSubmodules().size(), 4u);  // node[0..2], hub
    for (int i = 0; i < 3; ++i) {
        cModule* node = top->getSubmodule("node", i);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getIndex(), i);
        EXPECT_EQ(node->getVectorSize(), 3);
        EXPECT_EQ(node->getFullPath(), "Net.node[" + std::to_string(i) + "]");
        EXPECT_TRUE(node->hasGate("in"));
        EXPECT_NE(node->getSubmodule("radio"), nullptr);
    }
    EXPECT_FALSE(module("Net.hub")->isVector());
    EXPECT_TRUE(module("Net.hub")->hasGate("ctl"));
    // Every module is registered: 1 + 3 nodes + 3 radios + 1 hub.
    EXPECT_EQ(net.sim().getLastModuleId(), 8);
}

TEST_F(NetworkBuilderTest, BindsLiteralsAndExpressions) {
    build(NETWORK);
    EXPECT_EQ(module("Net")->par("count").getType(), cPar::Type::INT);
    EXPECT_EQ(module("Net")->par("count").longValue(), 3);
    // 600 / 2, evaluated from the expression text during the build.
    EXPECT_EQ(module("Net")->par("half").doubleValue(), 300);
    // 2 * 10 + 600 = 620.
    EXPECT_EQ(module("Net.node[2]")->par("x").doubleValue(), 620);  // its index, parent's width
    EXPECT_EQ(module("Net.node[2]")->par("x").intValue(), 620);  // an integral double reads as int
    EXPECT_STREQ(module("Net.node[0]")->par("label").stringValue(), "plain");
    EXPECT_EQ(module("Net.node[1].radio")->par("power").doubleValue(),
              1);  // not in a vector: index 0
}

// Overrides have to be in place before a vector is sized: with `count` at 2, `node[2]` is never
// created. The speed of `node[1]` becomes 1 * 2 = 2 in place of the literal 1.5, so an override
// may itself be an expression using the index. Config B is not selected, which leaves `power` at
// 7.
TEST_F(NetworkBuilderTest, ConfigurationEntriesOverrideTheDescription) {
    build(NETWORK, R"([General]
Net.count = 2
**.node[*].speed = index * 2
**.node[1].label = "second"
**.hub.extra = true
**.radio.power = 7
[Config B]
**.radio.power = 8
)");
    EXPECT_EQ(module("Net")->par("count").doubleValue(), 2);
    EXPECT_EQ(module("Net.node[2]"), nullptr);  // the vector is sized by the overridden value
    EXPECT_EQ(module("Net.node[1]")->par("speed").doubleValue(), 2);
    EXPECT_STREQ(module("Net.node[1]")->par("label").stringValue(), "second");
    // The label entry names index 1 alone, so element 0 keeps the value from the description.
    EXPECT_STREQ(module("Net.node[0]")->par("label").stringValue(), "plain");
    EXPECT_TRUE(module("Net.hub")->par("extra").boolValue());  // set by the configuration alone
    EXPECT_EQ(module("Net.node[0].radio")->par("power").doubleValue(), 7);
    EXPECT_FALSE(module("Net.hub")->hasPar("power"));  // in neither: does not exist
    // `hasPar` is the question to ask first, since `par` throws for an unknown name and does not
    // return an empty parameter.
    EXPECT_THROW(module("Net.hub")->par("power"), cRuntimeError);
}

// Three values compete for `power`: 1 from the description's expression, 7 from [General] and 8
// from the selected section.
TEST_F(NetworkBuilderTest, TheSelectedConfigWins) {
    config = IniConfiguration::fromText("[General]\n**.power = 7\n[Config B]\n**.power = 8\n",
                                        "run.ini", "B");
    NetworkDescription d = NetworkDescription::fromText(NETWORK, "net.toml");
    NetworkBuilder(net.sim(), *config, evaluator).build(d);
    EXPECT_EQ(module("Net.node[0].radio")->par("power").doubleValue(), 8);
}

// `n` is the double 2.0, accepted as a size because it has no fraction, and it gives `a[0]` and
// `a[1]`. `z` is 0 and adds no module, so the parent ends up with two children. A size of 1.5 is
// refused, as the error table below shows.
TEST_F(NetworkBuilderTest, VectorsSizedByZeroOrAnIntegralDouble) {
    build(
        "[network]\nname = \"N\"\n[network.parameters]\nn = 2.0\nz = 0\n"
        "[[submodule]]\nname = \"a\"\nsize = \"n\"\n[[submodule]]\nname = \"b\"\nsize = \"z\"\n");
    EXPECT_NE(module("N.a[1]"), nullptr);
    EXPECT_EQ(module("N")->getSubmodules().size(), 2u);
}

TEST_F(NetworkBuilderTest, ParameterDrawsLeaveRNGZeroAlone) {
    build(NETWORK, "[General]\n**.node[*].speed = uniform(0, 1)\n");
    std::mt19937 fresh(1);  // TestNetwork seeds RNG 0 with 1
    // The first number of RNG 0 must equal the first number of a fresh generator with the same
    // seed. A single draw taken from it during the build would shift the sequence and break this.
    EXPECT_EQ(net.sim().getRNG(0)(), fresh());
    // Each element evaluates the expression for itself; one shared draw would make the speeds
    // equal.
    EXPECT_NE(module("Net.node[0]")->par("speed").doubleValue(),
              module("Net.node[1]")->par("speed").doubleValue());
}

TEST_F(NetworkBuilderTest, ErrorsNameTheFileTheLineAndTheKey) {
    const std::string head = "[network]\nname = \"N\"\n[network.parameters]\nn = 1.5\ns = \"x\"\n";
    struct Case {
        std::string description;
        std::string ini;
        std::string expected;
    };
    const Case cases[] = {
        {head + "[[submodule]]\nname = \"a\"\ntype = \"NoSuchType\"\n", "[General]\n",
         "net.toml:6: Class \"NoSuchType\" not found"},
        {head + "[[submodule]]\nname = \"a\"\ntype = \"cFastScheduler\"\n", "[General]\n",
         "net.toml:6: 'cFastScheduler' is not a module type"},
        {head + "[[submodule]]\nname = \"a\"\nsize = \"missing\"\n", "[General]\n",
         "net.toml:8: vector size 'missing' of submodule 'a': 'N' has no parameter 'missing'"},
        {head + "[[submodule]]\nname = \"a\"\nsize = \"n\"\n", "[General]\n",
         "net.toml:8: vector size 'n' of submodule 'a': parameter 'N.n' = 1.5 is not an integer"},
        {head + "[[submodule]]\nname = \"a\"\nsize = \"s\"\n", "[General]\n",
         "net.toml:8: vector size 's' of submodule 'a': parameter 'N.s' = \"x\" is not an integer"},
        {head + "[[submodule]]\nname = \"a\"\nsize = \"n\"\n", "[General]\nN.n = -2\n",
         "net.toml:8: vector size 'n' of submodule 'a': parameter 'N.n' = -2 is not an integer"},
        {head + "x = { expr = \"n +\" }\n", "[General]\n",
         "net.toml:6: parameter 'x' of 'N': cannot evaluate \"n +\": "},
        {head, "[General]\n\n**.y = nosuch * 2\n",
         "run.ini:3: parameter 'y' of 'N': cannot evaluate \"nosuch * 2\": "},
    };
    for (const Case& c : cases) {
        std::string error = errorOf(c.description, c.ini);
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "got: " << error << "\nfor:\n"
                                                  << c.description;
        // A failed build can leave part of a network behind. All cases share one simulation, so it
        // is emptied before the next case builds into it.
        net.sim().deleteNetwork();
    }
}

}  // namespace
