#pragma once
// COM's identity and reference counting for the objects the Windows backend implements itself
// (handlers, the toast activator and its class object, a WinRT reference value): written once.

#include <windows.h>
#include <unknwn.h>

#include <atomic>

namespace quorvane::platform::windows {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// An object implementing the interface `I`, whose IID is `*iid`. QueryInterface answers for
// `I`, IUnknown and each further IID in `also` (e.g. IAgileObject for an object that keeps no
// apartment state, IInspectable for a WinRT value) with `I`'s pointer, and for nothing else.
// It starts with one reference, its creator's, and ends through Release only.
template <class I, const IID* iid, const IID*... also>
class ComObject : public I {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(riid, *iid) || IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, *also) || ...)) {
            *object = static_cast<I*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0) delete this;
        return left;
    }

protected:
    ComObject() = default;
    virtual ~ComObject() = default;
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

private:
    std::atomic<ULONG> m_references{1};
};

#pragma GCC diagnostic pop

}  // namespace quorvane::platform::windows
