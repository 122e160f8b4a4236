// The start-up chain of registrations queued during static initialisation.
#include "sim/ExecuteOnStartup.h"

#include <vector>

// The kernel's own registrations live beside their classes. Referring to them here links them
// into every program that runs the start-up chain, also one that names those classes only as
// text (a static library drops object files nobody refers to).
extern const bool cModuleRegistered;
extern const bool cFastSchedulerRegistered;
[[gnu::used]] static const bool* const kernelRegistrations[] = {&cModuleRegistered,
                                                                &cFastSchedulerRegistered};

ExecuteOnStartup* ExecuteOnStartup::head = nullptr;
bool ExecuteOnStartup::done = false;

ExecuteOnStartup::ExecuteOnStartup(void (*code)()) : code_to_exec(code), next(head) {
    head = this;
    // Code loaded after the chain has run (a library opened later) still gets registered.
    if (done) code_to_exec();
}

ExecuteOnStartup::~ExecuteOnStartup() {
    for (ExecuteOnStartup** link = &head; *link; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
}

void ExecuteOnStartup::executeAll() {
    if (done) return;
    done = true;
    // The chain is built newest first; run it in construction order.
    std::vector<ExecuteOnStartup*> items;
    for (ExecuteOnStartup* item = head; item; item = item->next) items.push_back(item);
    for (auto it = items.rbegin(); it != items.rend(); ++it) (*it)->code_to_exec();
}
