// The C++ side of the network canvas.
#include "gui/NetworkView.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "gui/TkWindow.h"
#include "palette/NodeRole.h"
#include "palette/Palette.h"
#include "sim/cModule.h"
#include "sim/cPar.h"
#include "sim/cSimulation.h"

namespace {
// A numeric parameter's value, or 0 when the module has none.
double numericPar(cModule* module, const char* name) {
    // hasPar comes first so that par() is not asked for a parameter the module lacks. Negative,
    // infinite and NaN values also become 0, which callers take as "nothing to draw".
    if (!module->hasPar(name) || !module->par(name).isNumeric()) return 0;
    double value = module->par(name).doubleValue();
    return std::isfinite(value) && value > 0 ? value : 0;
}

// A module without the flag is shown; only a flag that is present and false hides.
bool shows(cModule* module, const char* flag) {
    return !module->hasPar(flag) || module->par(flag).boolValue();
}

// A display-string coordinate, or NaN when it is missing or no number.
double coordinate(const char* text) {
    double value = NAN;
    const char* end = text + std::strlen(text);
    auto [ptr, error] = std::from_chars(text, end, value);
    // The whole text must be a number: "12.5" passes, while "12m" stops short of the end and an
    // empty text fails to parse. from_chars also accepts "inf" and "nan", hence the last test.
    if (error != std::errc() || ptr != end || !std::isfinite(value)) return NAN;
    return value;
}
}  // namespace

NetworkView::NetworkView(TkWindow& window) : window_(window) {}

// 0 stands for an extent that is missing, not numeric, not finite or not positive.
double NetworkView::playgroundExtent(cModule* top, const char* parameter) {
    if (!top->hasPar(parameter) || !top->par(parameter).isNumeric()) return 0;
    double value = top->par(parameter).doubleValue();
    return std::isfinite(value) && value > 0 ? value : 0;
}

// Starts from an empty state, then sends the window the cleared canvas, colours, nodes, positions
// and links, and asks for the layout last, when everything it could need is there. `top` must not
// be null.
void NetworkView::show(cModule* top) {
    detach();
    top_ = top;
    window_.call({TkWindow::word("kv::bubble::clear")});
    window_.call({TkWindow::word("kv::net::clear"),
                  TkWindow::number(playgroundExtent(top, "playgroundWidth")),
                  TkWindow::number(playgroundExtent(top, "playgroundHeight"))});
    // Ids index both vectors directly, so they need one slot more than the last id: a last id of 9
    // gives slots 0 to 9. They must be sized before addModule writes to them.
    size_t slots = static_cast<size_t>(top->getSimulation()->getLastModuleId()) + 1;
    shown_.assign(slots, nullptr);
    changed_.assign(slots, 0);
    sendPalette();
    for (cModule* module : top->getSubmodules()) addModule(module);
    flushPositions();
    // Unlike flush(), this sends the links even when nothing moved, so a network without links
    // still hands over an empty list.
    flushLinks();
    window_.call({TkWindow::word("kv::net::relayout")});
}

// The colours the map page uses too.
void NetworkView::sendPalette() {
    std::vector<Tcl_Obj*> pairs;
    for (const auto& [key, colour] : {std::pair{"link", palette::LINK_COLOUR},
                                      {"linkCasing", palette::LINKCASING_COLOUR},
                                      {"outline", palette::OUTLINE_COLOUR},
                                      {"playground", palette::PLAYGROUND_COLOUR},
                                      {"static", palette::STATIC_COLOUR},
                                      {"server", palette::SERVER_COLOUR},
                                      {"other", palette::OTHER_COLOUR}}) {
        pairs.push_back(TkWindow::word(key));
        pairs.push_back(TkWindow::word(colour));
    }
    // One flat list in which each key is followed by its colour.
    window_.call({TkWindow::word("kv::net::palette"),
                  TkWindow::list(static_cast<int>(pairs.size()), pairs.data())});
}

// A node's look comes from its role; its range circle and trail from the parameters the
// model draws them by (txRange with showTxRange, trailLength).
void NetworkView::addModule(cModule* module) {
    // The slot is filled first, because markChanged below ignores a module that isShown does not
    // find.
    shown_[static_cast<size_t>(module->getId())] = module;
    NodeRole role = NodeRole::of(module->getName());
    double range = numericPar(module, "txRange");
    // Switching the circle off sets only the drawn radius to 0. The range itself is kept, so the
    // module still takes part in the links.
    double circle = shows(module, "showTxRange") ? range : 0;
    window_.call({TkWindow::word("kv::net::add"), TkWindow::integer(module->getId()),
                  window_.text(module->getFullName()), TkWindow::word(role.groupColour()),
                  TkWindow::word(role.kind()), TkWindow::number(circle),
                  TkWindow::integer(static_cast<long>(numericPar(module, "trailLength")))});
    if (range > 0) linkables_.push_back({module->getId(), range});
    // Queues the first position, which show() sends after the last module has been added.
    markChanged(module);
}

