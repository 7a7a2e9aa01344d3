// What a screen reader hears of the leftover rows: the list by its label, and each row as one
// whole sentence (path, evidence and strength, files, size, ticked or why excluded) with its
// check box as the checked state, whatever the list view's own object reads of its columns.
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>

#include <new>

#include "tools/tools_internal.h"

namespace {

// Identifies this subclass to SetWindowSubclass and RemoveWindowSubclass, so the same value must
// reach both calls.
constexpr UINT_PTR ROWS_SUBCLASS_ID = 0x5A52;
// Room for a whole path plus the rest of a row's sentence (evidence, strength, files, size, ticked
// or excluded).
constexpr size_t ROW_NAME_CHARS = PATH_BUFFER_CHARS + 256;

// The BSTR goes to the caller, who frees it; a failed allocation leaves *out null and reports
// E_OUTOFMEMORY.
[[nodiscard]] HRESULT answer_text(const wchar_t* text, BSTR* out) {
    if (!out) return E_POINTER;
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A row's child id is its item index plus one; 0 is the list itself.
[[nodiscard]] int row_of(const VARIANT& child, HWND rows) {
    // Only a VT_I4 id above CHILDID_SELF (0) can name a row; any other kind of VARIANT is left to
    // the system's object.
    if (child.vt != VT_I4 || child.lVal <= CHILDID_SELF) return -1;
    // The count is read on every call, so an id kept from an earlier, longer list is refused: with
    // 3 rows, id 3 gives row 2 and id 4 gives -1.
    const int count = static_cast<int>(SendMessageW(rows, LVM_GETITEMCOUNT, 0, 0));
    return child.lVal <= count ? child.lVal - 1 : -1;
}

// Overrides the list's name, role, state and children; every other member forwards to the system's
// object, or answers DISP_E_MEMBERNOTFOUND when there is none.
class RowsObject final : public IAccessible {
public:
    // Takes over one reference to system_object, which may be null, and gives it back when the
    // last reference goes.
    RowsObject(IAccessible* system_object, HWND rows) : inner_(system_object), rows_(rows) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // IUnknown, IDispatch and IAccessible are all served by the same pointer, and each answer
        // adds a reference.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == __uuidof(IAccessible)) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&references_);
        if (left == 0) {
            // The inner object is released before this one is deleted, so the two leave together.
            if (inner_) inner_->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
        return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* bad_argument) override {
        return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->Invoke(id, iid, locale, flags, params, result, exception, bad_argument);
    }

    // Counting straight from the list view keeps this count in step with the ids row_of accepts.
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override {
        if (!count) return E_POINTER;
        *count = static_cast<LONG>(SendMessageW(rows_, LVM_GETITEMCOUNT, 0, 0));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // S_FALSE with a null object tells clients the row is a simple element, to be asked about
        // through this object with its child id.
        return row_of(child, rows_) >= 0 ? S_FALSE : E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        const int row = row_of(child, rows_);
        if (row < 0) {
            // Only CHILDID_SELF reads the window text as the list's label; any other id that is
            // not a row goes to the system's object.
            if (child.vt != VT_I4 || child.lVal != CHILDID_SELF) return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accName(child, name);
            wchar_t label[128] = {};
            GetWindowTextW(rows_, label, ARRAYSIZE(label));
            return answer_text(label, name);
        }
        wchar_t text[ROW_NAME_CHARS];
        // When the row has no sentence, the system's own name for it is given instead.
        if (!leftover_row_name(rows_, row, text, ARRAYSIZE(text))) return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accName(child, name);
        return answer_text(text, name);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        // A child that is not a row is forwarded before the role pointer is checked, so the
        // system's object decides what a null pointer means there.
        if (row_of(child, rows_) < 0) return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accRole(child, role);
        if (!role) return E_POINTER;
        role->vt = VT_I4;
        role->lVal = ROLE_SYSTEM_LISTITEM;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        const int row = row_of(child, rows_);
        if (row < 0) return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accState(child, state);
        if (!state) return E_POINTER;
        int ticked = 0;
        int choosable = 0;
        // Selectable and focusable hold even when leftover_row_state fails; only the checked and
        // unavailable flags depend on it.
        LONG flags = STATE_SYSTEM_SELECTABLE | STATE_SYSTEM_FOCUSABLE;
        if (leftover_row_state(rows_, row, &ticked, &choosable)) {
            if (ticked) flags |= STATE_SYSTEM_CHECKED;
            // A row that cannot be chosen is reported unavailable, whether or not it is ticked.
            if (!choosable) flags |= STATE_SYSTEM_UNAVAILABLE;
        }
        const UINT item_state = static_cast<UINT>(
            SendMessageW(rows_, LVM_GETITEMSTATE, row, LVIS_SELECTED | LVIS_FOCUSED));
        if (item_state & LVIS_SELECTED) flags |= STATE_SYSTEM_SELECTED;
        // The focused item counts as focused only while the list itself has the keyboard focus.
        if ((item_state & LVIS_FOCUSED) && GetFocus() == rows_) flags |= STATE_SYSTEM_FOCUSED;
        state->vt = VT_I4;
        state->lVal = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override {
        return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accDefaultAction(child, text);
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accValue(child, value); }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accHelp(child, text); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
        return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accKeyboardShortcut(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->get_accSelection(children); }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->accHitTest(x, y, child); }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->accDoDefaultAction(child); }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->put_accName(child, name); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override { return !inner_ ? DISP_E_MEMBERNOTFOUND : inner_->put_accValue(child, value); }

private:
    // The destructor is private, so the object can end only through Release.
    ~RowsObject() = default;
    // The creator's reference, given back in answer_rows_object once LresultFromObject has taken
    // its own.
    LONG references_ = 1;
    IAccessible* inner_;
    HWND rows_;
};

// A new object is built for each request, so each answer reads the rows as they are at that
// moment.
LRESULT answer_rows_object(HWND rows, WPARAM wparam, LPARAM lparam) {
    // Without the system's object (Wine has none for a list view) the rows still answer for
    // themselves; what only the system knows is then not known.
    IAccessible* system_object = nullptr;
    if (FAILED(CreateStdAccessibleObject(rows, OBJID_CLIENT, __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&system_object))))
        system_object = nullptr;
    // Without memory the list falls back to the default answer rather than throwing inside a
    // window procedure.
    RowsObject* object = new (std::nothrow) RowsObject(system_object, rows);
    if (!object) {
        if (system_object) system_object->Release();
        return DefSubclassProc(rows, WM_GETOBJECT, wparam, lparam);
    }
    // If LresultFromObject fails it takes no reference, and the Release below deletes the object.
    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wparam, static_cast<IAccessible*>(object));
    object->Release();
    return result;
}

LRESULT CALLBACK rows_proc(HWND rows, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
    switch (message) {
    case WM_GETOBJECT:
        // Only the client object is replaced; the window frame and any other object id keep the
        // default handling.
        if (static_cast<LONG>(lparam) == OBJID_CLIENT) return answer_rows_object(rows, wparam, lparam);
        break;
    // WM_NCDESTROY is the window's last message, so the subclass comes off here and the message
    // still goes on to the default procedure.
    case WM_NCDESTROY: RemoveWindowSubclass(rows, rows_proc, ROWS_SUBCLASS_ID); break;
    default: break;
    }
    return DefSubclassProc(rows, message, wparam, lparam);
}

}  // namespace

void describe_leftover_rows(HWND rows) {
    // A null window leaves the list with its default accessibility; the subclass takes no data of
    // its own.
    if (rows) SetWindowSubclass(rows, rows_proc, ROWS_SUBCLASS_ID, 0);
}
