// The TOML network description: what it reads, and errors that name file, line and key.
#include <gtest/gtest.h>

#include "ErrorText.h"
#include "envir/ConfigFileError.h"
#include "envir/NetworkDescription.h"

namespace {

// Used for error messages; `fromText` gets the content directly and needs no such file.
const char* const FILE_NAME = "net.toml";

// The parsed description is discarded, as the interest is in the message of the `ConfigFileError`.
std::string errorOf(const std::string& text) {
    return errorTextOf<ConfigFileError>([&] { NetworkDescription::fromText(text, FILE_NAME); });
}

// Reads one text that uses the different forms side by side. The three ways to give a size are a
// string naming a parameter, a number, and no `size` key at all, and each leads to its own
// `SizeKind`. `inner` ends up inside `node` because a `[[submodule.submodule]]` table belongs to
// the latest `[[submodule]]` before it.
TEST(NetworkDescriptionTest, ReadsModulesVectorsGatesAndParameters) {
    NetworkDescription d = NetworkDescription::fromText(R"toml([network]
name = "Net"
[network.parameters]
count = 3
flag = true
width = 600.0
label = "x"

[[submodule]]
name = "node"
type = "cModule"
size = "count"
gates = ["in", "ctl"]
[submodule.parameters]
x = { expr = "uniform(0, width)" }

[[submodule.submodule]]
name = "inner"
size = 2

[[submodule]]
name = "single"
)toml",
                                                        FILE_NAME);
    // A reference into `d`, as is `node` below, so `d` has to stay alive until the last check.
    const ModuleDescription& net = d.getNetwork();
    EXPECT_EQ(net.name, "Net");
    // The text gives no type for the network, so this is the default.
    EXPECT_EQ(net.type, "cModule");
    ASSERT_EQ(net.parameters.size(), 4u);
    // The size assertions are fatal because the lines after them index into the vectors.
    ASSERT_EQ(net.submodules.size(), 2u);
    const ModuleDescription& node = net.submodules[0];
    EXPECT_EQ(node.sizeKind, ModuleDescription::SizeKind::PARAMETER);
    EXPECT_EQ(node.sizeParameter, "count");
    EXPECT_EQ(node.sizeLine, 12);
    EXPECT_EQ(node.gates, (std::vector<std::string>{"in", "ctl"}));
    ASSERT_EQ(node.parameters.size(), 1u);
    EXPECT_EQ(node.parameters[0].value.getKind(), ParameterValue::Kind::EXPRESSION);
    // The text of `expr` is kept unevaluated, without its table.
    EXPECT_EQ(node.parameters[0].value.text(), "uniform(0, width)");
    EXPECT_EQ(node.parameters[0].line, 15);
    ASSERT_EQ(node.submodules.size(), 1u);
    EXPECT_EQ(node.submodules[0].sizeKind, ModuleDescription::SizeKind::NUMBER);
    EXPECT_EQ(node.submodules[0].sizeNumber, 2);
    EXPECT_EQ(net.submodules[1].sizeKind, ModuleDescription::SizeKind::SCALAR);
}

// TOML literals arrive with a type, so -4 is an INT and 2.5 a DOUBLE. This differs from INI
// entries, where a number is kept as an expression.
TEST(NetworkDescriptionTest, LiteralsKeepTheirTypes) {
    NetworkDescription d = NetworkDescription::fromText(
        "[network]\nname = \"N\"\n[network.parameters]\nb = false\ni = -4\nf = 2.5\ns = \"\"\n",
        FILE_NAME);
    // Looked up by name, so the checks do not depend on the order in which parameters are listed.
    std::map<std::string, ParameterValue> byName;
    for (const auto& p : d.getNetwork().parameters) byName.emplace(p.name, p.value);
    EXPECT_EQ(byName.at("b").getKind(), ParameterValue::Kind::BOOL);
    EXPECT_FALSE(byName.at("b").boolValue());
    EXPECT_EQ(byName.at("i").getKind(), ParameterValue::Kind::INT);
    EXPECT_EQ(byName.at("i").longValue(), -4);
    EXPECT_EQ(byName.at("f").getKind(), ParameterValue::Kind::DOUBLE);
    EXPECT_EQ(byName.at("f").doubleValue(), 2.5);
    EXPECT_EQ(byName.at("s").getKind(), ParameterValue::Kind::STRING);
}

