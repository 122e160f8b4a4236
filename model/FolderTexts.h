// The fixed texts of a node's folder, shared by the nodes that differ only in their index, name
// and colour: long pieces of text shared, and between them short runs of a node's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class FolderTexts {
  public:
    // A folder's fixed texts, in the order they are written.
    static constexpr size_t TEXT_COUNT = 5;
    using Texts = std::array<std::string, TEXT_COUNT>;
    // The parts of a node's own that its texts hold (its index, name and colour, as they stand
    // in the texts), and the character that marks the place of each in texts built with the
    // marks instead.
    static constexpr size_t PART_COUNT = 3;
    using Parts = std::array<std::string, PART_COUNT>;
    static inline const Parts MARKS = {"\x01", "\x02", "\x03"};
    // A node's own runs of text: its parts with the short texts between them, one after
    // another, and where each run ends.
    static constexpr size_t MAX_RUNS = 8;
    struct Own {
        std::string text;
        std::array<uint32_t, MAX_RUNS> ends{};
    };

    // Texts that are `marked` with a node's parts in place of the marks, shared by every node
    // whose texts were built alike, and the node's runs in `own`. `texts` are the node's texts
    // built with `parts`: where the shared texts would not give exactly them, the node gets
    // texts of its own.
    static std::shared_ptr<const FolderTexts> forNode(const Texts& marked, const Texts& texts,
                                                      const Parts& parts, Own& own);

    // Text `k` of a node with runs `own`.
    void append(std::string& out, size_t k, const Own& own) const;

    // Texts split at the marks where `marks` says so, otherwise taken as they are.
    FolderTexts(const Texts& texts, bool marks);

  private:
    // A piece of a text: the characters at `offset` of the shared text, or a node's run.
    struct Piece {
        uint32_t offset = 0;
        uint32_t size = 0;
        bool run = false;
    };
    // A run is put together of the texts between its parts and the parts.
    struct RunPiece {
        std::string text;
        size_t part = PART_COUNT;
    };

    void addPieces(const std::string& text, bool marks);
    void addShared(const std::string& text, size_t from, size_t to);
    // The node's runs with these parts; false if there are more than MAX_RUNS.
    bool fillRuns(const Parts& parts, Own& own) const;

    std::string shared;
    std::vector<Piece> pieces;
    // Text k is pieces firstPiece[k] to firstPiece[k + 1].
    std::array<size_t, TEXT_COUNT + 1> firstPiece{};
    // The runs of the texts before text k.
    std::array<size_t, TEXT_COUNT> runsBefore{};
    std::vector<std::vector<RunPiece>> runs;
};
