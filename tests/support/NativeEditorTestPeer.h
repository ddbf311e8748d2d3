// The tests' window into the editor's records: knob values, button captions, transient texts.
#pragma once

#include "app/editor/EditorImpl.h"
#include "app/editor/NativeEditor.h"

namespace qrv {

struct NativeEditorTestPeer {
    using Impl = NativeEditor::Impl;
    static Impl& impl(NativeEditor& editor) { return *editor.impl; }
};

}  // namespace qrv
