#pragma once
// Seams of the file-dialog service for tests and the panel host.

#include "Editor/FileDialogService.h"
#include "Editor/Widgets/FileDialog.h"

#include <string>

namespace twkui::detail {

// What the service asks of the dialog that answers in-app requests; the real
// one is FileDialog::instance(), tests hand in a fake.
struct DialogBackend {
    virtual void open(const std::string& key, const std::string& title, const char* filter,
                      const FileDialogConfig& config) = 0;
    virtual bool display(const std::string& key) = 0; // true on the frame it was closed
    virtual bool isOk() = 0;
    virtual std::string filePathName() = 0;
    virtual std::string currentPath() = 0;
    virtual void close() = 0;
    virtual ~DialogBackend() = default;
};

// Null puts the in-app dialog back.
void setDialogBackend(DialogBackend* backend);

struct FileDialogServiceState {
    bool inApp = true;
    bool open = false;
    bool hasNativeHook = false;
    bool hasPendingCallback = false;
    DialogKind kind = DialogKind::Open;
    std::string title, filter, startFolder, defaultName; // of the pending request
};
FileDialogServiceState fileDialogServiceState();

// Back to the start state: in-app, no hook, nothing pending, dialog closed.
void resetFileDialogService();

} // namespace twkui::detail
