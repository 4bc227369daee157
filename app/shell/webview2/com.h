#pragma once
// The few COM basics the web-view declarations need. On Windows they come from
// the system headers; elsewhere minimal stand-ins let the declarations compile, so
// their vtable layout can be checked by the native tests too.

#ifdef _WIN32
#include <windows.h>
#include <objidl.h>
#else
#include <cstdint>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using BOOL = int;
using BYTE = std::uint8_t;
using UINT32 = std::uint32_t;
using INT64 = std::int64_t;
using HWND = struct HWND__*;
struct RECT {
    std::int32_t left, top, right, bottom;
};
struct GUID {
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
using REFIID = const GUID&;
#define STDMETHODCALLTYPE
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};
struct IStream : IUnknown {
protected:
    ~IStream() = default;
};
#endif
