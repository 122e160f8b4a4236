// Streaming SUMO FCD with libxml2's text reader: no tree of the document is ever built.
#include "trace/FcdTraceReader.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "trace/TraceError.h"
#include "trace/TraceNumber.h"

namespace {

// Reads an FCD document one XML node at a time and hands out one position record per moving
// object. next() drives the work: it steps the libxml2 reader, checks that root, timestep and
// object stand at depths 0, 1 and 2, and calls the matching read function. Those functions leave
// the current time, the open timestep and the coordinate kind in members, so an object takes its
// time from the timestep read before it. Messages of libxml2 are collected by a callback and
// thrown as TraceError once the read call has returned.
constexpr const char* ROOT_ELEMENT = "fcd-export";
constexpr const char* TIMESTEP_ELEMENT = "timestep";
// The moving objects SUMO writes inside a timestep.
constexpr const char* OBJECT_ELEMENTS[] = {"vehicle", "person", "container"};
// SUMO writes the options of the run into a comment before the root element; this one says the
// coordinates are longitude and latitude.
constexpr const char* CONFIGURATION_START = "<configuration";
constexpr const char* GEO_OPTION = "fcd-output.geo";
// No network access and no entity expansion: the file is data, not a document to resolve.
constexpr int READER_OPTIONS =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES;

bool isObjectElement(std::string_view name) {
    for (const char* element : OBJECT_ELEMENTS)
        if (name == element) return true;
    return false;
}

std::string_view text(const xmlChar* value) {
    return value ? std::string_view(reinterpret_cast<const char*>(value)) : std::string_view();
}

// Searches the node, its following siblings and their descendants, depth first; a null node gives
// false. A match with another value does not end the search.
bool hasTrueOption(xmlNode* node, const char* optionName) {
    for (; node; node = node->next) {
        if (node->type != XML_ELEMENT_NODE) continue;
        if (text(node->name) == optionName) {
            // xmlGetProp returns a copy that the caller must free, or null when the attribute is
            // absent; text() makes null an empty view, which matches neither value.
            xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>("value"));
            bool isTrue = text(value) == "true" || text(value) == "1";
            xmlFree(value);
            if (isTrue) return true;
        }
        if (hasTrueOption(node->children, optionName)) return true;
    }
    return false;
}

// Called by libxml2 during a read, with the reader's errorSink_ as context. The first message is
// kept and later ones are dropped, as they tend to follow from it.
void recordError(void* context, xmlErrorPtr error) {
    auto* self = static_cast<std::pair<std::string, long>*>(context);
    if (!self->first.empty() || !error) return;
    std::string message = error->message ? error->message : "malformed XML";
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    self->first = message;
    self->second = error->line;
}

}  // namespace

FcdTraceReader::FcdTraceReader(const std::string& fileName) : TraceReader(fileName) {
    reader_ = xmlReaderForFile(fileName.c_str(), nullptr, READER_OPTIONS);
    if (!reader_) throw TraceError(fileName, 0, "", "cannot open as XML");
    xmlTextReaderSetStructuredErrorHandler(reader_, recordError, &errorSink_);
}

FcdTraceReader::~FcdTraceReader() {
    xmlFreeTextReader(reader_);
}

// The line of the element the reader stands on; the parser itself is read ahead of it.
long FcdTraceReader::line() const {
    xmlNode* node = xmlTextReaderCurrentNode(reader_);
    return node ? xmlGetLineNo(node) : xmlTextReaderGetParserLineNumber(reader_);
}

void FcdTraceReader::fail(const std::string& node, const std::string& message) const {
    throw TraceError(getFileName(), line(), node, message);
}

// With no collected message the reader's current line is reported, otherwise the line libxml2 gave
// with its message.
void FcdTraceReader::failOnReadError() const {
    if (errorSink_.first.empty()) throw TraceError(getFileName(), line(), "", "malformed XML");
    throw TraceError(getFileName(), errorSink_.second, "", "malformed XML: " + errorSink_.first);
}

// Returns true with the record filled from the next object, or false at the end of the document.
// Each call resumes after the node where the last one stopped, so empty timesteps and unknown
// elements are passed over within one call.
bool FcdTraceReader::next(TraceRecord& record) {
    for (;;) {
        int status = xmlTextReaderRead(reader_);
        if (status < 0) failOnReadError();
        if (status == 0) {
            if (!rootSeen_) fail("", std::string("no <") + ROOT_ELEMENT + "> element");
            return false;
        }
        int type = xmlTextReaderNodeType(reader_);
        if (type == XML_READER_TYPE_COMMENT && !rootSeen_) {
            readComment();
            continue;
        }
        if (type == XML_READER_TYPE_END_ELEMENT) {
            // An end tag has the depth of its start tag, so the end of a timestep at depth 1
            // closes it, while the end tag of a vehicle at depth 2 leaves it open.
            if (xmlTextReaderDepth(reader_) == timestepDepth_) inTimestep_ = false;
            continue;
        }
        if (type != XML_READER_TYPE_ELEMENT) continue;
        std::string_view name = text(xmlTextReaderConstLocalName(reader_));
        int depth = xmlTextReaderDepth(reader_);
        if (depth == 0) {
            readRoot();
        } else if (depth == 1 && name == TIMESTEP_ELEMENT) {
            readTimestep();
        } else if (depth == 2 && inTimestep_ && isObjectElement(name)) {
            readObject(record);
            return true;
        } else if (isObjectElement(name) || name == TIMESTEP_ELEMENT) {
            // A vehicle directly under the root or nested in another vehicle ends here, as does a
            // timestep below depth 1.
            fail("", "<" + std::string(name) + "> is not where an FCD file has it");
        }
    }
}

