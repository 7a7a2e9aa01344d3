// Name comparison and the protected-name table that the cleanup rules rest on.
#pragma once

[[nodiscard]] wchar_t fold_ascii(wchar_t unit);
[[nodiscard]] int names_equal(const wchar_t* a, const wchar_t* b);
[[nodiscard]] int ends_with(const wchar_t* name, const wchar_t* suffix);
[[nodiscard]] int is_protected_name(const wchar_t* name);
