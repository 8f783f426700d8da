/*
 * Turns the bytes of a tag tree into `Value` objects and back by two matching recursive descents.
 * `read_root` drives a `Reader`, whose `payload` hands lists and compounds to helpers that call
 * `payload` again for what they hold; `write_root` does the same through `put_payload`. Both sides
 * count depth alike, so a tree that was read is not refused for its nesting when written. Failure
 * travels up as a plain false, and the half-built tree or string is dropped by the root function.
 */
#include "game/launch/nbt.h"

#include <algorithm>
#include <utility>

namespace veltra::game::nbt {

namespace {

// The fewest payload bytes a value of the tag takes, to bound a claimed list length.
std::size_t minimum_payload(Tag tag) {
    // A list needs at least its element tag and a four-byte count, hence 5; a compound needs at
    // least its closing End byte. End gives 0 and must not be used as a divisor, so `list` settles
    // that case before it divides.
    switch (tag) {
        case Tag::End: return 0;
        case Tag::Byte: return 1;
        case Tag::Short: return 2;
        case Tag::Int: case Tag::Float: return 4;
        case Tag::Long: case Tag::Double: return 8;
        case Tag::ByteArray: case Tag::IntArray: case Tag::LongArray: return 4;
        case Tag::String: return 2;
        case Tag::List: return 5;
        case Tag::Compound: return 1;
    }
    return 1;
}

// Zero means the tag is not a plain number, which lets callers test the size and the kind in one
// step.
std::size_t number_size(Tag tag) {
    switch (tag) {
        case Tag::Byte: return 1;
        case Tag::Short: return 2;
        case Tag::Int: case Tag::Float: return 4;
        case Tag::Long: case Tag::Double: return 8;
        default: return 0;
    }
}

std::size_t array_element_size(Tag tag) {
    switch (tag) {
        case Tag::ByteArray: return 1;
        case Tag::IntArray: return 4;
        case Tag::LongArray: return 8;
        default: return 0;
    }
}

// Relies on LongArray being the highest tag and on the values having no gaps, so 12 passes and 13
// is refused before the cast to `Tag`.
bool known_tag(std::uint8_t tag) { return tag <= static_cast<std::uint8_t>(Tag::LongArray); }

class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    // Every read checks this before moving `at_`, so `at_` never passes the end and the
    // subtraction cannot wrap.
    [[nodiscard]] std::size_t left() const { return data_.size() - at_; }

    // Builds the number from the highest byte down: 0x01 0x02 gives 0x0102, or 258. The cast to
    // unsigned char keeps a byte such as 0xFF from being sign-extended over the bits already
    // collected. On short input neither `out` nor the position changes.
    bool unsigned_number(std::size_t size, std::uint64_t& out) {
        if (left() < size) return false;
        out = 0;
        for (std::size_t i = 0; i < size; ++i) out = (out << 8) | static_cast<unsigned char>(data_[at_ + i]);
        at_ += size;
        return true;
    }

    bool raw(std::size_t size, std::string& out) {
        if (left() < size) return false;
        out.assign(data_.substr(at_, size));
        at_ += size;
        return true;
    }

    // The two-byte length counts bytes, not characters, and the bytes are taken without checking
    // their encoding.
    bool string(std::string& out) {
        std::uint64_t length = 0;
        return unsigned_number(2, length) && raw(length, out);
    }

    bool tag(Tag& out) {
        std::uint64_t value = 0;
        if (!unsigned_number(1, value) || !known_tag(static_cast<std::uint8_t>(value))) return false;
        out = static_cast<Tag>(value);
        return true;
    }

    // `depth` is the number of lists and compounds already open around this value, so the root
    // starts at 0 and its own compound runs at 1.
    bool payload(Tag tag, Value& out, std::size_t depth) {
        out.tag = tag;
        if (const auto size = number_size(tag)) return unsigned_number(size, out.bits);
        if (const auto size = array_element_size(tag)) {
            std::uint64_t count = 0;
            // Dividing what is left, instead of multiplying the count, cannot overflow and refuses
            // a false count before any copy. With 11 bytes left, an IntArray claiming 3 elements
            // fails, as 11 / 4 is 2.
            if (!unsigned_number(4, count) || count > 0x7FFFFFFF || count > left() / size) return false;
            out.array_length = static_cast<std::uint32_t>(count);
            return raw(count * size, out.bytes);
        }
        switch (tag) {
            case Tag::String: return string(out.bytes);
            case Tag::List: return list(out, depth + 1);
            case Tag::Compound: return compound(out, depth + 1);
            default: return false;
        }
    }

private:
    bool list(Value& out, std::size_t depth) {
        if (depth > kMaxDepth) return false;
        std::uint64_t count = 0;
        if (!tag(out.element) || !unsigned_number(4, count) || count > 0x7FFFFFFF) return false;
        // Elements of type End have no payload, so only an empty list may name that type.
        if (out.element == Tag::End) return count == 0;
        // Bounds the `resize` below by the input: with 10 bytes left, a list of Int may claim at
        // most 2 items.
        if (count > left() / minimum_payload(out.element)) return false;
        out.items.resize(count);
        for (auto& item : out.items) {
            if (!payload(out.element, item, depth)) return false;
        }
        return true;
    }

