// The binary tag reader and writer: a byte-exact round trip, and every damaged input a
// clean refusal (run under the address sanitizer).

#include "game/launch/nbt.h"

#include <gtest/gtest.h>

namespace veltra::game::nbt {
namespace {

// Hand-written bytes of a server list with every tag type and a string in modified UTF-8.
class Bytes {
public:
    // Keeps only the low eight bits, which lets u16 pass its value shifted but unmasked.
    Bytes& u8(unsigned v) { text_ += static_cast<char>(v); return *this; }
    // High byte first, as the format is big-endian: 0xFFFE is appended as FF FE.
    Bytes& u16(unsigned v) { return u8(v >> 8).u8(v & 0xFF); }
    Bytes& u32(std::uint32_t v) { return u16(v >> 16).u16(v & 0xFFFF); }
    // The length prefix counts bytes, not letters: "Друзья" has 6 letters but 12 bytes, so 00 0C
    // goes before it. It has 16 bits, so a string must stay within 65535 bytes.
    Bytes& str(std::string_view s) { u16(static_cast<unsigned>(s.size())); text_ += s; return *this; }
    // The header an entry has inside a compound: the tag's byte, then its name. List items carry
    // neither, so their payloads are written bare.
    Bytes& named(Tag tag, std::string_view name) { return u8(static_cast<unsigned>(tag)).str(name); }
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
};

std::string server_list_fixture() {
    Bytes b;
    b.named(Tag::Compound, "");
    // Item type 10 (compound) and a count of 2. Each item starts directly with its first key and
    // ends with a zero byte.
    b.named(Tag::List, "servers").u8(10).u32(2);
    // entry 1: name, ip, hidden, an icon and a key this launcher does not know
    b.named(Tag::String, "name").str("Друзья").named(Tag::String, "ip").str("mc.example.net:25570");
    // The explicit length 6 counts C0 80, the two-byte form modified UTF-8 gives a NUL, and the
    // four letters of "zero".
    b.named(Tag::Byte, "hidden").u8(0).named(Tag::String, "icon").str(std::string("\xC0\x80zero", 6));
    b.named(Tag::Short, "s").u16(0xFFFE).named(Tag::Int, "i").u32(0x80000000);
    // The float and the double below are NaNs with payload bits set. They come back unchanged only
    // if the bits are kept as they are, without any normalising of the number.
    b.named(Tag::Long, "l").u32(1).u32(2).named(Tag::Float, "f").u32(0x7FC00001);
    b.named(Tag::Double, "d").u32(0xFFF80000).u32(1).u8(0);
    // entry 2: arrays and nested lists
    b.named(Tag::ByteArray, "ba").u32(3).u8(1).u8(2).u8(3);
    b.named(Tag::IntArray, "ia").u32(1).u32(7).named(Tag::LongArray, "la").u32(1).u32(0).u32(9);
    // A list of two lists: the first holds one byte, 5, and the second is empty with item type 0.
    b.named(Tag::List, "nested").u8(9).u32(2).u8(1).u32(1).u8(5).u8(0).u32(0);
    b.named(Tag::List, "empty").u8(0).u32(0).u8(0);
    // A key after the list shows that reading resumes at the right place; the last zero byte
    // closes the root.
    b.named(Tag::Int, "lastPlayed").u32(42).u8(0);
    return b.text();
}

TEST(Nbt, RoundTripIsByteExact) {
    const std::string fixture = server_list_fixture();
    auto root = read_root(fixture);
    ASSERT_TRUE(root.has_value());
    const Value* servers = root->compound.find("servers");
    ASSERT_NE(servers, nullptr);
    ASSERT_EQ(servers->items.size(), 2u);
    EXPECT_EQ(servers->items[0].find("name")->bytes, "Друзья");
    EXPECT_EQ(root->compound.entries.back().name, "lastPlayed");
    auto written = write_root(*root);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(*written, fixture);

    // Replacing a value keeps its place; a new key goes last.
    Value& first = root->compound.find("servers")->items[0];
    // "hidden" was written third, after "name" and "ip", so it must still be at index 2 after the
    // change.
    first.set("hidden", Value::byte(1));
    first.set("added", Value::string("x"));
    EXPECT_EQ(first.entries[2].name, "hidden");
    EXPECT_EQ(first.entries[2].value.bits, 1u);
    EXPECT_EQ(first.entries.back().name, "added");
}

TEST(Nbt, EveryTruncationAndEveryByteChangeIsHandled) {
    const std::string fixture = server_list_fixture();
    // The fixture's last byte closes the root, so each shorter prefix is incomplete, the empty one
    // included.
    for (std::size_t length = 0; length < fixture.size(); ++length) {
        EXPECT_FALSE(read_root(std::string_view(fixture).substr(0, length)).has_value()) << length;
    }
    // A single byte after the closed root is refused too.
    EXPECT_FALSE(read_root(fixture + '\0').has_value());
    for (std::size_t at = 0; at < fixture.size(); ++at) {
        // Some changes still give a readable file, such as one inside a string, so no result is
        // asserted. The point is that reading, and writing whatever was accepted, runs without a
        // memory error.
        for (const unsigned char change : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::string damaged = fixture;
            damaged[at] = static_cast<char>(change);
            if (auto root = read_root(damaged)) {
                (void)write_root(*root);
            }
        }
    }
}

TEST(Nbt, OtherRootsAndClaimedLengthsAreRefused) {
    const std::string list_root = Bytes().named(Tag::List, "").u8(10).u32(0).text();
    const std::string huge_list = Bytes().named(Tag::Compound, "").named(Tag::List, "x").u8(10).u32(0x7FFFFFFF).text();
    // As a signed 32-bit count this is -1.
    const std::string negative = Bytes().named(Tag::Compound, "").named(Tag::List, "x").u8(1).u32(0xFFFFFFFF).text();
    // Claims 268435456 longs, 2 GiB of data, with five bytes left in the input. The byte size,
    // 0x80000000, no longer fits a signed 32-bit integer.
    const std::string huge_array =
        Bytes().named(Tag::Compound, "").named(Tag::LongArray, "x").u32(0x10000000).u32(0).u8(0).text();
    // Item type 0 has no payload, so it goes only with a count of 0, as in the fixture's empty
    // list.
    const std::string end_list = Bytes().named(Tag::Compound, "").named(Tag::List, "x").u8(0).u32(3).u8(0).text();
    const std::string unknown_tag = Bytes().named(Tag::Compound, "").named(static_cast<Tag>(13), "x").u8(0).text();
    for (const auto& bytes : {list_root, huge_list, negative, huge_array, end_list, unknown_tag, std::string()}) {
        EXPECT_FALSE(read_root(bytes).has_value());
    }
}

std::string nested_lists(std::size_t depth) {
    // The root compound (depth 1) holds a list of lists ... `depth` containers in all.
    Bytes b;
    b.named(Tag::Compound, "").named(Tag::List, "x");
    // The root and "x" are the first two containers and each round adds one more: depth 3 runs it
    // once. Lists have no end byte, so the single final zero closes the root.
    for (std::size_t i = 2; i < depth; ++i) b.u8(9).u32(1);
    b.u8(0).u32(0).u8(0);
    return b.text();
}

TEST(Nbt, NestingIsBounded) {
    auto deepest = read_root(nested_lists(kMaxDepth));
    ASSERT_TRUE(deepest.has_value());
    // The writer must accept the same depth as the reader, or a file that was read could not be
    // saved.
    EXPECT_EQ(write_root(*deepest), nested_lists(kMaxDepth));
    EXPECT_FALSE(read_root(nested_lists(kMaxDepth + 1)).has_value());
    EXPECT_FALSE(read_root(nested_lists(100'000)).has_value());

    Bytes compounds;
    compounds.named(Tag::Compound, "");
    // These compounds are never closed, so the input is also incomplete; what matters is that the
    // reader refuses it without running out of stack.
    for (int i = 0; i < 100'000; ++i) compounds.named(Tag::Compound, "c");
    EXPECT_FALSE(read_root(compounds.text()).has_value());
}

}  // namespace
}  // namespace veltra::game::nbt
