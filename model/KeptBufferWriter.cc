// The kept-buffer writer: room from the string's old characters, and beyond a few megabytes
// stores that bypass the cache, since a text that large is read next from memory anyway.
#include "model/KeptBufferWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platdep/hugepages.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Large enough that the calls cost nothing beside the copy, small enough that a block just
// scanned for its end is still in the processor's cache when it is copied.
constexpr size_t COPY_BLOCK = 64 * 1024;
// Beyond this much text the rest of it, with what the writer read it from, no longer fits
// the cache beside everything else: its stores go around the cache, which saves reading
// every line of the destination first.
constexpr size_t STREAM_AFTER = 8 * 1024 * 1024;

#if defined(__SSE2__)
constexpr size_t VECTOR_SIZE = sizeof(__m128i);
constexpr size_t STREAM_STEP = 4 * VECTOR_SIZE;

void copyAroundCache(char* to, const char* from, size_t size) {
    size_t head = 0;
    while (head < size && reinterpret_cast<uintptr_t>(to + head) % VECTOR_SIZE != 0) ++head;
    std::memcpy(to, from, head);
    size_t k = head;
    for (; k + STREAM_STEP <= size; k += STREAM_STEP)
        for (size_t v = 0; v < STREAM_STEP; v += VECTOR_SIZE)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + k + v),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k + v)));
    std::memcpy(to + k, from + k, size - k);
}

void finishStores() {
    _mm_sfence();
}
#else
void copyAroundCache(char* to, const char* from, size_t size) {
    std::memcpy(to, from, size);
}

void finishStores() {}
#endif

}  // namespace

// Over the old characters first, then appended: growing never fills room with zeros that are
// overwritten right after.
void KeptBufferWriter::write(std::string_view text) {
    const size_t inPlace = std::min(text.size(), buffer.size() - written);
    char* to = buffer.data() + written;
    if (written + inPlace > STREAM_AFTER) {
        copyAroundCache(to, text.data(), inPlace);
        streamed = true;
    } else {
        std::memcpy(to, text.data(), inPlace);
    }
    written += text.size();
    if (inPlace == text.size()) return;
    if (written > buffer.capacity()) reserveRoom(buffer, std::max(written, 2 * buffer.capacity()));
    buffer.append(text.substr(inPlace));
}

void KeptBufferWriter::writeUntilZero(const char* text) {
    size_t block = 0;
    do {
        block = strnlen(text, COPY_BLOCK);
        write({text, block});
        text += block;
    } while (block == COPY_BLOCK);
}

void KeptBufferWriter::finish() {
    if (streamed) finishStores();
    buffer.resize(written);
}

// A string's own reserve() copies its characters into the new memory before the advice could
// be given; here the advice comes first.
void KeptBufferWriter::reserveRoom(std::string& text, size_t capacity) {
    if (capacity <= text.capacity()) return;
    std::string room;
    room.reserve(capacity);
    advise_huge_pages(room.data(), room.capacity());
    room.append(text);
    text.swap(room);
}
