// The shell link object: the texts of a shortcut, written as a shell-link file.
#include <atomic>
#include <new>

#include "platform/ui/com_objects.h"
#include "platform/ui/shell_link_file.h"
#include "platform/ui/shell_paths.h"
#include "platform/ui/shlobj.h"
#include "platform/win32/ansi.h"

namespace zeq::ui {
namespace {

// The stored text changes only on success; a null text or one of MAX_PATH characters or more
// leaves the old value.
HRESULT Keep(LPCSTR text, std::string& out) {
    if (!text) {
        return E_INVALIDARG;
    }
    const std::string value = text;
    if (value.size() >= MAX_PATH) {
        return E_INVALIDARG;
    }
    out = value;
    return S_OK;
}

// What the target is now: its attributes, times and size, left 0 when it does not exist.
void DescribeTarget(ShellLinkData& data) {
    WIN32_FIND_DATAA found{};
    const HANDLE find = FindFirstFileA(data.target.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        return;
    }
    // Only the first match is wanted, and the search handle must be closed before the data is used
    // or returned.
    FindClose(find);
    data.targetAttributes = found.dwFileAttributes;
    data.created = found.ftCreationTime;
    data.accessed = found.ftLastAccessTime;
    data.written = found.ftLastWriteTime;
    // Only the low 32 bits are kept, as the link's size field is 32 bits wide: a 5 GiB target is
    // recorded as 1 GiB.
    data.targetSize = found.nFileSizeLow;
}

// Replaces whatever the file held before. An incomplete write is reported as a full disk, and
// error 0 converts to S_OK.
HRESULT WriteFileWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return HRESULT_FROM_WIN32(GetLastError());
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // The error is read before CloseHandle, which may overwrite the thread's last error.
    const DWORD error = !ok ? GetLastError() : written != bytes.size() ? ERROR_DISK_FULL : ERROR_SUCCESS;
    CloseHandle(file);
    return HRESULT_FROM_WIN32(error);
}

// One object behind two COM interfaces that share a single reference count. The setters only fill
// fields and mark the object dirty; Save gathers the fields, encodes them and writes the file.
class ShellLink final : public IShellLinkA, public IPersistFile {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object) {
            return E_POINTER;
        }
        // IUnknown is always answered with the IShellLinkA pointer, because COM compares IUnknown
        // pointers to tell whether two interfaces belong to the same object.
        if (iid == IID_IUnknown || iid == IID_IShellLinkA) {
            *object = static_cast<IShellLinkA*>(this);
        } else if (iid == IID_IPersist || iid == IID_IPersistFile) {
            *object = static_cast<IPersistFile*>(this);
        } else {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_references; }
    ULONG Release() override {
        // The count is kept in a local because m_references must not be read once the object is
        // deleted.
        const ULONG left = --m_references;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT SetDescription(LPCSTR text) override { return Set(text, m_description); }
    HRESULT SetWorkingDirectory(LPCSTR text) override { return Set(text, m_workingDirectory); }
    HRESULT SetArguments(LPCSTR text) override { return Set(text, m_arguments); }
    HRESULT SetShowCmd(int show) override {
        m_show = show;
        m_dirty = true;
        return S_OK;
    }
    HRESULT SetIconLocation(LPCSTR file, int index) override {
        m_iconIndex = index;
        return Set(file, m_iconFile);
    }
    HRESULT SetPath(LPCSTR target) override { return Set(target, m_target); }

    HRESULT GetClassID(CLSID* clsid) override {
        if (!clsid) {
            return E_POINTER;
        }
        *clsid = CLSID_ShellLink;
        return S_OK;
    }
    // S_FALSE is also a success code, so callers must compare with S_OK rather than use SUCCEEDED.
    HRESULT IsDirty() override { return m_dirty ? S_OK : S_FALSE; }
    // A null name saves to the remembered file and fails when there is none yet. The state changes
    // only after a successful write, so a failed Save leaves the object dirty if it was.
    HRESULT Save(LPCOLESTR fileName, BOOL remember) override {
        if (!fileName && m_file.empty()) {
            return E_INVALIDARG;
        }
        const std::string path = fileName ? win32::WideToAnsi(fileName) : m_file;
        if (HasParentComponent(path)) {
            return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
        }
        const HRESULT hr = WriteFileWhole(path, EncodeShellLink(Data()));
        if (SUCCEEDED(hr)) {
            m_dirty = false;
            // Saving under a name without remember writes a copy: a later Save with a null name
            // still goes to the earlier file.
            if (remember || !fileName) {
                m_file = path;
            }
        }
        return hr;
    }

private:
    // Private, so the object can be destroyed only through Release and not on the stack or by an
    // outside delete.
    ~ShellLink() = default;

    // A refused text neither sets the dirty mark nor clears one left by an earlier change.
    HRESULT Set(LPCSTR text, std::string& field) {
        const HRESULT hr = Keep(text, field);
        m_dirty = m_dirty || SUCCEEDED(hr);
        return hr;
    }
    ShellLinkData Data() const {
        ShellLinkData data;
        data.target = m_target;
        data.description = win32::AnsiToWide(m_description);
        data.workingDirectory = win32::AnsiToWide(m_workingDirectory);
        data.arguments = win32::AnsiToWide(m_arguments);
        data.iconLocation = win32::AnsiToWide(m_iconFile);
        data.iconIndex = m_iconIndex;
        data.showCommand = static_cast<uint32_t>(m_show);
        // Needs data.target to be set already. It runs at each Save, so the link records the
        // target as it is then, not as it was when SetPath was called.
        DescribeTarget(data);
        return data;
    }

    // Starts at 1, the reference handed to the creator by NewShellLink.
    std::atomic<ULONG> m_references{1};
    std::string m_target;
    std::string m_description;
    std::string m_workingDirectory;
    std::string m_arguments;
    std::string m_iconFile;
    int m_iconIndex = 0;
    int m_show = SW_SHOWNORMAL;
    bool m_dirty = false;
    std::string m_file;  // the file remembered by the last Save
};

}  // namespace

// Returns null when memory runs out. The cast through IShellLinkA is needed because the class has
// two IUnknown bases, and it matches the pointer QueryInterface gives for IUnknown.
IUnknown* NewShellLink() {
    return static_cast<IShellLinkA*>(new (std::nothrow) ShellLink);
}

}  // namespace zeq::ui
