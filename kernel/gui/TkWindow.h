// The Tcl interpreter with its Tk main window: loads the embedded Tcl code, calls its
// procedures with values (never with script text) and runs the window's events.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

struct Tcl_Interp;
struct Tcl_Obj;
typedef struct Tcl_Encoding_* Tcl_Encoding;

class TkWindow {
  public:
    // Receives the one word of each `kv::control WORD` that a control of the window runs.
    using ControlHandler = std::function<void(const std::string&)>;

    // Opens the window; throws std::runtime_error with the reason when it cannot (no display,
    // no Tcl or Tk library files).
    explicit TkWindow(const std::string& title);
    ~TkWindow();
    TkWindow(const TkWindow&) = delete;
    TkWindow& operator=(const TkWindow&) = delete;

    void setControlHandler(ControlHandler handler) { controlHandler_ = std::move(handler); }

    // False once the main window was destroyed.
    bool isOpen() const;

    // Calls one of our Tcl procedures; each word is passed as a value, so outside text is never
    // evaluated. Takes over the words (fresh objects with no references). A failing call is
    // reported on standard error and returns false; the simulation goes on.
    bool call(std::initializer_list<Tcl_Obj*> words);

    // Outside text (log, bubble, module names) as a Tcl value. Bytes that are no valid UTF-8
    // are kept one by one, and a zero byte stays a zero byte.
    Tcl_Obj* text(std::string_view bytes) const;
    static Tcl_Obj* number(double value);
    static Tcl_Obj* integer(long value);
    static Tcl_Obj* word(const char* ourText);
    static Tcl_Obj* emptyValue();
    // A list value; takes over the elements like call().
    static Tcl_Obj* list(int count, Tcl_Obj* const* elements);

    // Handles the window's pending events (input, timers, redraws) without blocking.
    void processPendingEvents();
    // Waits for a window event and handles it; returns after at most maxWaitMs without one.
    void waitForEvent(int maxWaitMs);

  private:
    static int controlCommand(void* self, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
    void loadScripts();
    // Releases what the constructor got so far and throws std::runtime_error(reason).
    [[noreturn]] void fail(const std::string& reason);
    void release();
    void reportTclError(const char* what) const;

    Tcl_Interp* interp_ = nullptr;
    Tcl_Encoding utf8_ = nullptr;
    ControlHandler controlHandler_;
};
