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
// The smallest page of the processor: a load that stays within the page of a byte that may be
// read cannot fault, whatever lies beyond the text in that page.
constexpr size_t PAGE_SIZE = 4096;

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

// The search for the end reads whole vectors, within the page of text it is in but past the
// end of the text: past its allocation, which the address sanitizer would report.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADDRESS_SANITIZER_ON
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(ADDRESS_SANITIZER_ON)
#define READS_PAST_TEXT_END __attribute__((no_sanitize_address))
#else
#define READS_PAST_TEXT_END
#endif

int zeroBytes(__m128i bytes) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
}

// Whether a zero byte lies between `from` and the end of its page, read in aligned vectors
// (which never cross a page).
READS_PAST_TEXT_END bool zeroBeforePageEnd(const char* from) {
    const auto address = reinterpret_cast<uintptr_t>(from);
    const uintptr_t pageEnd = (address | (PAGE_SIZE - 1)) + 1;
    uintptr_t vector = address & ~(VECTOR_SIZE - 1);
    int zeros = zeroBytes(*reinterpret_cast<const __m128i*>(vector)) & (~0U << (address - vector));
    while (zeros == 0) {
        vector += VECTOR_SIZE;
        if (vector == pageEnd) return false;
        zeros = zeroBytes(*reinterpret_cast<const __m128i*>(vector));
    }
    return true;
}

// Copies the characters at `from` up to its terminating zero or `limit` characters, finding
// the end as it copies, four vectors at a time, with stores that bypass the cache (to aligned
// destinations). Returns the count copied.
READS_PAST_TEXT_END size_t copyUntilZero(char* to, const char* from, size_t limit) {
    size_t k = 0;
    for (; k < limit && reinterpret_cast<uintptr_t>(to + k) % VECTOR_SIZE != 0; ++k) {
        if (from[k] == '\0') return k;
        to[k] = from[k];
    }
    for (; k + STREAM_STEP <= limit; k += STREAM_STEP) {
        const char* group = from + k;
        // Into the next page only once this one holds no end: the text goes on there.
        if (PAGE_SIZE - reinterpret_cast<uintptr_t>(group) % PAGE_SIZE < STREAM_STEP &&
            zeroBeforePageEnd(group))
            break;
        __m128i vectors[4];
        for (size_t v = 0; v < 4; ++v)
            vectors[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(group) + v);
        const __m128i least = _mm_min_epu8(_mm_min_epu8(vectors[0], vectors[1]),
                                           _mm_min_epu8(vectors[2], vectors[3]));
        if (zeroBytes(least) != 0) break;
        auto* destination = reinterpret_cast<__m128i*>(to + k);
        for (size_t v = 0; v < 4; ++v) _mm_stream_si128(destination + v, vectors[v]);
    }
    for (; k < limit && from[k] != '\0'; ++k) to[k] = from[k];
    return k;
}
#else
void copyAroundCache(char* to, const char* from, size_t size) {
    std::memcpy(to, from, size);
}

void finishStores() {}

// Without vector registers the end is found first and the text copied after.
size_t copyUntilZero(char* to, const char* from, size_t limit) {
    const size_t size = strnlen(from, limit);
    std::memcpy(to, from, size);
    return size;
}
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

// Within the cache a block is measured and then copied: the copy reads it from the cache, and
// the library's search and copy are fast there. Beyond, over the old characters, the text is
// copied as its end is found, so it is read from memory once.
void KeptBufferWriter::writeUntilZero(const char* text) {
    size_t block = COPY_BLOCK;
    for (; block == COPY_BLOCK && written < STREAM_AFTER; text += block) block = writeBlock(text);
    if (block < COPY_BLOCK) return;
    text += copyOverUntilZero(text);
    do {
        block = writeBlock(text);
        text += block;
    } while (block == COPY_BLOCK);
}

size_t KeptBufferWriter::writeBlock(const char* text) {
    const size_t block = strnlen(text, COPY_BLOCK);
    write({text, block});
    return block;
}

// Over the old characters, as far as they reach, the end of the text found as it is copied:
// the text is read once.
size_t KeptBufferWriter::copyOverUntilZero(const char* text) {
    if (written >= buffer.size()) return 0;
    const size_t copied = copyUntilZero(buffer.data() + written, text, buffer.size() - written);
    written += copied;
    streamed = true;
    return copied;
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
