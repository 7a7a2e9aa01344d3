// What the window tells assistive technology, read the way a screen reader reads it.
#include "driver.h"

#include <oleacc.h>
#include <cwchar>

#include "app/app_internal.h"
#include "ids.h"

namespace gui {

namespace {

// COM stays open on the test's thread for the rest of the run.
bool com_ready() {
    // Reads a control's name, value, role and state through its client accessible object, the way
    // a screen reader does, and reads readout captions as plain window text. Both paths go through
    // control, so they share its lookup of the readout ids.
    static thread_local HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    return SUCCEEDED(result) || result == RPC_E_CHANGED_MODE;
}

void copy_answer(BSTR text, wchar_t* out, size_t capacity) {
    // A null BSTR yields an empty string; the text is freed here, so callers must not free it
    // again.
    _snwprintf(out, capacity, L"%ls", text ? text : L"");
    out[capacity - 1] = 0;
    if (text) SysFreeString(text);
}

}  // namespace

bool read_accessible(HWND control, AccessibleFacts* out) {
    *out = {};
    if (!control || !com_ready()) return false;
    IAccessible* object = nullptr;
    if (FAILED(AccessibleObjectFromWindow(control, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&object))) ||
        !object)
        return false;
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    // CHILDID_SELF asks about the control itself, not one of its children.
    const bool named = SUCCEEDED(object->get_accName(self, &text));
    copy_answer(text, out->name, ARRAYSIZE(out->name));
    text = nullptr;
    (void)object->get_accValue(self, &text);
    copy_answer(text, out->value, ARRAYSIZE(out->value));
    VARIANT answer{};
    if (SUCCEEDED(object->get_accRole(self, &answer)) && answer.vt == VT_I4) out->role = answer.lVal;
    VariantClear(&answer);
    const bool stated = SUCCEEDED(object->get_accState(self, &answer)) && answer.vt == VT_I4;
    if (stated) out->state = answer.lVal;
    VariantClear(&answer);
    object->Release();
    // The role is optional; only a readable name and state count as success.
    return named && stated;
}

bool read_readout(const App& app, int index, AccessibleFacts* out) {
    return read_accessible(control(app, IDC_READOUT_BASE + index), out);
}

void readout_caption_value(const App& app, int index, wchar_t* out, int capacity) {
    wchar_t caption[1000];
    text_of(control(app, IDC_READOUT_BASE + index), caption, ARRAYSIZE(caption));
    // "Status: Scan complete" gives "Scan complete"; a caption without ": " gives an empty string.
    const wchar_t* value = wcsstr(caption, L": ");
    _snwprintf(out, static_cast<size_t>(capacity), L"%ls", value ? value + 2 : L"");
    out[capacity - 1] = 0;
}

bool wait_readout_caption(const App& app, int index, const wchar_t* prefix, DWORD wait_ms) {
    wchar_t value[1000];
    const size_t length = wcslen(prefix);
    return wait_until(wait_ms, [&] {
        readout_caption_value(app, index, value, ARRAYSIZE(value));
        // An empty prefix has length 0, so the wait succeeds on the first poll.
        return wcsncmp(value, prefix, length) == 0;
    });
}

wchar_t selected_drive(const App& app) {
    AccessibleFacts facts;
    // Only a value whose second character is a colon names a drive: "C:" gives L'C', anything else
    // 0.
    if (!read_readout(app, READOUT_SELECTED_DRIVE, &facts) || facts.value[1] != L':') return 0;
    return facts.value[0];
}

}  // namespace gui
