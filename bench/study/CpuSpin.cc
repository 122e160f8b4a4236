// The host's own parallel ceiling for the study benchmark: a loop that only keeps one core busy
// (no memory traffic beyond one word, no system calls) for a given amount of work, started 16
// times one at a time and N at a time like the study's runs. Run: bench_cpu_spin ITERATIONS.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int EXIT_BAD_USAGE = 2;
}  // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    uint64_t iterations = argc == 2 ? std::strtoull(argv[1], &end, 10) : 0;
    if (argc != 2 || *argv[1] == '\0' || *end != '\0' || iterations == 0) {
        std::fprintf(stderr, "usage: %s ITERATIONS (a positive whole number)\n", argv[0]);
        return EXIT_BAD_USAGE;
    }
    // Volatile, so that the compiler keeps every step of the loop.
    volatile uint64_t sum = 0;
    for (uint64_t i = 0; i < iterations; ++i) sum = sum + i;
    return 0;
}
