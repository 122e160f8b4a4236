// The future-event set: order by time then insertion, arbitrary removal, ownership of messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <tuple>
#include <vector>

#include "sim/cMessage.h"
#include "sim/cMessageHeap.h"
#include "sim/cRuntimeError.h"

namespace {

cMessage* messageAt(int64_t raw, const char* name = "m") {
    auto* msg = new cMessage(name);
    msg->setArrival(nullptr, -1, SimTime::fromRaw(raw));
    return msg;
}

TEST(cMessageHeapTest, EqualTimesComeOutFirstInFirstOut) {
    cMessageHeap heap;
    std::vector<cMessage*> inserted;
    // Two interleaved times, many messages each.
    for (int i = 0; i < 200; ++i) {
        cMessage* msg = messageAt(i % 2 == 0 ? 5 : 3);
        inserted.push_back(msg);
        heap.insert(msg);
    }
    std::vector<cMessage*> expected;
    for (int i = 1; i < 200; i += 2) expected.push_back(inserted[static_cast<size_t>(i)]);
    for (int i = 0; i < 200; i += 2) expected.push_back(inserted[static_cast<size_t>(i)]);
    for (cMessage* want : expected) {
        ASSERT_EQ(heap.peekFirst(), want);
        cMessage* got = heap.removeFirst();
        ASSERT_EQ(got, want);
        EXPECT_FALSE(got->isScheduled());
        delete got;
    }
    EXPECT_TRUE(heap.isEmpty());
    EXPECT_EQ(heap.peekFirst(), nullptr);
    EXPECT_EQ(heap.removeFirst(), nullptr);
}

// Random inserts, removals of the head and of arbitrary messages, against a sorted reference,
// for spreads of times the set must fit its buckets to: few distinct times (many ties), times
// ahead of the last one taken (the usual schedule), tight clusters with far outliers, times
// spread over many orders of magnitude, and the extremes of the time range. The number held
// grows and shrinks in phases, so the set is refitted on the way.
TEST(cMessageHeapTest, MatchesAReferenceOrderingUnderRandomOperations) {
    using Draw = std::function<int64_t(std::mt19937_64&, int64_t now)>;
    const std::vector<std::pair<const char*, Draw>> spreads = {
        {"few distinct times", [](auto& rng, int64_t) { return static_cast<int64_t>(rng() % 50); }},
        {"ahead of now",
         [](auto& rng, int64_t now) { return now + 1000 + static_cast<int64_t>(rng() % 1000); }},
        {"clusters and outliers",
         [](auto& rng, int64_t now) {
             return rng() % 20 == 0 ? now + static_cast<int64_t>(rng() >> 20)
                                    : now + static_cast<int64_t>(rng() % 8);
         }},
        {"orders of magnitude",
         [](auto& rng, int64_t) { return static_cast<int64_t>(uint64_t{1} << (rng() % 62)); }},
        {"whole range, both signs",
         [](auto& rng, int64_t) {
             const int64_t extremes[] = {INT64_MIN, INT64_MIN + 1, -1, 0, INT64_MAX - 1, INT64_MAX};
             return rng() % 4 == 0 ? extremes[rng() % 6] : static_cast<int64_t>(rng());
         }},
    };
    for (const auto& [what, draw] : spreads) {
        SCOPED_TRACE(what);
        std::mt19937_64 rng(7);
        cMessageHeap heap;
        // (time, insertion number, message): sorted, this is the order the heap must give.
        std::vector<std::tuple<int64_t, int, cMessage*>> reference;
        int inserted = 0;
        int64_t now = 0;
        for (int step = 0; step < 30000; ++step) {
            const bool growing = step / 5000 % 2 == 0;
            unsigned op = rng() % 10;
            if (op < (growing ? 6u : 3u) || reference.empty()) {
                int64_t t = draw(rng, now);
                cMessage* msg = messageAt(t);
                heap.insert(msg);
                reference.emplace_back(t, inserted++, msg);
            } else if (op < 8) {
                auto first = std::min_element(reference.begin(), reference.end());
                ASSERT_EQ(heap.removeFirst(), std::get<2>(*first));
                now = std::get<0>(*first);
                delete std::get<2>(*first);
                reference.erase(first);
            } else {
                size_t victim = rng() % reference.size();
                cMessage* msg = std::get<2>(reference[victim]);
                if (op == 8) {
                    ASSERT_EQ(heap.remove(msg), msg);
                    EXPECT_FALSE(msg->isScheduled());
                    EXPECT_EQ(heap.remove(msg), nullptr);
                }
                delete msg;  // when still scheduled, it takes itself out
                reference.erase(reference.begin() + static_cast<long>(victim));
            }
            ASSERT_EQ(heap.getLength(), static_cast<int>(reference.size()));
            if (!reference.empty()) {
                auto first = std::min_element(reference.begin(), reference.end());
                ASSERT_EQ(heap.peekFirst(), std::get<2>(*first));
            }
        }
    }
}

// A handler's pattern: take the head, schedule it again later. The set follows the times as
// they move on and widen (periods growing by factors of ten), every message comes out in order.
TEST(cMessageHeapTest, FollowsTimesThatMoveOnAndWiden) {
    cMessageHeap heap;
    std::mt19937_64 rng(3);
    constexpr int MESSAGES = 500;
    for (int i = 0; i < MESSAGES; ++i) heap.insert(messageAt(static_cast<int64_t>(rng() % 1000)));
    int64_t last = INT64_MIN;
    for (int64_t period : {int64_t{1000}, int64_t{1000000}, int64_t{1000000000}, int64_t{10}}) {
        for (int i = 0; i < 20000; ++i) {
            cMessage* msg = heap.removeFirst();
            ASSERT_NE(msg, nullptr);
            const int64_t t = msg->getArrivalTime().raw();
            ASSERT_GE(t, last);
            last = t;
            msg->setArrival(nullptr, -1,
                            SimTime::fromRaw(t + period + static_cast<int64_t>(rng() % period)));
            heap.insert(msg);
        }
    }
    EXPECT_EQ(heap.getLength(), MESSAGES);
}

TEST(cMessageHeapTest, RemoveIgnoresMessagesItDoesNotHold) {
    cMessageHeap heap;
    cMessageHeap other;
    cMessage* here = messageAt(1);
    cMessage* there = messageAt(1);
    cMessage* loose = messageAt(1);
    heap.insert(here);
    other.insert(there);
    EXPECT_EQ(heap.remove(there), nullptr);
    EXPECT_EQ(heap.remove(loose), nullptr);
    EXPECT_EQ(heap.remove(nullptr), nullptr);
    EXPECT_TRUE(there->isScheduled());
    EXPECT_EQ(heap.getLength(), 1);
    delete loose;
}

TEST(cMessageHeapTest, InsertRejectsScheduledAndNullMessages) {
    cMessageHeap heap;
    cMessage* msg = messageAt(1, "twice");
    heap.insert(msg);
    try {
        heap.insert(msg);
        FAIL() << "no error";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(), "cMessageHeap::insert(): message 'twice' is already scheduled");
    }
    EXPECT_THROW(heap.insert(nullptr), cRuntimeError);
    EXPECT_EQ(heap.getLength(), 1);
}