void FcdTraceReader::readComment() {
    std::string_view comment = text(xmlTextReaderConstValue(reader_));
    size_t start = comment.find(CONFIGURATION_START);
    if (start == std::string_view::npos) return;
    std::string_view configuration = comment.substr(start);
    xmlDoc* document = xmlReadMemory(configuration.data(), static_cast<int>(configuration.size()),
                                     nullptr, nullptr, READER_OPTIONS);
    // A configuration that does not parse on its own is ignored; lon and lat attributes can still
    // set the coordinate kind later.
    if (!document) return;
    if (hasTrueOption(xmlDocGetRootElement(document), GEO_OPTION)) geographic_ = true;
    xmlFreeDoc(document);
}

void FcdTraceReader::readRoot() {
    std::string_view name = text(xmlTextReaderConstLocalName(reader_));
    if (name != ROOT_ELEMENT)
        fail("", "the root element is <" + std::string(name) + ">, not <" + ROOT_ELEMENT + ">");
    rootSeen_ = true;
}

void FcdTraceReader::readTimestep() {
    std::optional<double> time;
    std::string_view timeText;
    for (int more = xmlTextReaderMoveToFirstAttribute(reader_); more == 1;
         more = xmlTextReaderMoveToNextAttribute(reader_)) {
        if (text(xmlTextReaderConstLocalName(reader_)) != "time") continue;
        timeText = text(xmlTextReaderConstValue(reader_));
        time = TraceNumber::parse(timeText);
    }
    // Emptiness and depth below must be asked of the element: on an attribute the depth is one
    // greater and the empty check says no.
    xmlTextReaderMoveToElement(reader_);
    if (!time || !std::isfinite(*time))
        fail("", "<timestep> needs a finite time, not \"" + std::string(timeText) + "\"");
    // Equal times are accepted: after 5.0 another 5.0 passes, while 4.9 fails.
    if (timestepSeen_ && *time < timestepTime_)
        fail("", "timestep " + std::string(timeText) + " comes after a later one");
    timestepSeen_ = true;
    timestepTime_ = *time;
    // An empty timestep element yields no end tag that would clear the flag, so it is not marked
    // open.
    inTimestep_ = !xmlTextReaderIsEmptyElement(reader_);
    timestepDepth_ = xmlTextReaderDepth(reader_);
}

void FcdTraceReader::readObject(TraceRecord& record) {
    std::string_view name = text(xmlTextReaderConstLocalName(reader_));
    std::string_view id;
    // SUMO writes x and y; lon and lat are taken as the geographic pair when present.
    std::string_view values[4];
    const char* const names[4] = {"x", "y", "lon", "lat"};
    bool hasId = false;
    for (int more = xmlTextReaderMoveToFirstAttribute(reader_); more == 1;
         more = xmlTextReaderMoveToNextAttribute(reader_)) {
        std::string_view attributeName = text(xmlTextReaderConstLocalName(reader_));
        if (attributeName == "id") {
            id = text(xmlTextReaderConstValue(reader_));
            hasId = true;
            continue;
        }
        for (int k = 0; k < 4; ++k)
            if (attributeName == names[k]) values[k] = text(xmlTextReaderConstValue(reader_));
    }
    // The values stay valid only until the reader moves on: copy what is kept first.
    record.nodeId.assign(id);
    std::string x(values[0]);
    std::string y(values[1]);
    // Either of lon and lat switches both coordinates over; a missing one becomes empty text and
    // does not fall back to x or y.
    if (!values[2].empty() || !values[3].empty()) {
        x = values[2];
        y = values[3];
        geographic_ = true;
    }
    // Back to the element before line() is called, since that asks the node the reader stands on.
    xmlTextReaderMoveToElement(reader_);
    if (!hasId || record.nodeId.empty()) fail("", "<" + std::string(name) + "> without an id");
    std::optional<double> xValue = TraceNumber::parse(x);
    std::optional<double> yValue = TraceNumber::parse(y);
    if (!xValue || !yValue)
        fail(record.nodeId, "<" + std::string(name) + "> needs numbers x and y, not \"" + x +
                                "\" and \"" + y + "\"");
    if (!std::isfinite(*xValue) || !std::isfinite(*yValue))
        fail(record.nodeId, "coordinates are not finite: " + x + ", " + y);
    record.sample = {timestepTime_, *xValue, *yValue};
    record.line = line();
    record.provisional = false;
}
