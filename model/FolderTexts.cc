// The shared fixed texts of nodes' folders: split at the marks once, the long pieces kept in one
// copy that stays in the cache while thousands of folders are written, the short ones between a
// node's parts joined with them into the node's own runs.
#include "model/FolderTexts.h"

#include <algorithm>
#include <map>

namespace {

// A text between two marks shorter than this joins the node's run rather than being shared:
// a piece more to append costs more than reading it with the node's own text.
constexpr size_t SHARED_MIN_SIZE = 128;
// Kinds of texts known before the first sweep for those no node holds any more.
constexpr size_t SWEEP_MIN_KINDS = 64;

// Marked texts joined by a character no text holds: the key of their shared copy.
std::string keyOf(const FolderTexts::Texts& marked) {
    std::string key;
    for (const std::string& text : marked) {
        key += text;
        key += '\0';
    }
    return key;
}

// Where the next mark lies in `text` from `start` on, and which part it marks (PART_COUNT and
// the text's size where none does).
size_t findMark(const std::string& text, size_t start, size_t& part) {
    size_t at = text.size();
    part = FolderTexts::PART_COUNT;
    for (size_t p = 0; p < FolderTexts::PART_COUNT; ++p) {
        const size_t found = text.find(FolderTexts::MARKS[p], start);
        if (found < at) {
            at = found;
            part = p;
        }
    }
    return at;
}

}  // namespace

FolderTexts::FolderTexts(const Texts& texts, bool marks) {
    for (size_t k = 0; k < TEXT_COUNT; ++k) {
        firstPiece[k] = pieces.size();
        runsBefore[k] = runs.size();
        addPieces(texts[k], marks);
    }
    firstPiece[TEXT_COUNT] = pieces.size();
}

// A text between marks, or before the first one, of SHARED_MIN_SIZE or more is shared and
// ends the run; a shorter one joins it. The text after the last mark is shared.
void FolderTexts::addPieces(const std::string& text, bool marks) {
    size_t part = PART_COUNT;
    size_t at = marks ? findMark(text, 0, part) : text.size();
    const bool runStarted = part != PART_COUNT && at < SHARED_MIN_SIZE;
    if (runStarted) {
        pieces.push_back({0, 0, true});
        runs.push_back({{text.substr(0, at), PART_COUNT}});
    } else {
        addShared(text, 0, at);
    }
    bool inRun = runStarted;
    while (part != PART_COUNT) {
        if (!inRun) {
            pieces.push_back({0, 0, true});
            runs.emplace_back();
        }
        runs.back().push_back({"", part});
        const size_t start = at + MARKS[part].size();
        at = findMark(text, start, part);
        inRun = part != PART_COUNT && at - start < SHARED_MIN_SIZE;
        if (inRun)
            runs.back().push_back({text.substr(start, at - start), PART_COUNT});
        else
            addShared(text, start, at);
    }
}

void FolderTexts::addShared(const std::string& text, size_t from, size_t to) {
    if (to <= from) return;
    pieces.push_back({static_cast<uint32_t>(shared.size()), static_cast<uint32_t>(to - from)});
    shared.append(text, from, to - from);
}

bool FolderTexts::fillRuns(const Parts& parts, Own& own) const {
    if (runs.size() > MAX_RUNS) return false;
    own.text.clear();
    for (size_t r = 0; r < runs.size(); ++r) {
        for (const RunPiece& piece : runs[r])
            own.text += piece.part == PART_COUNT ? piece.text : parts[piece.part];
        own.ends[r] = static_cast<uint32_t>(own.text.size());
    }
    return true;
}

void FolderTexts::append(std::string& out, size_t k, const Own& own) const {
    // The runs come in the order of the pieces: the first run of text k is the one after
    // the runs of the texts before it.
    size_t run = runsBefore[k];
    for (size_t i = firstPiece[k]; i < firstPiece[k + 1]; ++i) {
        const Piece& piece = pieces[i];
        if (!piece.run) {
            out.append(shared.data() + piece.offset, piece.size);
            continue;
        }
        const uint32_t start = run == 0 ? 0 : own.ends[run - 1];
        out.append(own.text.data() + start, own.ends[run] - start);
        ++run;
    }
}

std::shared_ptr<const FolderTexts> FolderTexts::forNode(const Texts& marked, const Texts& texts,
                                                        const Parts& parts, Own& own) {
    // Entries no node holds any more are swept out once the entries have doubled since the
    // last sweep: a network of thousands of kinds then sweeps a few times, not once a kind.
    static std::map<std::string, std::weak_ptr<const FolderTexts>> known;
    static size_t sweepAt = SWEEP_MIN_KINDS;
    const std::string key = keyOf(marked);
    std::shared_ptr<const FolderTexts> sharedTexts = known[key].lock();
    if (!sharedTexts) {
        if (known.size() >= sweepAt) {
            std::erase_if(known, [](const auto& item) { return item.second.expired(); });
            sweepAt = std::max(SWEEP_MIN_KINDS, 2 * known.size());
        }
        sharedTexts = std::make_shared<const FolderTexts>(marked, true);
        known[key] = sharedTexts;
    }
    if (sharedTexts->fillRuns(parts, own)) {
        bool same = true;
        for (size_t k = 0; k < TEXT_COUNT && same; ++k) {
            std::string filled;
            sharedTexts->append(filled, k, own);
            same = filled == texts[k];
        }
        if (same) return sharedTexts;
    }
    own.text.clear();
    return std::make_shared<const FolderTexts>(texts, false);
}
