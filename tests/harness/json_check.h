// A strict JSON reader for what the program prints (RFC 8259 and nothing more: no trailing
// commas, no comments, no raw control characters, valid UTF-8 only, no duplicate keys), and
// look-ups by path such as "categories[1].count" or "outcome.deleted".
#pragma once
#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

namespace zt {

class JsonDocument {
public:
    // False with a reason and the byte offset in error() when the bytes are not one JSON value.
    bool parse(const char* bytes, size_t length);
    const char* error() const { return error_; }

    bool has(const char* path) const;
    // Non-negative integers only.
    bool number(const char* path, uint64_t* out) const;
    // The string decoded to UTF-16; \uXXXX escapes of lone surrogates come back as those units.
    bool string(const char* path, std::wstring* out) const;
    bool boolean(const char* path, bool* out) const;
    // -1 when the path is not an array.
    int array_size(const char* path) const;
    // The keys of an object, in order; empty when the path is not an object.
    std::vector<std::wstring> keys(const char* path) const;

private:
    enum Kind { NUL, BOOL, NUMBER, STRING, ARRAY, OBJECT };
    struct Node {
        Kind kind;
        int parent;
        std::wstring key;       // for members of an object
        std::wstring text;      // string value, or a number's digits
        bool truth;
        std::vector<int> children;
    };
    int value(int parent, int depth);
    bool string_at(std::wstring* out);
    bool fail(const char* reason);
    void skip_space();
    int find(const char* path) const;

    std::vector<Node> nodes_;
    const unsigned char* at_ = nullptr;
    const unsigned char* begin_ = nullptr;
    const unsigned char* end_ = nullptr;
    char error_[160] = {};
};

}  // namespace zt
