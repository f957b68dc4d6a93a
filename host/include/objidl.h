// COM's persistence interfaces: an object kept in a file.
#pragma once
#include "unknwn.h"

#ifdef __cplusplus
QX_EXTERN_C const IID IID_IPersist;
QX_EXTERN_C const IID IID_IPersistFile;

struct IPersist : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) = 0;

protected:
    // Protected and non-virtual: delete through an interface pointer doesn't compile, so holders
    // must use Release, and no destructor entry disturbs the method table.
    ~IPersist() = default;
};

// These entries follow IUnknown's three and GetClassID, which makes IsDirty the fifth; inserting
// or reordering methods breaks callers built against this layout.
struct IPersistFile : public IPersist {
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(LPCOLESTR pszFileName, DWORD dwMode) = 0;
    virtual HRESULT STDMETHODCALLTYPE Save(LPCOLESTR pszFileName, BOOL fRemember) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR pszFileName) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* ppszFileName) = 0;

protected:
    ~IPersistFile() = default;
};
#endif
