// The common open and save dialogs, owned by the editor surface.
#include "app/windows/Win32Host.h"

#include <commdlg.h>

#include "shared/Paths.h"

namespace qrv {

namespace {

constexpr DWORD kPathCapacity = 32768;

// "Name\0*.wav;*.mp3\0...\0\0": the dialogs match the patterns without regard to case.
std::wstring filterText(const std::vector<FileFilter>& filters) {
    std::wstring text;
    for (const FileFilter& filter : filters) {
        text += wideFromUtf8(filter.name);
        text += L'\0';
        std::string patterns;
        for (const std::string& pattern : filter.patterns) patterns += (patterns.empty() ? "" : ";") + pattern;
        text += wideFromUtf8(patterns);
        text += L'\0';
    }
    text += L'\0';
    return text;
}

}  // namespace

std::optional<std::string> Win32EditorHost::runFileDialog(const FileDialogRequest& request, bool save) {
    const std::wstring filter = filterText(request.filters);
    const std::wstring title = wideFromUtf8(request.title);
    const std::wstring extension = wideFromUtf8(request.defaultExtension);
    std::wstring path(kPathCapacity, L'\0');
    if (save) {
        const std::wstring proposed = wideFromUtf8(request.proposedName);
        if (proposed.size() < kPathCapacity) proposed.copy(path.data(), proposed.size());
    }
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = surface != nullptr ? surface : toplevel;
    dialog.lpstrFilter = request.filters.empty() ? nullptr : filter.c_str();
    dialog.nFilterIndex = 0;
    dialog.lpstrFile = path.data();
    dialog.nMaxFile = kPathCapacity;
    dialog.lpstrTitle = title.empty() ? nullptr : title.c_str();
    dialog.lpstrDefExt = save && !extension.empty() ? extension.c_str() : nullptr;
    dialog.Flags = save ? OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR
                        : OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    const BOOL chosen = save ? ::GetSaveFileNameW(&dialog) : ::GetOpenFileNameW(&dialog);
    if (!chosen) return std::nullopt;
    path.resize(path.find(L'\0') == std::wstring::npos ? path.size() : path.find(L'\0'));
    // A name that is not valid text (an unpaired surrogate) converts to nothing and is dropped,
    // rather than reaching the engine as the name of another file.
    std::string utf8 = utf8FromWide(path);
    if (utf8.empty()) return std::nullopt;
    return utf8;
}

std::optional<std::string> Win32EditorHost::openFile(const FileDialogRequest& request) {
    return runFileDialog(request, false);
}

std::optional<std::string> Win32EditorHost::saveFile(const FileDialogRequest& request) {
    return runFileDialog(request, true);
}

}  // namespace qrv