    bool compound(Value& out, std::size_t depth) {
        if (depth > kMaxDepth) return false;
        for (;;) {
            Tag next = Tag::End;
            if (!tag(next)) return false;
            if (next == Tag::End) return true;
            Entry entry;
            if (!string(entry.name) || !payload(next, entry.value, depth)) return false;
            // A repeated name is kept as another entry, so writing gives back both; `find` sees
            // only the first.
            out.entries.push_back(std::move(entry));
        }
    }

    std::string_view data_;
    std::size_t at_ = 0;
};

// Counts `i` down from `size - 1` to 0, so the highest byte goes out first: 258 in two bytes is
// 0x01 0x02.
void put_number(std::string& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i-- > 0;) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

bool put_string(std::string& out, std::string_view text) {
    if (text.size() > 0xFFFF) return false;
    put_number(out, text.size(), 2);
    out += text;
    return true;
}

// May leave part of the value in `out` when it returns false, so the caller must then discard the
// whole string.
bool put_payload(std::string& out, const Value& value, std::size_t depth) {
    if (const auto size = number_size(value.tag)) {
        put_number(out, value.bits, size);
        return true;
    }
    if (const auto size = array_element_size(value.tag)) {
        // A value built by hand can have a count that disagrees with its bytes; written like that,
        // a reader would take the following data from the wrong place.
        if (value.bytes.size() != std::size_t{value.array_length} * size) return false;
        put_number(out, value.array_length, 4);
        out += value.bytes;
        return true;
    }
    switch (value.tag) {
        case Tag::String: return put_string(out, value.bytes);
        case Tag::List:
            if (depth + 1 > kMaxDepth || value.items.size() > 0x7FFFFFFF) return false;
            if (value.element == Tag::End && !value.items.empty()) return false;
            out += static_cast<char>(value.element);
            put_number(out, value.items.size(), 4);
            for (const auto& item : value.items) {
                // Items are written without tags of their own, so one of another type would be
                // read back as the list's type.
                if (item.tag != value.element || !put_payload(out, item, depth + 1)) return false;
            }
            return true;
        case Tag::Compound:
            if (depth + 1 > kMaxDepth) return false;
            for (const auto& entry : value.entries) {
                // An End tag here would be read as the close of the compound, and the entries
                // after it as something else.
                if (entry.value.tag == Tag::End) return false;
                out += static_cast<char>(entry.value.tag);
                if (!put_string(out, entry.name) || !put_payload(out, entry.value, depth + 1)) return false;
            }
            out += static_cast<char>(Tag::End);
            return true;
        default: return false;
    }
}

}  // namespace

Value Value::byte(std::int8_t value) {
    Value v;
    v.tag = Tag::Byte;
    // Going through the unsigned type keeps -1 as 0xFF instead of 64 set bits, the same form
    // `Reader` gives, so the two compare equal.
    v.bits = static_cast<std::uint8_t>(value);
    return v;
}

Value Value::string(std::string_view bytes) {
    Value v;
    v.tag = Tag::String;
    v.bytes = bytes;
    return v;
}

Value Value::list(Tag element) {
    Value v;
    v.tag = Tag::List;
    v.element = element;
    return v;
}

Value Value::compound() {
    Value v;
    v.tag = Tag::Compound;
    return v;
}

// The pointer goes into `entries`, so adding an entry may leave it dangling.
const Value* Value::find(std::string_view key) const {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.name == key; });
    return it == entries.end() ? nullptr : &it->value;
}

Value* Value::find(std::string_view key) {
    return const_cast<Value*>(std::as_const(*this).find(key));
}

void Value::set(std::string_view key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
    } else {
        entries.push_back(Entry{std::string(key), std::move(value)});
    }
}

// Numbers compare by raw bits, so 0.0 and -0.0 differ while a NaN equals its own copy. The order
// of compound entries counts too.
bool operator==(const Value& a, const Value& b) {
    return a.tag == b.tag && a.bits == b.bits && a.bytes == b.bytes && a.array_length == b.array_length &&
           a.element == b.element && a.items == b.items && a.entries == b.entries;
}

std::optional<Root> read_root(std::string_view data) {
    Reader reader(data);
    Tag tag = Tag::End;
    Root root;
    // The checks run left to right as the bytes are laid out: tag, name, payload, then the end of
    // the data.
    if (!reader.tag(tag) || tag != Tag::Compound || !reader.string(root.name) ||
        !reader.payload(Tag::Compound, root.compound, 0) || reader.left() != 0) {
        return std::nullopt;
    }
    return root;
}

std::optional<std::string> write_root(const Root& root) {
    if (root.compound.tag != Tag::Compound) return std::nullopt;
    std::string out;
    out += static_cast<char>(Tag::Compound);
    if (!put_string(out, root.name) || !put_payload(out, root.compound, 0)) return std::nullopt;
    return out;
}

}  // namespace veltra::game::nbt
