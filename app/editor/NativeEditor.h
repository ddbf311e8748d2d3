// The desktop application's editor. It drives the engine only through `UiModel`, reads it only
// from snapshots, and lives on an editor surface that its owner's host window supplies.
#pragma once

#include <memory>

#include "shared/Types.h"

namespace qrv {

class EditorHost;
struct NativeEditorTestPeer;

class NativeEditor {
public:
    explicit NativeEditor(UiModel& model);
    ~NativeEditor();
    NativeEditor(const NativeEditor&) = delete;
    NativeEditor& operator=(const NativeEditor&) = delete;

    // Creates the editor surface with every control and knob on `parent` and starts the refresh
    // timer. Attaching again to the same parent changes nothing and succeeds; to another parent,
    // or to none, it fails.
    bool attach(EditorHost* parent);
    // Ends open gestures and destroys the surface; safe at any time.
    void detach();

    int width() const { return 1200; }
    int height() const { return 972; }

private:
    friend struct NativeEditorTestPeer;
    struct Impl;
    std::unique_ptr<Impl> impl;
};

}  // namespace qrv
