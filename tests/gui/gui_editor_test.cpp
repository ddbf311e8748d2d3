// The editor in a real GTK window (under the virtual X server of tests/gui/with-xvfb.sh), on a fake
// engine interface: committing a tempo field by moving the focus, a knob turned by the wheel, and
// the open and save dialogs with their titles, filters, proposed names, added extension and
// confirmation before replacing a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/linux/GtkHost.h"
#include "app/editor/NativeEditor.h"
#include "tests/support/FakeUiModel.h"
#include "tests/support/TestFiles.h"

namespace qrv {
namespace {

using Calls = std::vector<std::string>;

// Control and knob numbers are separate sets: the numbers on this line go through
// WidgetRef::control, the master knob's 8 through WidgetRef::knob.
constexpr int kTargetBpm = 101, kLoadFileA = 112, kChords = 142, kDrumBpm = 146, kRecord = 150;
constexpr int kMasterKnob = 8;

// Runs GTK's main loop by hand for at least the given time. No gtk_main runs in these tests, so
// timers, repaints and focus changes are handled only while something pumps or a dialog runs its
// own loop.
void pump(int milliseconds) {
    const gint64 until = g_get_monotonic_time() + milliseconds * 1000;
    while (g_get_monotonic_time() < until) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        // Events are drained first, then the loop sleeps 2 ms, so that waiting does not keep a
        // processor busy.
        g_usleep(2000);
    }
}

// Pumps until the condition holds or two seconds have passed.
bool pumpUntil(const std::function<bool()>& condition) {
    const gint64 until = g_get_monotonic_time() + 2'000'000;
    // The condition is tested before the clock, so one that already holds returns without running
    // any event, and one that comes true during the last pump still counts.
    while (!condition()) {
        if (g_get_monotonic_time() > until) return false;
        pump(10);
    }
    return true;
}

// What the window system delivers for a mouse event on a widget.
void sendEvent(GtkWidget* widget, GdkEvent* event) {
    GdkWindow* window = gtk_widget_get_window(widget);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own.
    // Without the g_object_ref the widget's window would lose a reference it still relies on.
    event->any.window = GDK_WINDOW(g_object_ref(window));
    event->any.send_event = TRUE;
    // Handlers and gestures that ask an event for its device find the seat's pointer here, as with
    // a real mouse event.
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window))));
    // The event goes straight to the widget, not through the queue, so its handlers have run by
    // the time this returns.
    gtk_widget_event(widget, event);
    gdk_event_free(event);
}

// A press and a release on the same spot. When the button opens a dialog, the call comes back only
// after that dialog has been answered, so the DialogScript must exist before the click.
void click(GtkWidget* widget) {
    for (const GdkEventType type : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
        GdkEvent* event = gdk_event_new(type);
        event->button.x = event->button.y = 5;
        event->button.button = GDK_BUTTON_PRIMARY;
        event->button.time = GDK_CURRENT_TIME;
        sendEvent(widget, event);
    }
}

// The dialog the user would be looking at: a message box over a chooser, else the chooser.
GtkWindow* topDialog() {
    GtkWindow* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        // Skips the editor's own window, which is no dialog, and dialogs that are not on the
        // screen.
        if (!GTK_IS_DIALOG(window) || !gtk_widget_get_mapped(GTK_WIDGET(window))) continue;
        // The order of GTK's list does not matter: the first dialog is taken, and after that only
        // a message box replaces it. Both chooser then box and box then chooser give the box.
        if (found == nullptr || GTK_IS_MESSAGE_DIALOG(window)) found = window;
    }
    // Only the list is the caller's to free; the windows in it stay GTK's.
    g_list_free(windows);
    return found;
}

// Steps a user takes in the dialogs that a click opens; each step runs on the dialog in front
// until it says it is done, then the next one. The dialogs run loops of their own, so the steps
// run from a timer.
class DialogScript {
public:
    using Step = std::function<bool(GtkWindow*)>;

