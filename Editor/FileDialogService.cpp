/*
 * Answers a request for a path in one of two ways: at once through the native hook, or over
 * several frames through a dialog backend. Requests, drawing and the test seams all work on one
 * Service record, so a single request is pending at a time. An in-app request opens the backend
 * and stores itself in the record. The per-frame draw call then polls the backend until it reports
 * closing, and hands the path to the stored callback.
 */
#include "Editor/FileDialogService.h"

#include "Editor/FileDialogServiceInternal.h"
#include "Editor/Widgets/FileDialog.h"

#include <imgui.h>

#include <cfloat>
#include <filesystem>
#include <system_error>
#include <utility>

namespace twkui {

namespace {

constexpr const char* kDialogKey = "twk_file_dialog";

// Holds no state of its own: each call goes to the one FileDialog instance, so a single static
// object can serve every request.
class InAppBackend final : public detail::DialogBackend {
public:
    void open(const std::string& key, const std::string& title, const char* filter,
              const FileDialogConfig& config) override {
        FileDialog::instance().open(key, title, filter, config);
    }
    bool display(const std::string& key) override {
        return FileDialog::instance().display(key, ImGuiWindowFlags_NoCollapse, ImVec2(760.0f, 480.0f),
                                              ImVec2(FLT_MAX, FLT_MAX));
    }
    bool isOk() override { return FileDialog::instance().isOk(); }
    std::string filePathName() override { return FileDialog::instance().filePathName(); }
    std::string currentPath() override { return FileDialog::instance().currentPath(); }
    void close() override { FileDialog::instance().close(); }
};

struct Service {
    bool inApp = true;
    NativeDialogHook hook;
    DialogRequest pending;
    bool open = false;
    detail::DialogBackend* backend = nullptr;
};

Service& service() {
    static Service s;
    return s;
}

// Looked up again on each use, so a backend set while a dialog is open answers the next call.
detail::DialogBackend& backend() {
    static InAppBackend inApp;
    Service& s = service();
    return s.backend ? *s.backend : inApp;
}

} // namespace

void requestFileDialog(DialogRequest request) {
    if (!request.onChosen) return;
    Service& s = service();
    if (!s.inApp) {
        if (!s.hook) return;
        std::string path;
        // A hook that returns true with an empty path counts as no choice.
        if (s.hook(request, path) && !path.empty()) request.onChosen(path);
        return;
    }
    requestInAppFileDialog(std::move(request));
}

void requestInAppFileDialog(DialogRequest request) {
    if (!request.onChosen) return;
    Service& s = service();
    namespace fs = std::filesystem;
    std::error_code ec;
    std::string folder = request.startFolder;
    // A start folder of "/a/b.txt" that is a regular file becomes "/a", and proposes "b.txt"
    // unless the request names a default. The error_code overloads report a failed lookup as false
    // instead of throwing.
    if (!folder.empty() && fs::is_regular_file(folder, ec)) {
        const fs::path file(folder);
        if (request.defaultName.empty()) request.defaultName = file.filename().string();
        folder = file.parent_path().string();
    }
    // Also catches a bare "b.txt", whose parent path is empty.
    if (folder.empty() || !fs::is_directory(folder, ec)) folder = fs::current_path(ec).string();

    FileDialogConfig config;
    config.path = folder;
    config.fileName = request.defaultName;
    config.countSelectionMax = 1;
    config.modal = true;
    config.confirmOverwrite = request.kind == DialogKind::Save;
    const std::string filter = request.filter.empty() ? ".*" : request.filter;

    s.pending = std::move(request);
    s.open = true;
    // The request has been moved by now, so the title and kind come from the pending copy.
    backend().open(kDialogKey, s.pending.title, s.pending.kind == DialogKind::Folder ? nullptr : filter.c_str(),
                   config);
}

void drawFileDialog() {
    Service& s = service();
    if (!s.open) return;
    detail::DialogBackend& dialog = backend();
    if (!dialog.display(kDialogKey)) return;
    if (!dialog.isOk()) {
        // The pending callback stays, inert, until the next request replaces it.
        s.open = false;
        dialog.close();
        return;
    }
    std::string path = dialog.filePathName();
    // In folder mode an empty selection means the folder being shown.
    if (s.pending.kind == DialogKind::Folder && path.empty()) path = dialog.currentPath();
    // The callback is taken out and the dialog closed before the call, so a callback that requests
    // another file does not have its new request closed or cleared here.
    std::function<void(const std::string&)> chosen = std::exchange(s.pending.onChosen, nullptr);
    s.open = false;
    dialog.close();
    if (!path.empty() && chosen) chosen(path);
}

void setNativeFileDialog(NativeDialogHook hook) { service().hook = std::move(hook); }

void setInAppFileDialog(bool inApp) { service().inApp = inApp; }

namespace detail {

void setDialogBackend(DialogBackend* b) { service().backend = b; }

FileDialogServiceState fileDialogServiceState() {
    const Service& s = service();
    FileDialogServiceState out;
    out.inApp = s.inApp;
    out.open = s.open;
    out.hasNativeHook = static_cast<bool>(s.hook);
    out.hasPendingCallback = static_cast<bool>(s.pending.onChosen);
    out.kind = s.pending.kind;
    out.title = s.pending.title;
    out.filter = s.pending.filter;
    out.startFolder = s.pending.startFolder;
    out.defaultName = s.pending.defaultName;
    return out;
}

void resetFileDialogService() {
    Service& s = service();
    // Closing comes first, while the record still says which backend is in use; that choice
    // survives the reset.
    if (s.open) backend().close();
    DialogBackend* keep = s.backend;
    s = Service{};
    s.backend = keep;
}

} // namespace detail

} // namespace twkui
