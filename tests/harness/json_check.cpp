// A strict JSON reader for what the program prints (see json_check.h).
#include "json_check.h"

#include <cstdio>
#include <cstring>

namespace zt {

// Only the first reason is kept, with the byte offset where it happened, for example "unterminated
// string at byte 7". Later failures while the recursion unwinds do not overwrite it. It always
// returns false so callers can return it directly.
bool JsonDocument::fail(const char* reason) {
    if (!error_[0]) snprintf(error_, sizeof(error_), "%s at byte %lld", reason, static_cast<long long>(at_ - begin_));
    return false;
}

// Only JSON's four whitespace characters are skipped. Anything else, such as a form feed, stops
// the skip and then fails as an unexpected character.
void JsonDocument::skip_space() {
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\n' || *at_ == '\r')) ++at_;
}

static int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One well-formed UTF-8 sequence: shortest form, no surrogates, at most U+10FFFF.
static int utf8_sequence(const unsigned char* at, const unsigned char* end, uint32_t* code) {
    const unsigned char lead = *at;
    int length = 0;
    uint32_t value = 0;
    uint32_t minimum = 0;
    if (lead < 0x80) { *code = lead; return 1; }
    if ((lead & 0xE0) == 0xC0) { length = 2; value = lead & 0x1F; minimum = 0x80; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; value = lead & 0x0F; minimum = 0x800; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; value = lead & 0x07; minimum = 0x10000; }
    else return 0;
    if (end - at < length) return 0;
    for (int i = 1; i < length; ++i) {
        if ((at[i] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (at[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *code = value;
    return length;
}

bool JsonDocument::string_at(std::wstring* out) {
    if (at_ >= end_ || *at_ != '"') return fail("a string must start with a quote");
    ++at_;
    out->clear();
    for (;;) {
        if (at_ >= end_) return fail("unterminated string");
        const unsigned char c = *at_;
        if (c == '"') {
            ++at_;
            return true;
        }
        if (c < 0x20) return fail("raw control character in a string");
        if (c == '\\') {
            if (end_ - at_ < 2) return fail("unterminated escape");
            const unsigned char e = at_[1];
            at_ += 2;
            switch (e) {
            case '"': out->push_back(L'"'); break;
            case '\\': out->push_back(L'\\'); break;
            case '/': out->push_back(L'/'); break;
            case 'b': out->push_back(L'\b'); break;
            case 'f': out->push_back(L'\f'); break;
            case 'n': out->push_back(L'\n'); break;
            case 'r': out->push_back(L'\r'); break;
            case 't': out->push_back(L'\t'); break;
            case 'u': {
                if (end_ - at_ < 4) return fail("short \\u escape");
                int unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = hex_digit(at_[i]);
                    if (d < 0) return fail("bad hex digit in \\u escape");
                    unit = unit * 16 + d;
                }
                at_ += 4;
                out->push_back(static_cast<wchar_t>(unit));
                break;
            }
            default: return fail("unknown escape");
            }
            continue;
        }
        uint32_t code = 0;
        const int length = utf8_sequence(at_, end_, &code);
        if (length == 0) return fail("invalid UTF-8");
        at_ += length;
        // Characters above U+FFFF are split into a surrogate pair. For U+1F600, 0xF600 remains
        // after subtracting 0x10000, giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            out->push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
            out->push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
        } else {
            out->push_back(static_cast<wchar_t>(code));
        }
    }
}

// Nodes are stored in pre-order, so the root is index 0 and a parent comes before its children.
// Nodes are referred to by index and never by reference, because the recursive call can grow
// nodes_ and move its elements. The depth limit allows 65 levels at most.
int JsonDocument::value(int parent, int depth) {
    if (depth > 64) return fail("nested too deeply"), -1;
    skip_space();
    if (at_ >= end_) return fail("a value is missing"), -1;
    const int index = static_cast<int>(nodes_.size());
    nodes_.push_back(Node{NUL, parent, {}, {}, false, {}});
    const unsigned char c = *at_;
    if (c == '{' || c == '[') {
        const bool object = c == '{';
        nodes_[index].kind = object ? OBJECT : ARRAY;
        ++at_;
        skip_space();
        if (at_ < end_ && *at_ == (object ? '}' : ']')) {
            ++at_;
            return index;
        }
        for (;;) {
            std::wstring key;
            if (object) {
                skip_space();
                if (!string_at(&key)) return -1;
                // Duplicate keys are rejected here by a linear scan of the keys seen so far, so
                // find can stop at any match.
                for (int child : nodes_[index].children)
                    if (nodes_[child].key == key) return fail("duplicate key"), -1;
                skip_space();
                if (at_ >= end_ || *at_ != ':') return fail("a colon must follow a key"), -1;
                ++at_;
            }
            const int child = value(index, depth + 1);
            if (child < 0) return -1;
            nodes_[child].key = key;
            nodes_[index].children.push_back(child);
            skip_space();
            if (at_ < end_ && *at_ == ',') {
                ++at_;
                continue;
            }
            if (at_ < end_ && *at_ == (object ? '}' : ']')) {
                ++at_;
                return index;
            }
            return fail("a comma or a closing bracket must follow a member"), -1;
        }
    }
    if (c == '"') {
        nodes_[index].kind = STRING;
        std::wstring text;
        if (!string_at(&text)) return -1;
        nodes_[index].text = text;
        return index;
    }
    static const struct { const char* word; Kind kind; bool truth; } LITERALS[] = {
        {"true", BOOL, true}, {"false", BOOL, false}, {"null", NUL, false}};
    // Only the literal's own letters are compared. Anything after them, as in "trueish", is left
    // for the caller, which then fails on a missing comma or on trailing text.
    for (const auto& literal : LITERALS) {
        const size_t n = strlen(literal.word);
        if (static_cast<size_t>(end_ - at_) >= n && memcmp(at_, literal.word, n) == 0) {
            at_ += n;
            nodes_[index].kind = literal.kind;
            nodes_[index].truth = literal.truth;
            return index;
        }
    }
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    const unsigned char* start = at_;
    if (at_ < end_ && *at_ == '-') ++at_;
    if (at_ >= end_ || *at_ < '0' || *at_ > '9') return fail("not a value"), -1;
    // A leading zero ends the integer part, so "012" stops after the 0, and the caller then fails
    // on the "12" that follows.
    if (*at_ == '0') ++at_;
    else while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    if (at_ < end_ && *at_ == '.') {
        ++at_;
        if (at_ >= end_ || *at_ < '0' || *at_ > '9') return fail("a digit must follow the point"), -1;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
        ++at_;
        if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
        if (at_ >= end_ || *at_ < '0' || *at_ > '9') return fail("a digit must follow the exponent"), -1;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    }
    nodes_[index].kind = NUMBER;
    for (const unsigned char* p = start; p < at_; ++p) nodes_[index].text.push_back(static_cast<wchar_t>(*p));
    return index;
}

// Every call clears the earlier nodes and error, so one object can be used for several parses.
// Text after the single top-level value is an error.
bool JsonDocument::parse(const char* bytes, size_t length) {
    nodes_.clear();
    error_[0] = 0;
    begin_ = at_ = reinterpret_cast<const unsigned char*>(bytes);
    end_ = begin_ + length;
    if (value(-1, 0) < 0) return false;
    skip_space();
    if (at_ != end_) return fail("something follows the value");
    return true;
}

// "a.b[2].c": keys and indices from the root.
int JsonDocument::find(const char* path) const {
    // An empty path gives the root. Keys are built from the path's bytes one at a time, so only
    // ASCII keys can match. "[x]" and an out-of-range index give -1.
    if (nodes_.empty()) return -1;
    int node = 0;
    const char* at = path;
    while (*at) {
        if (*at == '.') ++at;
        if (*at == '[') {
            char* after = nullptr;
            const long n = strtol(at + 1, &after, 10);
            if (!after || *after != ']' || nodes_[node].kind != ARRAY) return -1;
            if (n < 0 || static_cast<size_t>(n) >= nodes_[node].children.size()) return -1;
            node = nodes_[node].children[static_cast<size_t>(n)];
            at = after + 1;
            continue;
        }
        const char* stop = at;
        while (*stop && *stop != '.' && *stop != '[') ++stop;
        if (nodes_[node].kind != OBJECT) return -1;
        std::wstring key(at, stop);
        int next = -1;
        for (int child : nodes_[node].children)
            if (nodes_[child].key == key) next = child;
        if (next < 0) return -1;
        node = next;
        at = stop;
    }
    return node;
}

bool JsonDocument::has(const char* path) const { return find(path) >= 0; }

// Only plain digit strings are accepted, so a minus sign, a point or an exponent makes the call
// return false.
bool JsonDocument::number(const char* path, uint64_t* out) const {
    const int node = find(path);
    if (node < 0 || nodes_[node].kind != NUMBER) return false;
    uint64_t value = 0;
    for (wchar_t c : nodes_[node].text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<uint64_t>(c - L'0');
    }
    *out = value;
    return true;
}

bool JsonDocument::string(const char* path, std::wstring* out) const {
    const int node = find(path);
    if (node < 0 || nodes_[node].kind != STRING) return false;
    *out = nodes_[node].text;
    return true;
}

bool JsonDocument::boolean(const char* path, bool* out) const {
    const int node = find(path);
    if (node < 0 || nodes_[node].kind != BOOL) return false;
    *out = nodes_[node].truth;
    return true;
}

int JsonDocument::array_size(const char* path) const {
    const int node = find(path);
    if (node < 0 || nodes_[node].kind != ARRAY) return -1;
    return static_cast<int>(nodes_[node].children.size());
}

// Keys are returned in the order they appear in the text. A path that is missing or not an object
// gives an empty list.
std::vector<std::wstring> JsonDocument::keys(const char* path) const {
    std::vector<std::wstring> out;
    const int node = find(path);
    if (node < 0 || nodes_[node].kind != OBJECT) return out;
    for (int child : nodes_[node].children) out.push_back(nodes_[child].key);
    return out;
}

}  // namespace zt