    explicit DialogScript(std::vector<Step> steps) : steps(std::move(steps)) {
        // The timer keeps a plain pointer to this object, so the script must stay in place and
        // alive until the timer is gone.
        source = g_timeout_add(20, &DialogScript::run, this);
    }
    ~DialogScript() {
        // A source of 0 means that the timer has already removed itself; GLib complains when asked
        // to remove a source that no longer exists.
        if (source != 0) g_source_remove(source);
    }
    bool finished() const { return next == steps.size(); }

private:
    static gboolean run(gpointer data) {
        auto* script = static_cast<DialogScript*>(data);
        // Tested before steps[next] is read, which keeps the index in range. The id is cleared
        // before the timer ends, so the destructor does not remove it a second time.
        if (script->finished()) {
            script->source = 0;
            return G_SOURCE_REMOVE;
        }
        // At most one step is completed per 20 ms tick. A step that returns false runs again on
        // the next tick, on whichever dialog is in front by then; there is no time limit, so a
        // step that never returns true keeps its dialog waiting.
        if (GtkWindow* dialog = topDialog(); dialog != nullptr && script->steps[script->next](dialog)) ++script->next;
        return G_SOURCE_CONTINUE;
    }

    std::vector<Step> steps;
    // Index of the step to run next; equal to steps.size() once all are done.
    std::size_t next = 0;
    guint source = 0;
};

// Only the display name is filled in, so a filter rule that needs the path or the MIME type would
// not match here.
bool accepts(GtkFileFilter* filter, const char* name) {
    GtkFileFilterInfo info{};
    info.contains = GTK_FILE_FILTER_DISPLAY_NAME;
    info.display_name = name;
    return gtk_file_filter_filter(filter, &info);
}

// The names come in the order in which the chooser lists them, so comparing the result checks the
// order as well.
std::vector<std::string> filterNames(GtkFileChooser* chooser) {
    std::vector<std::string> names;
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = filters; item != nullptr; item = item->next) {
        names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
    }
    g_slist_free(filters);
    return names;
}

std::string chosenName(GtkFileChooser* chooser) {
    gchar* name = gtk_file_chooser_get_filename(chooser);
    // The chooser returns NULL when it has no file to name, and a std::string must not be built
    // from NULL.
    std::string result = name != nullptr ? name : "";
    g_free(name);
    return result;
}

// A step that answers the dialog in front once `ready` holds for it.
DialogScript::Step respond(int response, std::function<bool(GtkWindow*)> ready = {}) {
    // Both values are captured by copy, because the step runs long after respond has returned.
    return [response, ready](GtkWindow* dialog) {
        // An empty `ready` counts as always ready. Returning false sends no response and leaves
        // the script on this step.
        if (ready && !ready(dialog)) return false;
        gtk_dialog_response(GTK_DIALOG(dialog), response);
        return true;
    };
}

// Puts a real editor into a real GTK window, with a fake model that logs each call as text. The
// tests act on the widgets and compare the log.
class EditorInWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.initialise());
        window = platform.openWindow("editor test", 1200, 972, {});
        ASSERT_TRUE(window);
        // Points into the window and owns nothing; the concrete type is needed for widgetOf.
        host = dynamic_cast<GtkEditorHost*>(&window->editorHost());
        ASSERT_NE(host, nullptr);
        model.state.decks[0].loaded = true;  // so that the MIDI buttons are enabled
        ASSERT_TRUE(editor.attach(host));
        window->show();
        pump(200);
        // GTK tells widgets about focus changes only while their window has the focus, and the
        // tempo fields commit on such a change.
        ASSERT_TRUE(pumpUntil([&] { return gtk_window_has_toplevel_focus(toplevel()); })) << "the window has no focus";
        // Drops whatever attaching and showing logged, so each test can compare the complete list
        // of calls.
        model.calls.clear();
    }

    void TearDown() override {
        // The editor lets go while its host still exists; the host pointer is cleared before the
        // window it points into goes.
        editor.detach();
        host = nullptr;
        window.reset();
        pump(20);
    }

    GtkWindow* toplevel() const { return static_cast<GtkAppWindow*>(window.get())->window(); }
    GtkWidget* widget(WidgetRef ref) const { return host->widgetOf(ref); }

    void focus(WidgetRef ref) {
        host->setFocus(ref);
        // A failure here ends this helper only, not the test that called it.
        ASSERT_TRUE(pumpUntil([&] { return host->focus() == ref; }));
    }

    GtkAppPlatform platform;
    test::FakeUiModel model;
    std::unique_ptr<AppWindow> window;
    // Declared after the model it refers to, and so destroyed before it.
    NativeEditor editor{model};
    GtkEditorHost* host = nullptr;
    test::TempFolder folder;
};

