// Tests of the change feeds through the map server: a table of steps (moves, links up and down,
// a node that goes and comes back), after each of which the JSON delta applied to the client's
// previous state equals the whole state, and the KML Update applied to the scene equals a fresh
// scene; every KML document validates against the schema with Google's extensions.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "model/ChangeFeedEndpoints.h"
#include "model/KmlMapHttpServer.h"
#include "model/MobileNode.h"
#include "tests/fixtures/model/ModelNetwork.h"

using nlohmann::json;

namespace {

// Runs four scripted nodes behind the map server and plays the part of its two kinds of client. A
// test writes positions into the script, one simulated step moves the nodes, and the server's
// reply is applied to a ClientState (JSON) or to a libxml2 tree (KML). The result is compared with
// a complete reply fetched before the next step. Replies have to be applied in order, as each
// request builds on the sequence number or cookie of the one before. The script is shared by the
// whole process, so the fixture clears it around each test.
const std::string SCHEMA = std::string(KV_SOURCE_DIR) + "/../shared/kml-schema/kml22gx.xsd";
constexpr const char* HOST = "localhost";
constexpr double STEP = 0.1;

// Where each scripted node stands from its next step on, by full name.
std::map<std::string, std::pair<double, double>> script;

}  // namespace

// A mobile node that walks to the positions the test writes into `script`.
class ScriptedNode : public MobileNode {
  protected:
    // A node without an entry stays where it is. Entries are not used up: a position holds for
    // later steps until a test overwrites it.
    void move() override {
        auto it = script.find(getFullName());
        if (it == script.end()) return;
        x = it->second.first;
        y = it->second.second;
    }
};
// Lets the network create the class by the name that the fixture puts into NodeParams::type.
REGISTER_MODULE_TYPE(ScriptedNode)

// The map server's replies without the socket, the header cut off.
class FeedServer : public KmlMapHttpServer {
  public:
    std::string body(const std::string& uri) {
        std::string reply = getReplyFor(uri.c_str());
        // The first blank line ends the header, and 4 is the length of its two line ends. A reply
        // without one comes back whole.
        size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? reply : reply.substr(end + 4);
    }
    std::string reply(const std::string& uri) { return getReplyFor(uri.c_str()); }
};

