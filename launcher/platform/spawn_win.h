// Pieces shared by the Windows process files (not a public interface).
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "common/utf16_win.h"
#include "platform/process.h"

namespace novrel {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
inline std::wstring quote_arg(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < arg.size() && arg[i] == L'\\') {
            ++i;
            ++backslashes;
        }
        if (i == arg.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        if (arg[i] == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(L'"');
        } else {
            out.append(backslashes, L'\\');
            out.push_back(arg[i]);
        }
    }
    out.push_back(L'"');
    return out;
}

inline std::wstring command_line(const std::vector<std::string>& argv) {
    std::wstring line;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i) line.push_back(L' ');
        line += quote_arg(widen(argv[i]));
    }
    return line;
}

// A process-thread attribute list of `count` entries; `list` is null when
// the system refused to set it up.
struct AttributeList {
    std::vector<char> bytes;
    LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr;
    explicit AttributeList(DWORD count) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, count, 0, &size);
        bytes.resize(size);
        list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(bytes.data());
        if (!::InitializeProcThreadAttributeList(list, count, 0, &size)) list = nullptr;
    }
    ~AttributeList() {
        if (list) ::DeleteProcThreadAttributeList(list);
    }
    AttributeList(const AttributeList&) = delete;
    AttributeList& operator=(const AttributeList&) = delete;
};

// Owns `process` (a handle with the rights to wait and terminate).
std::unique_ptr<ChildProcess> adopt_child(HANDLE process, DWORD pid);

}  // namespace novrel