TEST_F(EditorInWindow, ATempoFieldKeepsWhatIsTypedAndCommitsItWhenLeftOnlyIfChanged) {
    GtkEntry* target = GTK_ENTRY(widget(WidgetRef::control(kTargetBpm)));
    EXPECT_STREQ(gtk_entry_get_text(target), "120.0");
    focus(WidgetRef::control(kTargetBpm));
    gtk_entry_set_text(target, "133");
    pump(120);  // refresh ticks while the user is in the field
    EXPECT_STREQ(gtk_entry_get_text(target), "133");
    EXPECT_TRUE(model.calls.empty());

    focus(WidgetRef::control(kDrumBpm));
    // Leaving the field sends one whole gesture. The model gets a scaled value, 0.516667 for the
    // typed 133, not the tempo itself.
    EXPECT_EQ(model.calls, (Calls{"beginGesture 0", "setParameter 0 0.516667", "endGesture 0"}));
    EXPECT_STREQ(gtk_entry_get_text(target), "133.0");
    model.calls.clear();

    focus(WidgetRef::surface());  // the drum field is left as it was filled
    pump(50);
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(EditorInWindow, AKnobTurnsOneStepPerWheelNotch) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.direction = GDK_SCROLL_UP;
    event->scroll.x = event->scroll.y = 20;
    sendEvent(widget(WidgetRef::knob(kMasterKnob)), event);
    // Knob 8 drives parameter 3: knob numbers are not parameter numbers. One notch is a complete
    // gesture of its own, logged before sendEvent returns.
    EXPECT_EQ(model.calls, (Calls{"beginGesture 3", "setParameter 3 0.67", "endGesture 3"}));
}

TEST_F(EditorInWindow, TheRecordButtonIsKnownByItsCaption) {
    AtkObject* record = gtk_widget_get_accessible(widget(WidgetRef::control(kRecord)));
    EXPECT_STREQ(atk_object_get_name(record), "REC");
    // Only the model's state changes; the editor has to notice it on a refresh, hence the pumping.
    model.state.takeArmed = true;
    EXPECT_TRUE(pumpUntil([&] { return std::string(atk_object_get_name(record)) == "CANCEL"; }));
    model.state.takeArmed = false;
    model.state.takeExporting = true;
    EXPECT_TRUE(pumpUntil([&] { return std::string(atk_object_get_name(record)) == "REC"; }));
    // The caption is REC both when idle and while exporting, so only the disabled state tells the
    // two apart.
    EXPECT_FALSE(gtk_widget_get_sensitive(widget(WidgetRef::control(kRecord))));
}

TEST_F(EditorInWindow, TheOpenDialogLoadsTheChosenFileOfAnyCase) {
    const std::filesystem::path file = folder / "LOUD Beat.WAV";
    // The content does not matter, as the fake model only logs the path.
    std::ofstream(file) << "RIFF";
    DialogScript script({[&](GtkWindow* dialog) {
                             EXPECT_TRUE(GTK_IS_FILE_CHOOSER_DIALOG(dialog));
                             auto* chooser = GTK_FILE_CHOOSER(dialog);
                             EXPECT_STREQ(gtk_window_get_title(dialog), "Load audio into Deck A");
                             EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
                             EXPECT_EQ(filterNames(chooser), (Calls{"Audio files", "All files"}));
                             GtkFileFilter* audio = gtk_file_chooser_get_filter(chooser);
                             EXPECT_TRUE(accepts(audio, "LOUD Beat.WAV"));
                             EXPECT_TRUE(accepts(audio, "song.Flac"));
                             EXPECT_TRUE(accepts(audio, "a.opus"));
                             EXPECT_FALSE(accepts(audio, "notes.txt"));
                             // A bare "wav" has no dot: the filter wants an extension, not just a
                             // name that ends in these letters.
                             EXPECT_FALSE(accepts(audio, "wav"));
                             // The chooser takes up the selection in its own time, so the next
                             // step accepts only once it reports this file.
                             gtk_file_chooser_select_filename(chooser, file.c_str());
                             return true;
                         },
                         respond(GTK_RESPONSE_ACCEPT, [&](GtkWindow* dialog) {
                             return chosenName(GTK_FILE_CHOOSER(dialog)) == file.string();
                         })});
    click(widget(WidgetRef::control(kLoadFileA)));
    EXPECT_TRUE(script.finished());
    EXPECT_EQ(model.calls, Calls{"loadFile 0 " + file.string()});

    model.calls.clear();
    DialogScript cancel({respond(GTK_RESPONSE_CANCEL)});
    click(widget(WidgetRef::control(kLoadFileA)));
    EXPECT_TRUE(cancel.finished());
    EXPECT_TRUE(model.calls.empty());
}