namespace {

// The map page's view of the network: nodes with name and point, and the links.
struct ClientState {
    std::map<int, std::tuple<std::string, double, double>> nodes;
    // A link is an ordered pair, so a link going down must name its ends in the same order as when
    // it came up.
    std::set<std::pair<int, int>> links;
    bool operator==(const ClientState&) const = default;
};

// gtest finds this function through the argument's namespace, so it has to stay beside
// ClientState.
void PrintTo(const ClientState& state, std::ostream* out) {
    for (const auto& [id, node] : state.nodes)
        *out << "\n  node " << id << " " << std::get<0>(node) << " " << std::get<1>(node) << ","
             << std::get<2>(node);
    for (const auto& [first, second] : state.links) *out << "\n  link " << first << "-" << second;
}

void applyDelta(ClientState& state, const json& delta) {
    // A full reply replaces everything, so the old state must go before the nodes and links are
    // read.
    if (delta["full"].get<bool>()) state = {};
    for (const json& node : delta["nodes"]) {
        // Creates the entry for a new id with an empty name. For a known node that only moved the
        // name is absent and the old one stays.
        auto& [name, lon, lat] = state.nodes[node["id"].get<int>()];
        if (node.contains("name")) name = node["name"].get<std::string>();
        lon = node["lon"].get<double>();
        lat = node["lat"].get<double>();
    }
    // Removing a node leaves its links in place, so the state matches only if the server also
    // reports them in linksDown.
    for (const json& id : delta["removed"]) state.nodes.erase(id.get<int>());
    for (const json& link : delta["linksUp"])
        state.links.insert({link[0].get<int>(), link[1].get<int>()});
    for (const json& link : delta["linksDown"])
        state.links.erase({link[0].get<int>(), link[1].get<int>()});
}

using XmlDoc = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

XmlDoc parse(const std::string& text) {
    // Dropping blank nodes keeps indentation out of the text comparisons. Malformed text gives a
    // null document, which callers may test for.
    return XmlDoc(xmlReadMemory(text.data(), static_cast<int>(text.size()), "feed.kml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS),
                  &xmlFreeDoc);
}

std::string attribute(xmlNode* node, const char* name) {
    // xmlGetProp returns a copy that the caller must free, or null when the attribute is absent,
    // which reads as an empty string here.
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

std::string text(xmlNode* node) {
    // Joins the text of all descendants, so a placemark yields its name and coordinates in one
    // string.
    xmlChar* value = xmlNodeGetContent(node);
    std::string content = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return content;
}

std::string nameOf(xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

std::vector<xmlNode*> elements(xmlNode* parent) {
    std::vector<xmlNode*> children;
    // A null parent gives an empty list, so lookups can be nested without a check between them.
    for (xmlNode* c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) children.push_back(c);
    return children;
}

// Searches the given node, its following siblings and everything below them, depth first, and
// returns the first match.
xmlNode* findById(xmlNode* node, const std::string& id) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (attribute(node, "id") == id) return node;
        if (xmlNode* found = findById(node->children, id)) return found;
    }
    return nullptr;
}

xmlNode* firstNamed(xmlNode* parent, const char* name) {
    // Looks at direct children only, unlike findById.
    for (xmlNode* c : elements(parent))
        if (nameOf(c) == name) return c;
    return nullptr;
}

// What the viewer shows: every placemark of the two folders by id, with its coordinates.
std::map<std::string, std::string> shown(xmlDoc* scene) {
    std::map<std::string, std::string> placemarks;
    for (const char* folder : {"nodes", "links"}) {
        xmlNode* f = findById(xmlDocGetRootElement(scene), folder);
        // A missing folder is recorded as a failure, and the loop below then finds no elements.
        EXPECT_NE(f, nullptr) << folder;
        for (xmlNode* p : elements(f))
            if (nameOf(p) == "Placemark") placemarks[attribute(p, "id")] = text(p);
    }
    return placemarks;
}

// A viewer's reading of an Update: deletions, creations and changes in document order, each
// on the element with the target id.
void applyUpdate(xmlDoc* scene, xmlDoc* update) {
    xmlNode* root = xmlDocGetRootElement(scene);
    xmlNode* control = firstNamed(xmlDocGetRootElement(update), "NetworkLinkControl");
    // The assertions here leave only this function; the calling test goes on to its comparison.
    ASSERT_NE(control, nullptr);
    for (xmlNode* op : elements(firstNamed(control, "Update"))) {
        for (xmlNode* target : elements(op)) {
            // Each target is looked up in the tree as the earlier operations left it, so an update
            // may change what it has just created.
            xmlNode* found = findById(root, attribute(target, "targetId"));
            ASSERT_NE(found, nullptr) << nameOf(op) << " " << attribute(target, "targetId");
            if (nameOf(op) == "Delete") {
                // Freeing does not detach a node, so without the unlink its parent and siblings
                // would point to freed memory.
                xmlUnlinkNode(found);
                xmlFreeNode(found);
            } else if (nameOf(op) == "Create") {
                // The children belong to the update document, which is freed before the scene.
                // Deep copies made for the scene outlive it.
                for (xmlNode* child : elements(target))
                    xmlAddChild(found, xmlDocCopyNode(child, scene, 1));
            } else if (nameOf(op) == "Change") {
                // The target must be the element that directly holds the field: the text replaces
                // the content of its child of the same name.
                for (xmlNode* field : elements(target))
                    xmlNodeSetContent(firstNamed(found, nameOf(field).c_str()),
                                      reinterpret_cast<const xmlChar*>(text(field).c_str()));
            }
        }
    }
}

std::string cookieOf(const std::string& update) {
    // 8 is the length of the opening tag. The update must contain a cookie.
    size_t start = update.find("<cookie>") + 8;
    return update.substr(start, update.find("</cookie>") - start);
}

// Filled by the callback below and emptied before each validation, so it holds the messages of one
// document.
std::string schemaMessages;

void collectSchemaMessage(void*, const char* format, ...) {
    char line[1024];
    va_list args;
    va_start(args, format);
    // Messages longer than 1023 characters are cut to fit the line with its closing zero.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    schemaMessages += line;
}

void ignoreSchemaWarning(void*, const char*, ...) {}

// Validates in process with libxml2's schema engine, the one xmllint uses; "" when valid.
std::string schemaErrors(const std::string& document) {
    // The schema is loaded once, at the first call, and kept for the process. If loading fails,
    // the null stays too and every call reports it.
    static xmlSchemaPtr schema = [] {
        xmlSchemaParserCtxtPtr parser = xmlSchemaNewParserCtxt(SCHEMA.c_str());
        xmlSchemaPtr loaded = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
        return loaded;
    }();
    if (!schema) return "the schema " + SCHEMA + " does not load";
    XmlDoc doc = parse(document);
    if (!doc) return "not well-formed";
    schemaMessages.clear();
    xmlSchemaValidCtxtPtr context = xmlSchemaNewValidCtxt(schema);
    xmlSchemaSetValidErrors(context, collectSchemaMessage, ignoreSchemaWarning, nullptr);
    int result = xmlSchemaValidateDoc(context, doc.get());
    xmlSchemaFreeValidCtxt(context);
    // Zero means valid; positive values are validation errors and -1 is an internal one. The
    // document follows the messages so that a failure shows what was checked.
    return result == 0 ? "" : schemaMessages + "\n" + document;
}

struct Step {
    const char* what;
    // Absolute positions in metres, not offsets.
    std::map<std::string, std::pair<double, double>> moves;
    const char* leaves = nullptr;   // leaves the channel controller's registry
    const char* returns = nullptr;  // joins it again
    bool changes = true;
};

class ChangeFeedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        script.clear();
        // The network parts chosen below bring no map server, so this one has to be in place
        // before the network starts.
        server = new FeedServer();
        server->setNameAndIndex("kmlServer", 0, -1);
        net.network->insertSubmodule(server);
        net.sim().registerModule(server);
        // With a range of 100 m only n0 and n1, 50 m apart, are linked at the start; n2 is 250 m
        // from n1.
        const std::pair<const char*, std::pair<double, double>> starts[] = {
            {"n0", {100, 100}}, {"n1", {150, 100}}, {"n2", {400, 100}}, {"n3", {700, 300}}};
        for (const auto& [name, at] : starts) {
            NodeParams p;
            p.type = "ScriptedNode";
            p.startX = at.first;
            p.startY = at.second;
            p.timeStep = STEP;
            p.txRange = 100;
            nodes[name] = net.addNode(name, p);
        }
        net.start();
        // The script is still empty, so this step leaves the nodes at their starting points.
        runStep();
    }
    void TearDown() override { script.clear(); }

