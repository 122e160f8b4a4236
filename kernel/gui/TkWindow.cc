// The Tcl interpreter with its Tk main window.
#include "gui/TkWindow.h"

#include <tcl.h>
#include <tk.h>

#include <iostream>
#include <stdexcept>
#include <vector>

#include "gui/EmbeddedTcl.h"

namespace {
// Bounds one round of event handling, so a stream of window events cannot starve the model.
constexpr int kMaxEventsPerRound = 1000;

// Returns a copy, since the interpreter's own result text changes with its next command and goes
// when fail() deletes the interpreter.
std::string resultOf(Tcl_Interp* interp) {
    return Tcl_GetStringResult(interp);
}
}  // namespace

TkWindow::TkWindow(const std::string& title) {
    // Tcl requires this call before the first interpreter is created.
    Tcl_FindExecutable(nullptr);
    interp_ = Tcl_CreateInterp();
    if (Tcl_Init(interp_) != TCL_OK) fail("cannot start Tcl: " + resultOf(interp_));
    if (Tk_Init(interp_) != TCL_OK) fail("cannot open the window: " + resultOf(interp_));
    utf8_ = Tcl_GetEncoding(interp_, "utf-8");
    loadScripts();
    Tcl_CreateObjCommand(interp_, "kv::control", controlCommand, this, nullptr);
    // Runs last because text() needs utf8_ and the procedure needs the loaded scripts.
    if (!call({word("kv::buildWindow"), text(title)})) fail("cannot build the window");
}

// The destructor does not run for a constructor that throws, so what was acquired must be released
// here.
void TkWindow::fail(const std::string& reason) {
    release();
    throw std::runtime_error(reason);
}

void TkWindow::release() {
    // The window goes first, while its interpreter still exists. After an early failure there is
    // no window and utf8_ is still null, hence both checks.
    if (isOpen()) Tcl_EvalEx(interp_, "destroy .", -1, TCL_EVAL_GLOBAL);
    if (utf8_) Tcl_FreeEncoding(utf8_);
    Tcl_DeleteInterp(interp_);
}

TkWindow::~TkWindow() {
    release();
}

void TkWindow::loadScripts() {
    for (const EmbeddedTcl::File& file : EmbeddedTcl::files()) {
        int length = static_cast<int>(file.text.size());
        if (Tcl_EvalEx(interp_, file.text.data(), length, TCL_EVAL_GLOBAL) != TCL_OK)
            fail(std::string("cannot load ") + file.name + ": " + resultOf(interp_));
    }
}

// Counts Tk's main windows without asking which interpreter owns them, so the answer fits this
// object only while it has the sole one.
bool TkWindow::isOpen() const {
    return Tk_GetNumMainWindows() > 0;
}

bool TkWindow::call(std::initializer_list<Tcl_Obj*> words) {
    std::vector<Tcl_Obj*> objv(words);
    for (Tcl_Obj* obj : objv) Tcl_IncrRefCount(obj);
    // With the window gone the call counts as a success and evaluates nothing, but the words are
    // still released below. The references taken above keep them alive during evaluation and for
    // the error report.
    bool ok = !isOpen() || Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(),
                                        TCL_EVAL_GLOBAL) == TCL_OK;
    if (!ok) reportTclError(Tcl_GetString(objv.front()));
    for (Tcl_Obj* obj : objv) Tcl_DecrRefCount(obj);
    return ok;
}

void TkWindow::reportTclError(const char* what) const {
    const char* trace = Tcl_GetVar(interp_, "errorInfo", TCL_GLOBAL_ONLY);
    std::cerr << "gui: " << what << " failed: " << (trace ? trace : resultOf(interp_)) << "\n";
}

Tcl_Obj* TkWindow::text(std::string_view bytes) const {
    Tcl_DString converted;
    // The explicit length lets zero bytes through; Tcl stores them in its own two-byte form.
    Tcl_ExternalToUtfDString(utf8_, bytes.data(), static_cast<int>(bytes.size()), &converted);
    Tcl_Obj* obj = Tcl_NewStringObj(Tcl_DStringValue(&converted), Tcl_DStringLength(&converted));
    Tcl_DStringFree(&converted);
    return obj;
}

Tcl_Obj* TkWindow::number(double value) {
    return Tcl_NewDoubleObj(value);
}

Tcl_Obj* TkWindow::integer(long value) {
    return Tcl_NewLongObj(value);
}

Tcl_Obj* TkWindow::word(const char* ourText) {
    return Tcl_NewStringObj(ourText, -1);
}

Tcl_Obj* TkWindow::emptyValue() {
    return Tcl_NewObj();
}

Tcl_Obj* TkWindow::list(int count, Tcl_Obj* const* elements) {
    return Tcl_NewListObj(count, elements);
}

void TkWindow::processPendingEvents() {
    // Checked on each pass, because the event just handled may have closed the window.
    for (int i = 0; i < kMaxEventsPerRound && isOpen(); ++i) {
        if (!Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) break;
    }
}

void TkWindow::waitForEvent(int maxWaitMs) {
    if (!isOpen()) return;
    // The empty timer bounds the blocking call below: when it fires, it is itself the event that
    // ends the wait. It is deleted afterwards in case another event came first.
    Tcl_TimerToken timer = Tcl_CreateTimerHandler(
        maxWaitMs, [](void*) {}, nullptr);
    Tcl_DoOneEvent(TCL_ALL_EVENTS);
    Tcl_DeleteTimerHandler(timer);
}

int TkWindow::controlCommand(void* self, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    // objc counts the command name too, so 2 means exactly one action word.
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "action");
        return TCL_ERROR;
    }
    auto* window = static_cast<TkWindow*>(self);
    // Until setControlHandler() has been called, an action is accepted and ignored.
    if (window->controlHandler_) window->controlHandler_(Tcl_GetString(objv[1]));
    return TCL_OK;
}