TEST_F(EditorInWindow, TheSaveDialogProposesANameAddsTheExtensionAndAsksBeforeReplacing) {
    const std::string folderName = folder.path().string();
    // Makes a step that types a name. The name is copied into it because typeName's parameter is
    // gone when the step runs.
    const auto typeName = [&](const char* name) {
        return [&, name](GtkWindow* dialog) {
            auto* chooser = GTK_FILE_CHOOSER(dialog);
            gtk_file_chooser_set_current_folder(chooser, folderName.c_str());
            gtk_file_chooser_set_current_name(chooser, name);
            return true;
        };
    };
    // Changing the folder also takes time. Accepting before the chooser reports this folder could
    // save somewhere else.
    const auto inFolder = [&](GtkWindow* dialog) {
        return std::filesystem::path(chosenName(GTK_FILE_CHOOSER(dialog))).parent_path() == folder.path();
    };
    DialogScript script({[&](GtkWindow* dialog) {
                             auto* chooser = GTK_FILE_CHOOSER(dialog);
                             EXPECT_STREQ(gtk_window_get_title(dialog), "Export an 8-bar MIDI idea");
                             EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SAVE);
                             EXPECT_TRUE(gtk_file_chooser_get_do_overwrite_confirmation(chooser));
                             gchar* proposed = gtk_file_chooser_get_current_name(chooser);
                             EXPECT_STREQ(proposed, "QRVtarnel-Chords-8bars.mid");
                             g_free(proposed);
                             EXPECT_EQ(filterNames(chooser), Calls{"MIDI files"});
                             EXPECT_TRUE(accepts(gtk_file_chooser_get_filter(chooser), "IDEA.MID"));
                             return true;
                         },
                         typeName("idea"), respond(GTK_RESPONSE_ACCEPT, inFolder)});
    click(widget(WidgetRef::control(kChords)));
    EXPECT_TRUE(script.finished());
    const std::string idea = (folder / "idea.mid").string();
    // The typed "idea" arrives as idea.mid, with the 8 bars at the end of the call.
    EXPECT_EQ(model.calls, Calls{"exportMidi 2 " + idea + " 8"});

    // The engine has not written it here; a file of that name is there all the same.
    std::ofstream(folder / "idea.mid") << "MThd";
    model.calls.clear();
    // The typed name has no extension, yet the file in the way is idea.mid, so the question must
    // concern the finished name. The two checks on the dialog's type matter: the first cancel must
    // wait for the box, and the second must go to the chooser behind it.
    DialogScript keep({typeName("idea"), respond(GTK_RESPONSE_ACCEPT, inFolder),
                       respond(GTK_RESPONSE_CANCEL, [](GtkWindow* box) { return GTK_IS_MESSAGE_DIALOG(box); }),
                       respond(GTK_RESPONSE_CANCEL, [](GtkWindow* chooser) { return GTK_IS_FILE_CHOOSER_DIALOG(chooser); })});
    click(widget(WidgetRef::control(kChords)));
    EXPECT_TRUE(keep.finished());
    EXPECT_TRUE(model.calls.empty());

    // Agreeing in the box also finishes the chooser, so no fourth step is needed.
    DialogScript replace({typeName("idea"), respond(GTK_RESPONSE_ACCEPT, inFolder),
                          respond(GTK_RESPONSE_ACCEPT, [](GtkWindow* box) { return GTK_IS_MESSAGE_DIALOG(box); })});
    click(widget(WidgetRef::control(kChords)));
    EXPECT_TRUE(replace.finished());
    EXPECT_EQ(model.calls, Calls{"exportMidi 2 " + idea + " 8"});
}

}  // namespace
}  // namespace qrv