    // STEP is also the nodes' time step, so a run covers one move of each node.
    void runStep() { net.runUntil(now += STEP); }

    // The step's moves and registry changes, then one movement step of every node.
    void take(const Step& step) {
        // Positions are written before the run because the nodes read them during it. A node that
        // has left the registry still exists and can be moved.
        for (const auto& [name, at] : step.moves) script[name] = at;
        if (step.leaves) ChannelController::getInstance()->removeMobileNode(mobile(step.leaves));
        if (step.returns) ChannelController::getInstance()->addMobileNode(mobile(step.returns));
        runStep();
    }

    IMobileNode* mobile(const char* name) { return ModelNetwork::mobile(nodes.at(name)); }

    ModelNetwork net{1, PlaygroundParams{47.0, 8.0, 1000, 1000, 3}, "", NetworkParts{false, true}};
    FeedServer* server = nullptr;
    std::map<std::string, cModule*> nodes;
    double now = 0;
};

// The rows build on each other. The second puts n2 82 m from n0 and 36 m from n1, which makes two
// new links; the third takes n0 away from both, and the link between n1 and n2 stays.
const std::vector<Step> STEPS = {
    {"a node moves", {{"n3", {720, 310}}}},
    {"links come up", {{"n2", {180, 120}}}},
    {"links go down", {{"n0", {0, 400}}}},
    {"a node leaves", {}, "n3"},
    {"it joins again, moved", {{"n3", {160, 130}}}, nullptr, "n3"},
    {"nothing changes", {}, nullptr, nullptr, false},
    {"every node moves",
     {{"n0", {10, 410}}, {"n1", {151, 101}}, {"n2", {182, 121}}, {"n3", {5, 420}}}},
};

}  // namespace