// Drops the module pointers and whatever still waits for a refresh. With `top_` null, later
// notifications and flush() do nothing until the next show(), so this must run before the modules
// are deleted.
void NetworkView::detach() {
    top_ = nullptr;
    shown_.clear();
    changed_.clear();
    changedIds_.clear();
    bubbles_.clear();
    linkables_.clear();
}

bool NetworkView::isShown(const cModule* module) const {
    auto id = static_cast<size_t>(module->getId());
    // The bounds test covers modules created after show(), whose ids may lie past the vectors.
    // Comparing the pointer as well rejects a module that is not the one drawn under this id.
    return top_ && id < shown_.size() && shown_[id] == module;
}

void NetworkView::markChanged(cModule* module) {
    if (!isShown(module)) return;
    auto id = static_cast<size_t>(module->getId());
    // The flag keeps an id from being queued twice, so a module that changes a hundred times
    // between refreshes costs one entry.
    if (changed_[id]) return;
    changed_[id] = 1;
    changedIds_.push_back(module->getId());
}

void NetworkView::addBubble(cModule* module, const char* text) {
    if (!isShown(module)) return;
    int id = module->getId();
    // A newer bubble replaces the module's waiting one and moves to the end of the queue. Removing
    // it first also frees a place, so the limit below drops the oldest bubble only when another
    // module needs room.
    std::erase_if(bubbles_, [id](const auto& bubble) { return bubble.first == id; });
    if (bubbles_.size() == kMaxPendingBubbles) bubbles_.erase(bubbles_.begin());
    bubbles_.emplace_back(id, text);
}

void NetworkView::flush() {
    if (!top_) return;
    // Must be read before flushPositions(), which empties the list. Links depend on positions
    // alone here, so they are recomputed only if some module was marked.
    bool moved = !changedIds_.empty();
    flushPositions();
    if (moved) flushLinks();
    flushBubbles();
}

// The links by the channel controller's rule, from the positions shown (whole metres): a pair
// is linked when it lies closer than the earlier module's range.
void NetworkView::flushLinks() {
    std::vector<Tcl_Obj*> pairs;
    std::vector<std::pair<double, double>> at(linkables_.size());
    // Positions are read once per module, so the pair loop below does not parse display strings
    // again and again.
    for (size_t k = 0; k < linkables_.size(); ++k) {
        const cModule* module = shown_[static_cast<size_t>(linkables_[k].id)];
        at[k] = {coordinate(module->getDisplayString().getTagArg("p", 0)),
                 coordinate(module->getDisplayString().getTagArg("p", 1))};
    }
    for (size_t i = 0; i < linkables_.size(); ++i) {
        // An unplaced first module is skipped here. An unplaced second one makes the distance NaN,
        // and the comparison below is then false.
        if (std::isnan(at[i].first) || std::isnan(at[i].second)) continue;
        double reach = linkables_[i].range * linkables_[i].range;
        for (size_t j = i + 1; j < linkables_.size(); ++j) {
            double dx = at[i].first - at[j].first;
            double dy = at[i].second - at[j].second;
            // Squares are compared, which avoids a root. With range 100, offsets of 60 and 79 give
            // 9841 < 10000 and a link; 60 and 80 give exactly 10000 and none.
            if (reach > dx * dx + dy * dy) {
                pairs.push_back(TkWindow::integer(linkables_[i].id));
                pairs.push_back(TkWindow::integer(linkables_[j].id));
            }
        }
    }
    window_.call({TkWindow::word("kv::net::setLinks"),
                  TkWindow::list(static_cast<int>(pairs.size()), pairs.data())});
}

void NetworkView::flushPositions() {
    if (changedIds_.empty()) return;
    std::vector<Tcl_Obj*> changes;
    // Three values per module: id, x and y.
    changes.reserve(changedIds_.size() * 3);
    for (int id : changedIds_) {
        const cModule* module = shown_[static_cast<size_t>(id)];
        // Clearing the flag lets the next change queue this module again.
        changed_[static_cast<size_t>(id)] = 0;
        double x = coordinate(module->getDisplayString().getTagArg("p", 0));
        double y = coordinate(module->getDisplayString().getTagArg("p", 1));
        // Both coordinates must be valid; with one missing, both are sent empty. Module 7 at
        // 120,45 is sent as 7 120 45.
        bool placed = !std::isnan(x) && !std::isnan(y);
        changes.push_back(TkWindow::integer(id));
        changes.push_back(placed ? TkWindow::number(x) : TkWindow::emptyValue());
        changes.push_back(placed ? TkWindow::number(y) : TkWindow::emptyValue());
    }
    changedIds_.clear();
    window_.call({TkWindow::word("kv::net::move"),
                  TkWindow::list(static_cast<int>(changes.size()), changes.data())});
}

// Sent oldest first, one call each, and after the positions when called from flush().
void NetworkView::flushBubbles() {
    for (const auto& [id, text] : bubbles_) {
        window_.call(
            {TkWindow::word("kv::bubble::show"), TkWindow::integer(id), window_.text(text)});
    }
    bubbles_.clear();
}