TEST(cMessageHeapTest, ClearAndDestructorDeleteHeldMessages) {
    // Leaks would show in the sanitizer build.
    cMessageHeap heap;
    for (int i = 0; i < 10; ++i) heap.insert(messageAt(10 - i));
    heap.clear();
    EXPECT_TRUE(heap.isEmpty());
    auto* scoped = new cMessageHeap();
    for (int i = 0; i < 10; ++i) scoped->insert(messageAt(i));
    delete scoped;
}

TEST(cMessageHeapTest, GetListsEveryHeldMessage) {
    cMessageHeap heap;
    std::vector<cMessage*> all;
    for (int i = 0; i < 7; ++i) {
        all.push_back(messageAt(7 - i));
        heap.insert(all.back());
    }
    std::vector<cMessage*> listed;
    for (int i = 0; i < heap.getLength(); ++i) listed.push_back(heap.get(i));
    EXPECT_EQ(heap.get(0), all.back());
    std::sort(listed.begin(), listed.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(listed, all);
}

// Most of a large heap cancelled at once (removed, or deleted while scheduled): the rest still
// comes out in order, and the count and the listing leave the cancelled ones out.
TEST(cMessageHeapTest, MassCancellationLeavesTheRestInOrder) {
    std::mt19937 rng(5);
    cMessageHeap heap;
    std::vector<std::pair<int64_t, cMessage*>> kept;
    std::vector<cMessage*> all;
    for (int i = 0; i < 1000; ++i) {
        all.push_back(messageAt(static_cast<int64_t>(rng() % 100)));
        heap.insert(all.back());
    }
    for (int i = 0; i < 1000; ++i) {
        cMessage* msg = all[static_cast<size_t>(i)];
        if (i % 10 == 3) {
            kept.emplace_back(msg->getArrivalTime().raw(), msg);
        } else if (i % 2 == 0) {
            ASSERT_EQ(heap.remove(msg), msg);
            delete msg;
        } else {
            delete msg;
        }
        ASSERT_EQ(heap.getLength(), static_cast<int>(kept.size()) + 999 - i);
    }
    std::vector<cMessage*> listed;
    for (int i = 0; i < heap.getLength(); ++i) listed.push_back(heap.get(i));
    EXPECT_EQ(listed.size(), kept.size());
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [time, msg] : kept) {
        ASSERT_EQ(heap.removeFirst(), msg);
        delete msg;
    }
    EXPECT_TRUE(heap.isEmpty());
}

// removeFirst() leaves its place for the next insert; until then every other call sees a heap
// without the removed message.
TEST(cMessageHeapTest, PlaceLeftByRemoveFirstIsInvisible) {
    struct Case {
        const char* what;
        std::function<void(cMessageHeap&, cMessage* second)> after;
    };
    const std::vector<Case> cases = {
        {"count and head",
         [](cMessageHeap& h, cMessage* second) {
             EXPECT_EQ(h.getLength(), 2);
             EXPECT_EQ(h.peekFirst(), second);
         }},
        {"listing",
         [](cMessageHeap& h, cMessage*) {
             EXPECT_EQ(h.getLength(), 2);
             EXPECT_NE(h.get(0), nullptr);
             EXPECT_NE(h.get(1), nullptr);
         }},
        {"removal",
         [](cMessageHeap& h, cMessage* second) {
             EXPECT_EQ(h.remove(second), second);
             delete second;
             EXPECT_EQ(h.getLength(), 1);
         }},
        {"insert earlier than all",
         [](cMessageHeap& h, cMessage*) {
             cMessage* early = messageAt(0);
             h.insert(early);
             EXPECT_EQ(h.peekFirst(), early);
             EXPECT_EQ(h.getLength(), 3);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cMessageHeap heap;
        cMessage* first = messageAt(1);
        cMessage* second = messageAt(2);
        heap.insert(first);
        heap.insert(second);
        heap.insert(messageAt(3));
        ASSERT_EQ(heap.removeFirst(), first);
        delete first;
        c.after(heap, second);
    }
}

}  // namespace