TEST_F(ChangeFeedTest, JsonDeltaAppliedToThePreviousStateEqualsTheWholeState) {
    ClientState client;
    json first = json::parse(server->body("/changes.json"));
    EXPECT_TRUE(first["full"].get<bool>());
    EXPECT_EQ(first["nodes"].size(), 4u);
    EXPECT_EQ(first["linksUp"], json::parse("[[" + std::to_string(nodes["n0"]->getId()) + "," +
                                            std::to_string(nodes["n1"]->getId()) + "]]"));
    applyDelta(client, first);
    uint64_t seq = first["seq"].get<uint64_t>();
    for (const Step& step : STEPS) {
        SCOPED_TRACE(step.what);
        take(step);
        json delta = json::parse(server->body("/changes.json?since=" + std::to_string(seq)));
        EXPECT_FALSE(delta["full"].get<bool>());
        // The number must grow when the step changed something and stay the same when it did not.
        EXPECT_EQ(delta["seq"].get<uint64_t>() > seq, step.changes);
        if (!step.changes) {
            EXPECT_TRUE(delta["nodes"].empty());
            EXPECT_TRUE(delta["linksUp"].empty());
        }
        applyDelta(client, delta);
        // Starting from an empty state, this reply alone has to supply every node, name and link.
        ClientState whole;
        applyDelta(whole, json::parse(server->body("/changes.json?since=0")));
        EXPECT_EQ(client, whole);
        seq = delta["seq"].get<uint64_t>();
    }
    // The delta carries only what changed: the last step moved every node, no link changed.
    json last = json::parse(server->body("/changes.json?since=" + std::to_string(seq - 1)));
    EXPECT_EQ(last["nodes"].size(), 4u);
    // A node that only moved comes without its name.
    EXPECT_FALSE(last["nodes"][0].contains("name"));
}

TEST_F(ChangeFeedTest, UpdatesAppliedInOrderToTheSceneEqualAFreshSceneAndValidate) {
    std::string sceneText = server->body("/scene.kml");
    ASSERT_EQ(schemaErrors(sceneText), "");
    XmlDoc scene = parse(sceneText);
    size_t hrefAt = sceneText.find("/update.kml?");
    ASSERT_NE(hrefAt, std::string::npos);
    // 12 is the length of the searched text; the query ends at the tag that closes the link.
    std::string query = sceneText.substr(hrefAt + 12, sceneText.find('<', hrefAt) - hrefAt - 12);
    for (const Step& step : STEPS) {
        SCOPED_TRACE(step.what);
        take(step);
        // The viewer appends its cookie to the link's own query.
        std::string update = server->body("/update.kml?" + query);
        ASSERT_EQ(schemaErrors(update), "");
        EXPECT_NE(update.find("<targetHref>http://" + std::string(HOST) + "/scene.kml<"),
                  std::string::npos);
        XmlDoc updateDoc = parse(update);
        applyUpdate(scene.get(), updateDoc.get());
        // No step runs between the update and this request, so both describe the same moment.
        XmlDoc fresh = parse(server->body("/scene.kml"));
        EXPECT_EQ(shown(scene.get()), shown(fresh.get()));
        // Cookies pile up behind the link's query instead of replacing each other, so where a
        // parameter repeats, the last one has to count.
        query += "&" + cookieOf(update);
    }
}

