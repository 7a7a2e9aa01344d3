// What assistive technology reads of the parts the window paints itself: an accessible object
// that answers name, value, role and state from the window's current facts and leaves
// everything else (location, parent, navigation) to the system's own object for the control.
#include <windows.h>
#include <oleacc.h>

#include <new>

#include "app/app_internal.h"

namespace {

// True only for a VT_I4 child id equal to CHILDID_SELF; any other variant type or id counts as a
// child, and every overridden getter sends children to the system's object.
[[nodiscard]] bool is_self(const VARIANT& child) {
    return child.vt == VT_I4 && child.lVal == CHILDID_SELF;
}

// Wraps the system's standard object for the control, holding one reference to it that Release
// gives up with the wrapper's own last reference. It asks describe_ again on each call, so answers
// follow the window's state when they are asked for.
class DescribedObject final : public IAccessible {
public:
    // Takes over the reference on system_object that the caller received from
    // CreateStdAccessibleObject, without adding one of its own.
    DescribedObject(IAccessible* system_object, HWND control, DescribeControl describe)
        : inner_(system_object), control_(control), describe_(describe) {}

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        // All three interfaces are this same pointer. Any other interface is refused here rather
        // than asked of the inner object, so a client holds only pointers that go through these
        // overrides.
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
        // The wrapped object is released before the wrapper is deleted, since inner_ is unusable
        // afterwards.
        if (left == 0) {
            inner_->Release();
            delete this;
        }
        return static_cast<ULONG>(left);
    }

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return inner_->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return inner_->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override {
        return inner_->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* bad_argument) override {
        return inner_->Invoke(id, iid, locale, flags, params, result, exception, bad_argument);
    }

    // What the window describes.
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        ControlFacts facts{};
        // Children, a destroyed control, or a describe callback that declines all fall back to the
        // system's name.
        if (!is_self(child) || !describe(&facts)) return inner_->get_accName(child, name);
        return answer_text(facts.name, name);
    }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        ControlFacts facts{};
        if (!is_self(child) || !describe(&facts)) return inner_->get_accValue(child, value);
        return answer_text(facts.value, value);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        ControlFacts facts{};
        // A role of 0 in the facts means the window leaves the role to the system's object.
        if (!is_self(child) || !describe(&facts) || facts.role == 0) return inner_->get_accRole(child, role);
        if (!role) return E_POINTER;
        role->vt = VT_I4;
        role->lVal = facts.role;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        // The system's state is read first, so bits outside state_mask keep the system's values.
        // For example, a system state of 0b0101 with state_mask 0b0001 and state 0 becomes 0b0100.
        const HRESULT read = inner_->get_accState(child, state);
        ControlFacts facts{};
        if (!is_self(child) || !describe(&facts) || !state) return read;
        // If the system's read failed or gave something other than VT_I4, the merge starts from no
        // bits, and the call still reports S_OK because the window's facts were available.
        const LONG system_state = (SUCCEEDED(read) && state->vt == VT_I4) ? state->lVal : 0;
        state->vt = VT_I4;
        state->lVal = (system_state & ~facts.state_mask) | facts.state;
        return S_OK;
    }

    // The rest is the system's.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return inner_->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override { return inner_->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override {
        return inner_->get_accChild(child, out);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return inner_->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* text) override { return inner_->get_accHelp(child, text); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override {
        return inner_->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* text) override {
        return inner_->get_accKeyboardShortcut(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return inner_->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override {
        return inner_->get_accSelection(children);
    }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* text) override {
        return inner_->get_accDefaultAction(child, text);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return inner_->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        return inner_->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return inner_->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long x, long y, VARIANT* child) override {
        return inner_->accHitTest(x, y, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return inner_->accDoDefaultAction(child); }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return inner_->put_accName(child, name); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override {
        return inner_->put_accValue(child, value);
    }

private:
    // Private so that the object can end only through Release.
    ~DescribedObject() = default;

    // A control that is gone describes nothing; the system's object answers for it.
    [[nodiscard]] bool describe(ControlFacts* facts) const {
        // IsWindow is checked before describe_ is called, so the callback is never handed a handle
        // to a window that no longer exists.
        return IsWindow(control_) && describe_(control_, facts);
    }

    [[nodiscard]] static HRESULT answer_text(const wchar_t* text, BSTR* out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        // An empty text answers S_FALSE with a null BSTR rather than an empty string; text itself
        // must not be null.
        if (!text[0]) return S_FALSE;
        *out = SysAllocString(text);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    // Starts at 1 for the reference answer_get_object holds while it hands the object out.
    LONG references_ = 1;
    IAccessible* inner_;
    HWND control_;
    DescribeControl describe_;
};

}  // namespace

LRESULT answer_get_object(HWND control, WPARAM wparam, LPARAM lparam, DescribeControl describe) {
    // Only the client object is replaced. Requests for the window frame, scroll bars and other
    // objects get the default handling.
    if (static_cast<LONG>(lparam) != OBJID_CLIENT) return DefWindowProcW(control, WM_GETOBJECT, wparam, lparam);
    IAccessible* system_object = nullptr;
    if (FAILED(CreateStdAccessibleObject(control, OBJID_CLIENT, __uuidof(IAccessible),
                                         reinterpret_cast<void**>(&system_object))) ||
        !system_object)
        return DefWindowProcW(control, WM_GETOBJECT, wparam, lparam);
    // Uses nothrow allocation so that running out of memory falls back to the default answer
    // instead of throwing out of a window procedure; the system object's reference is then
    // released by hand.
    DescribedObject* object = new (std::nothrow) DescribedObject(system_object, control, describe);
    if (!object) {
        system_object->Release();
        return DefWindowProcW(control, WM_GETOBJECT, wparam, lparam);
    }
    // LresultFromObject takes its own reference when it succeeds. Dropping the creator's reference
    // next leaves the client as the only holder; if marshalling failed, this Release deletes the
    // wrapper together with the system object.
    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wparam, static_cast<IAccessible*>(object));
    object->Release();
    return result;
}