TEST(NetworkDescriptionTest, ErrorsNameTheFileTheLineAndTheKey) {
    const std::string head = "[network]\nname = \"Net\"\n";  // lines 1-2
    struct Case {
        std::string text;
        const char* expected;
    };
    const Case cases[] = {
        {head + "name2 = 1\n", "net.toml:3: unknown key 'name2' in [network]"},
        {head + "[[submodule]]\nname = \"a\"\nsise = 3\n",
         "net.toml:5: unknown key 'sise' in submodule 'a'"},
        {head + "[[submodule]]\nname = \"a\"\ntype = 5\n",
         "net.toml:5: 'type' of submodule 'a' must be a string"},
        {head + "[[submodule]]\nname = \"a.b\"\n",
         "net.toml:4: 'name' of submodule 'a.b': bad module name 'a.b'"},
        {head + "[[submodule]]\nname = \"a\"\n[[submodule]]\nname = \"a\"\n",
         "net.toml:5: duplicate module name 'a' in 'Net'"},
        {head + "[[submodule]]\nname = \"a\"\nsize = -1\n",
         "net.toml:5: 'size' of submodule 'a' = -1: a vector size must lie in 0..1000000"},
        {head + "[[submodule]]\nname = \"a\"\nsize = 2.5\n",
         "net.toml:5: 'size' of submodule 'a' must be a non-negative integer or the name of a "
         "parameter"},
        {head + "[[submodule]]\nname = \"a\"\ngates = \"in\"\n",
         "net.toml:5: 'gates' of submodule 'a' must be an array of gate names"},
        {head + "[[submodule]]\ntype = \"cModule\"\n", "net.toml:3: submodule has no name"},
        {head + "[network.parameters]\nxs = [1, 2]\n",
         "net.toml:4: parameter 'xs' of [network] has the wrong type"},
        {head + "[network.parameters]\nx = { expr = \"1\", other = 2 }\n",
         "net.toml:4: parameter 'x' of [network] has the wrong type"},
        {head + "[network.parameters]\nx = { exp = \"1\" }\n",
         "net.toml:4: parameter 'x' of [network] has the wrong type"},
        {head + "[other]\n",
         "net.toml:3: unknown key 'other' (expected [network] and [[submodule]])"},
        {"[networks]\nname = \"N\"\n", "net.toml:1: unknown key 'networks'"},
        {"[network]\ntype = \"cModule\"\n", "net.toml:1: [network] has no name"},
        {"# nothing\n", "net.toml: no [network] table"},
        {head + "size = = 3\n", "net.toml:3: "},
        {head + "[network]\n", "net.toml:3: "},
    };
    for (const Case& c : cases) {
        std::string error = errorOf(c.text);
        // Compares the beginning of the message, since some rows leave out its end.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "got: " << error << "\nfor:\n" << c.text;
    }
}

TEST(NetworkDescriptionTest, AMissingFileIsNamed) {
    // This goes through `load`, which opens a file, so `errorOf` cannot be used. `FAIL` ends the
    // test if nothing is thrown, and a different exception type would pass the handler and be
    // reported by GoogleTest. The whole message is compared here, not just its start.
    try {
        NetworkDescription::load("/no/such/net.toml");
        FAIL() << "no error";
    } catch (const ConfigFileError& error) {
        EXPECT_STREQ(error.what(), "/no/such/net.toml: cannot read the network description");
    }
}

}  // namespace