// A scene older than what the feed remembers, or from a sequence number it never gave, gets
// both folders anew; the result equals a fresh scene as well.
TEST_F(ChangeFeedTest, UnknownSequenceNumberReplacesTheWholeScene) {
    XmlDoc scene = parse(server->body("/scene.kml"));
    // Brings n2 into range of n0 and n1 after the scene was fetched, so the old scene lacks two
    // links that the update must supply.
    script["n2"] = {180, 120};
    runStep();
    std::string update = server->body("/update.kml?since=999999");
    ASSERT_EQ(schemaErrors(update), "");
    EXPECT_NE(update.find("<Document targetId=\"scene\">"), std::string::npos);
    // The temporary document lives until the call returns, which is enough because created
    // elements are copied.
    applyUpdate(scene.get(), parse(update).get());
    EXPECT_EQ(shown(scene.get()), shown(parse(server->body("/scene.kml")).get()));
    EXPECT_TRUE(json::parse(server->body("/changes.json?since=999999"))["full"].get<bool>());
}

TEST_F(ChangeFeedTest, SequenceNumbersThatAreNotWholeNumbersGet400) {
    const std::string BAD =
        "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\n\r\nsince: expected a "
        "sequence number\n";
    // An empty value, letters, a sign, trailing characters and a number beyond 64 bits are all
    // refused; a valid first value does not excuse a bad second one.
    for (const char* uri :
         {"/changes.json?since=", "/changes.json?since=x", "/changes.json?since=-1",
          "/changes.json?since=1x", "/update.kml?since=99999999999999999999999",
          "/update.kml?since=1&since=z"}) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(server->reply(uri), BAD);
    }
    // The path must match as a whole, not as a prefix, and an unknown parameter is ignored.
    EXPECT_EQ(server->reply("/changes.jsonx"), "HTTP/1.0 404 Not Found\r\n\r\n");
    EXPECT_EQ(server->reply("/changes.json?other=1")
                  .find("HTTP/1.0 200 OK\r\nContent-Type: "
                        "application/json\r\n\r\n{\"seq\":"),
              0u);
}

TEST(ChangeFeedHost, HostHeaderIsTakenOnlyWhenItIsAPlainHost) {
    // The header's name is matched whole and in any case, and blanks around the value are dropped.
    // An empty value, or one with quotes or angle brackets, gives the fallback.
    const std::pair<const char*, const char*> cases[] = {
        {"GET / HTTP/1.0\r\nHost: example.org:4242\r\n\r\n", "example.org:4242"},
        {"GET / HTTP/1.0\r\nhost:127.0.0.1\r\n\r\n", "127.0.0.1"},
        {"GET / HTTP/1.0\r\nUser-Agent: x\r\nHOST:  [::1]:80 \r\n\r\n", "[::1]:80"},
        {"GET / HTTP/1.0\r\n\r\n", "fallback"},
        {"GET / HTTP/1.0\r\nHost: a\"><b\r\n\r\n", "fallback"},
        {"GET / HTTP/1.0\r\nHost: \r\n\r\n", "fallback"},
        {"GET / HTTP/1.0\r\nX-Host: other\r\n\r\n", "fallback"},
    };
    for (const auto& [header, host] : cases) {
        SCOPED_TRACE(header);
        EXPECT_EQ(ChangeFeedEndpoints::hostFromHeader(header, "fallback"), host);
    }
    // Letters are allowed in a host, so here the length alone leads to the fallback.
    EXPECT_EQ(ChangeFeedEndpoints::hostFromHeader(
                  "GET / HTTP/1.0\r\nHost: " + std::string(300, 'a') + "\r\n\r\n", "fallback"),
              "fallback");
}
