// The C++ side of the network canvas.
#include "gui/NetworkView.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "gui/TkWindow.h"
#include "sim/cModule.h"
#include "sim/cPar.h"
#include "sim/cSimulation.h"

namespace {
// A display-string coordinate, or NaN when it is missing or no number.
double coordinate(const char* text) {
    double value = NAN;
    const char* end = text + std::strlen(text);
    auto [ptr, error] = std::from_chars(text, end, value);
    if (error != std::errc() || ptr != end || !std::isfinite(value)) return NAN;
    return value;
}
}  // namespace

NetworkView::NetworkView(TkWindow& window) : window_(window) {}

double NetworkView::playgroundExtent(cModule* top, const char* parameter) {
    if (!top->hasPar(parameter) || !top->par(parameter).isNumeric()) return 0;
    double value = top->par(parameter).doubleValue();
    return std::isfinite(value) && value > 0 ? value : 0;
}

void NetworkView::show(cModule* top) {
    detach();
    top_ = top;
    window_.call({TkWindow::word("kv::bubble::clear")});
    window_.call({TkWindow::word("kv::net::clear"),
                  TkWindow::number(playgroundExtent(top, "playgroundWidth")),
                  TkWindow::number(playgroundExtent(top, "playgroundHeight"))});
    size_t slots = static_cast<size_t>(top->getSimulation()->getLastModuleId()) + 1;
    shown_.assign(slots, nullptr);
    changed_.assign(slots, 0);
    for (cModule* module : top->getSubmodules()) {
        shown_[static_cast<size_t>(module->getId())] = module;
        window_.call({TkWindow::word("kv::net::add"), TkWindow::integer(module->getId()),
                      window_.text(module->getFullName()), window_.text(module->getName()),
                      TkWindow::integer(module->isVector() ? 1 : 0)});
        markChanged(module);
    }
    flushPositions();
    window_.call({TkWindow::word("kv::net::relayout")});
}

void NetworkView::detach() {
    top_ = nullptr;
    shown_.clear();
    changed_.clear();
    changedIds_.clear();
    bubbles_.clear();
}

bool NetworkView::isShown(const cModule* module) const {
    auto id = static_cast<size_t>(module->getId());
    return top_ && id < shown_.size() && shown_[id] == module;
}

void NetworkView::markChanged(cModule* module) {
    if (!isShown(module)) return;
    auto id = static_cast<size_t>(module->getId());
    if (changed_[id]) return;
    changed_[id] = 1;
    changedIds_.push_back(module->getId());
}

void NetworkView::addBubble(cModule* module, const char* text) {
    if (!isShown(module)) return;
    int id = module->getId();
    std::erase_if(bubbles_, [id](const auto& bubble) { return bubble.first == id; });
    if (bubbles_.size() == kMaxPendingBubbles) bubbles_.erase(bubbles_.begin());
    bubbles_.emplace_back(id, text);
}

void NetworkView::flush() {
    if (!top_) return;
    flushPositions();
    flushBubbles();
}

void NetworkView::flushPositions() {
    if (changedIds_.empty()) return;
    std::vector<Tcl_Obj*> changes;
    changes.reserve(changedIds_.size() * 3);
    for (int id : changedIds_) {
        const cModule* module = shown_[static_cast<size_t>(id)];
        changed_[static_cast<size_t>(id)] = 0;
        double x = coordinate(module->getDisplayString().getTagArg("p", 0));
        double y = coordinate(module->getDisplayString().getTagArg("p", 1));
        bool placed = !std::isnan(x) && !std::isnan(y);
        changes.push_back(TkWindow::integer(id));
        changes.push_back(placed ? TkWindow::number(x) : TkWindow::emptyValue());
        changes.push_back(placed ? TkWindow::number(y) : TkWindow::emptyValue());
    }
    changedIds_.clear();
    window_.call({TkWindow::word("kv::net::move"),
                  TkWindow::list(static_cast<int>(changes.size()), changes.data())});
}

void NetworkView::flushBubbles() {
    for (const auto& [id, text] : bubbles_) {
        window_.call(
            {TkWindow::word("kv::bubble::show"), TkWindow::integer(id), window_.text(text)});
    }
    bubbles_.clear();
}
