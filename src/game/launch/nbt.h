#pragma once
// The game's binary tag format (uncompressed, big-endian), as servers.dat uses it. Values
// keep what was read bit for bit (strings as their modified UTF-8 bytes, numbers as their
// raw bits), so an untouched value is written back byte for byte. Compounds keep their keys
// in the order read or first added.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::game::nbt {

enum class Tag : std::uint8_t {
    End = 0,
    Byte = 1,
    Short = 2,
    Int = 3,
    Long = 4,
    Float = 5,
    Double = 6,
    ByteArray = 7,
    String = 8,
    List = 9,
    Compound = 10,
    IntArray = 11,
    LongArray = 12,
};

/// Nesting of lists and compounds beyond this is refused.
inline constexpr std::size_t kMaxDepth = 512;

struct Entry;

/// One tag's payload.
struct Value {
    Tag tag = Tag::End;
    std::uint64_t bits = 0;           ///< Byte to Double: the raw bits, zero-extended
    std::string bytes;                ///< String: its bytes; arrays: the raw big-endian payload
    std::uint32_t array_length = 0;   ///< arrays: the element count
    Tag element = Tag::End;           ///< List: the element tag
    std::vector<Value> items;         ///< List
    std::vector<Entry> entries;       ///< Compound, in key order as read or added

    [[nodiscard]] static Value byte(std::int8_t value);
    [[nodiscard]] static Value string(std::string_view bytes);
    [[nodiscard]] static Value list(Tag element);
    [[nodiscard]] static Value compound();

    /// The value under `key` of a compound, or null.
    [[nodiscard]] const Value* find(std::string_view key) const;
    [[nodiscard]] Value* find(std::string_view key);
    /// Replaces the value under `key` in its place, or adds it at the end.
    void set(std::string_view key, Value value);

    friend bool operator==(const Value&, const Value&);
};

struct Entry {
    std::string name;
    Value value;

    friend bool operator==(const Entry&, const Entry&) = default;
};

/// A whole file: a root compound and its name.
struct Root {
    std::string name;
    Value compound = Value::compound();
};

/// Reads one root Compound with its name, with nothing after it. Nothing on any other root
/// tag, a truncated or damaged payload, nesting over `kMaxDepth`, a list or array that
/// claims more elements than the bytes left could hold, or bytes left over.
[[nodiscard]] std::optional<Root> read_root(std::string_view data);

/// The bytes of a root compound; nothing when a name or string is longer than 65535 bytes,
/// a list holds a value of another tag, or the nesting is over `kMaxDepth`.
[[nodiscard]] std::optional<std::string> write_root(const Root& root);

}  // namespace veltra::game::nbt
