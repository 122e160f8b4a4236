// Reading the TOML network description with toml++, with file, line and key in every error.
#include "envir/NetworkDescription.h"

#include <toml++/toml.h>

#include <cctype>
#include <cmath>
#include <set>

#include "envir/ConfigFileError.h"
#include "envir/InputFile.h"

namespace {

// Reads a network description from TOML into a tree of plain module descriptions, without creating
// any module. The text is fetched whole, parsed by toml++, and then walked by a reader that checks
// names, types, sizes and nesting while copying the values out. Unknown keys are errors, so a
// misspelt key is reported instead of being ignored. The first problem ends the reading with a
// ConfigFileError, so a caller gets a complete description or none. Whether a module type or a
// size parameter exists is left to the build.
const char* const PLAIN_MODULE_TYPE = "cModule";

// toml++ counts lines from 1 for parsed nodes.
int lineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}
int lineOf(const toml::key& key) {
    return static_cast<int>(key.source().begin.line);
}

// Accepts `node_1` but not `1node`, `a.b` or an empty string. The casts to unsigned char are
// needed because the cctype functions are undefined for negative values, which bytes above 127 can
// be where char is signed.
bool isIdentifier(std::string_view name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// How TOML spells a float that is no finite number.
const char* nonFiniteText(double value) {
    // NaN must be tested first: it compares false with 0 and would otherwise come out as "-inf".
    if (std::isnan(value)) return "nan";
    return value > 0 ? "inf" : "-inf";
}

// Walks one parsed document recursively: readDocument handles the top level, readModule one table,
// and readSubmodules the nested arrays. The file name is the only state, kept for messages.
class DescriptionReader {
  public:
    explicit DescriptionReader(const std::string& fileName) : fileName_(fileName) {}

    ModuleDescription readDocument(const toml::table& root) {
        const toml::node* networkNode = nullptr;
        const toml::node* submodules = nullptr;
        // The nodes are only noted here and read after the loop, because the network's name is
        // needed for messages about its submodules, whatever order the keys come in.
        for (const auto& [key, node] : root) {
            if (key == "network")
                networkNode = &node;
            else if (key == "submodule")
                submodules = &node;
            else
                fail(lineOf(key), "unknown key '" + std::string(key.str()) +
                                      "' (expected [network] and [[submodule]])");
        }
        if (!networkNode) fail(0, "no [network] table");
        const toml::table& networkTable = asTable(*networkNode, "'network'");
        ModuleDescription network = readModule(networkTable, true);
        if (submodules) network.submodules = readSubmodules(*submodules, network.name, 1);
        return network;
    }

  private:
    // `where` names the module in messages: "[network]" or "submodule 'AMobile'".
    ModuleDescription readModule(const toml::table& table, bool isNetwork) {
        std::string where = isNetwork ? "[network]" : "submodule";
        // The name is fetched ahead of the loop so that an error in a key visited before `name`
        // can still say which submodule it concerns. If it is missing or not a string, the message
        // just says "submodule".
        if (const auto* name = table.get_as<std::string>("name"); name && !isNetwork)
            where += " '" + name->get() + "'";
        ModuleDescription module;
        module.line = lineOf(table);
        // The default for a table with no `type` key; the loop overwrites it when there is one.
        module.type = PLAIN_MODULE_TYPE;
        for (const auto& [key, node] : table) {
            std::string name(key.str());
            std::string keyText = "'" + name + "' of " + where;
            if (name == "name")
                module.name = readName(node, keyText, "module name");
            else if (name == "type")
                module.type = readName(node, keyText, "module type");
            else if (name == "parameters")
                module.parameters = readParameters(asTable(node, keyText), where);
            else if (!isNetwork && name == "size")
                readSize(node, keyText, module);
            else if (!isNetwork && name == "gates")
                module.gates = readGates(node, keyText);
            else if (!isNetwork && name == "submodule")
                continue;  // read by the caller, which knows the depth
            else
                fail(lineOf(key), "unknown key '" + name + "' in " + where);
        }
        // An empty name can only mean that the key is absent, since readName already refuses an
        // empty string.
        if (module.name.empty()) fail(module.line, where + " has no name");
        return module;
    }

    // Reads the elements in file order and calls itself for nested arrays. The network's direct
    // submodules are at depth 1, and a level equal to MAX_DEPTH is still accepted. The limit
    // bounds this recursion and also the one that later builds the modules.
    std::vector<ModuleDescription> readSubmodules(const toml::node& node,
                                                  const std::string& parentName, int depth) {
        if (depth > NetworkDescription::MAX_DEPTH)
            fail(lineOf(node), "submodules nested deeper than " +
                                   std::to_string(NetworkDescription::MAX_DEPTH) + " levels");
        const toml::array* array = node.as_array();
        if (!array || !array->is_array_of_tables())
            fail(lineOf(node),
                 "'submodule' of '" + parentName + "' must be an array of tables ([[submodule]])");
        std::vector<ModuleDescription> result;
        std::set<std::string> names;
        for (const toml::node& element : *array) {
            // The array check above guarantees that every element is a table, so the pointer is
            // not null.
            const toml::table& table = *element.as_table();
            ModuleDescription module = readModule(table, false);
            // Names need to be unique only among siblings; the same name may appear again under
            // another parent.
            if (!names.insert(module.name).second)
                fail(module.line,
                     "duplicate module name '" + module.name + "' in '" + parentName + "'");
            if (const toml::node* nested = table.get("submodule"))
                module.submodules = readSubmodules(*nested, module.name, depth + 1);
            result.push_back(std::move(module));
        }
        return result;
    }

    // Shared by module names, module types, gate names and the elements of a gate list; `what`
    // only changes the wording of the message.
    std::string readName(const toml::node& node, const std::string& key, const char* what) {
        const auto* value = node.as_string();
        if (!value) fail(lineOf(node), key + " must be a string");
        const std::string& text = value->get();
        if (!isIdentifier(text))
            fail(lineOf(node), key + ": bad " + what + " '" + text +
                                   "' (letters, digits and '_', not starting with a digit)");
        return text;
    }

    // Stores either a literal number or the name of a parameter whose value is looked up when the
    // network is built. A table without this key never gets here and keeps its default size kind.
    void readSize(const toml::node& node, const std::string& key, ModuleDescription& module) {
        // Set before any check because the errors below use it, and kept because the builder
        // reports a bad parameter value at this line.
        module.sizeLine = lineOf(node);
        // Matches TOML integers only: `3` is taken, while `3.0` falls through to the error at the
        // end.
        if (const auto* number = node.as_integer()) {
            int64_t size = number->get();
            if (size < 0 || size > NetworkDescription::MAX_VECTOR_SIZE)
                fail(module.sizeLine, key + " = " + std::to_string(size) +
                                          ": a vector size must lie in 0.." +
                                          std::to_string(NetworkDescription::MAX_VECTOR_SIZE));
            module.sizeKind = ModuleDescription::SizeKind::NUMBER;
            module.sizeNumber = static_cast<long>(size);
            return;
        }
        if (const auto* name = node.as_string(); name && isIdentifier(name->get())) {
            module.sizeKind = ModuleDescription::SizeKind::PARAMETER;
            module.sizeParameter = name->get();
            return;
        }
        fail(module.sizeLine, key +
                                  " must be a non-negative integer or the name of a parameter "
                                  "of the enclosing module");
    }

    std::vector<std::string> readGates(const toml::node& node, const std::string& key) {
        const toml::array* array = node.as_array();
        if (!array) fail(lineOf(node), key + " must be an array of gate names");
        std::vector<std::string> gates;
        for (const toml::node& element : *array) {
            std::string gate = readName(element, key, "gate name");
            // A linear search keeps the gates in file order, which is the order in which the
            // builder adds them.
            for (const std::string& existing : gates)
                if (existing == gate)
                    fail(lineOf(element), key + ": duplicate gate '" + gate + "'");
            gates.push_back(gate);
        }
        return gates;
    }

    std::vector<ParameterDescription> readParameters(const toml::table& table,
                                                     const std::string& where) {
        std::vector<ParameterDescription> parameters;
        // toml++ keeps a table's keys sorted, so the parameters come out in name order, not file
        // order. TOML forbids repeated keys, so no duplicate check is needed.
        for (const auto& [key, node] : table) {
            std::string name(key.str());
            std::string fullKey = "parameter '" + name + "' of " + where;
            if (!isIdentifier(name))
                fail(lineOf(key), "bad parameter name '" + name + "' in " + where);
            parameters.push_back({name, readValue(node, fullKey), lineOf(key)});
        }
        return parameters;
    }

    // The TOML type decides the kind, with no conversion: `3` is an integer, `3.0` a double and
    // `"2+3"` a plain string. Only `{ expr = "2+3" }` is kept as an expression, to be evaluated
    // during the build.
    ParameterValue readValue(const toml::node& node, const std::string& key) {
        if (const auto* v = node.as_boolean()) return ParameterValue::ofBool(v->get());
        if (const auto* v = node.as_integer())
            return ParameterValue::ofLong(static_cast<long>(v->get()));
        if (const auto* v = node.as_floating_point()) {
            // TOML spells nan and inf as floats; a parameter takes finite numbers only.
            if (!std::isfinite(v->get()))
                fail(lineOf(node),
                     key + " must be a finite number, but is " + nonFiniteText(v->get()));
            return ParameterValue::ofDouble(v->get());
        }
        if (const auto* v = node.as_string()) return ParameterValue::ofString(v->get());
        if (const auto* table = node.as_table()) {
            const toml::node* expr = table->get("expr");
            // The table must hold `expr` and nothing else; an extra key beside it leads to the
            // type error below.
            if (table->size() == 1 && expr && expr->is_string())
                return ParameterValue::ofExpression(expr->as_string()->get());
        }
        fail(lineOf(node), key +
                               " has the wrong type: expected a boolean, integer, float, "
                               "string or { expr = \"...\" }");
    }

    // The reference points into the parsed document, which fromText keeps alive until reading is
    // done.
    const toml::table& asTable(const toml::node& node, const std::string& key) {
        const toml::table* table = node.as_table();
        if (!table) fail(lineOf(node), key + " must be a table");
        return *table;
    }

    // Being noreturn lets readValue end without a return statement, and lets callers use a pointer
    // right after a failed check would have thrown.
    [[noreturn]] void fail(int line, const std::string& text) {
        throw ConfigFileError(fileName_, line, text);
    }

    std::string fileName_;
};

}  // namespace

NetworkDescription NetworkDescription::load(const std::string& fileName) {
    return fromText(InputFile::read(fileName, "cannot read the network description"), fileName);
}

NetworkDescription NetworkDescription::fromText(const std::string& text,
                                                const std::string& fileName) {
    NetworkDescription description;
    description.fileName_ = fileName;
    toml::table root;
    try {
        // Only the parser runs inside the try block; errors from the reader already carry file and
        // line and pass through unchanged.
        root = toml::parse(text, fileName);
    } catch (const toml::parse_error& error) {
        throw ConfigFileError(fileName, static_cast<int>(error.source().begin.line),
                              std::string(error.description()));
    }
    description.network_ = DescriptionReader(fileName).readDocument(root);
    return description;
}
