#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "common/utf16_win.h"
#include "platform/desktop.h"
#include "platform/process.h"

namespace novrel::desktop {

bool open_folder(const fs::path& path) { return start_detached(folder_opener(Os::Windows, path)); }

// The shell's "open" verb reaches the default browser through the address's
// scheme; nothing is run through a command line.
bool open_browser(const std::string& url) {
    // ShellExecute may hand the address to a COM handler; bridge threads start without COM.
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    auto rc = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com)) ::CoUninitialize();
    return rc > 32;
}

// "clip" does not leave anything behind, so the shared runner serves; it runs
// without a console window.
}  // namespace novrel::desktop
