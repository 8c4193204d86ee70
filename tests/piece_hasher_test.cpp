#include "files/piece_hasher.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sha256.h"

namespace tolvek {
namespace {

using test::sha256_of;

// Streams of pieces of every size, one stream after another on one hasher, the memory of each
// piece overwritten as soon as settle() lets go of it: each digest is that of the stream's bytes
// alone.
TEST(PieceHasherTest, DigestIsThatOfTheStreamsBytes) {
    auto hasher = PieceHasher::start();
    ASSERT_TRUE(hasher);
    struct Case {
        std::string name;
        std::vector<std::size_t> pieces;
        // Settle after every piece rather than only at the end.
        bool settle_each;
    };
    const Case cases[] = {
        {"nothing", {}, false},
        {"one empty piece", {0}, true},
        {"small pieces queued", {1, 100, 16'384, 7}, false},
        {"large pieces settled one by one", {262'144, 100'000, 40'000}, true},
        {"mixed, queued", {16'384, 262'144, 3, 50'000, 0, 16'384}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        hasher->begin();
        std::string stream;
        std::vector<std::string> pieces;
        pieces.reserve(c.pieces.size());
        for (std::size_t size : c.pieces) {
            std::string& piece = pieces.emplace_back(size, '\0');
            for (std::size_t i = 0; i < size; ++i)
                piece[i] = static_cast<char>((i * 7 + stream.size()) % 251);
            stream += piece;
            hasher->add(piece);
            if (c.settle_each) {
                hasher->settle();
                piece.assign(size, 'x');
            }
        }
        EXPECT_EQ(hasher->finish(), sha256_of(stream));
    }
}

// A stream passed through a small ring of blocks, as a download writes it: each block is filled
// again as soon as settle_up_to() says the hasher is done with what it held.
TEST(PieceHasherTest, BytesSettledUpToAPlaceMayChange) {
    auto hasher = PieceHasher::start();
    ASSERT_TRUE(hasher);
    constexpr std::size_t block = 1000;
    constexpr std::size_t blocks = 3;
    std::vector<char> ring(block * blocks, '\0');
    const std::size_t pieces[] = {1, 999, 1000, 1500, 7, 3000, 250, 2243};
    hasher->begin();
    std::string stream;
    std::uint64_t filled = 0;
    for (std::size_t size : pieces) {
        while (size > 0) {
            const std::size_t at = filled % ring.size();
            if (at % block == 0 && filled >= ring.size())
                hasher->settle_up_to(filled - ring.size() + block);
            const std::size_t n = std::min(size, block - at % block);
            for (std::size_t i = 0; i < n; ++i)
                ring[at + i] = static_cast<char>((stream.size() + i) * 13 % 256);
            stream.append(ring.data() + at, n);
            hasher->add(std::string_view(ring.data() + at, n));
            filled += n;
            size -= n;
        }
    }
    EXPECT_EQ(hasher->finish(), sha256_of(stream));
}

// A stream begun again drops what it had hashed, even bytes still queued when it began.
TEST(PieceHasherTest, BeginDropsTheStreamBefore) {
    auto hasher = PieceHasher::start();
    ASSERT_TRUE(hasher);
    std::string first(3'000'000, 'a');
    hasher->add(first);
    hasher->begin();
    std::string second(100'000, 'b');
    hasher->add(second);
    EXPECT_EQ(hasher->finish(), sha256_of(second));
}

} // namespace
} // namespace tolvek
