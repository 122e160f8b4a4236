// The start-up chain: registration code queued during static initialisation and run once,
// inside evMain, before any type or option is looked up.
#pragma once

class ExecuteOnStartup {
  public:
    explicit ExecuteOnStartup(void (*code)());
    ~ExecuteOnStartup();
    ExecuteOnStartup(const ExecuteOnStartup&) = delete;
    ExecuteOnStartup& operator=(const ExecuteOnStartup&) = delete;

    // Runs every queued registration once; later calls do nothing.
    static void executeAll();

    void (*code_to_exec)();
    ExecuteOnStartup* next;

  private:
    static ExecuteOnStartup* head;
    static bool done;
};
