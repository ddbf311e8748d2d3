/*
 * Hosts the editor in a GTK window: GTK signals become EditorEvents calls, and the editor's
 * requests become work on widgets, timers and dialogs. The drawing surface, the controls and the
 * knobs have a Child record, whose address their signal handlers receive; the handlers reach the
 * editor through the host's events pointer, and a null there silences them. openSurface has to
 * come before controls, knobs and timers, and closeSurface or the end of the toplevel clears them
 * all. GtkAppPlatform starts GTK, counts the open windows and leaves the main loop with the last
 * one.
 */
#include "app/linux/GtkHost.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

#include "app/linux/CairoCanvas.h"

namespace qrv {

namespace {

// Must stay equal to the #qrv-editor selectors in the style below, or the editor's fields and
// lists fall back to the theme's look.
constexpr const char* kSurfaceName = "qrv-editor";

// Edit fields and lists as the editor wants them: its font, its colours (text RGB(226, 240, 250)
// on RGB(18, 26, 39)), and no minimum size or padding of the theme, so every control has exactly
// the rectangle it is given. The opened lists are menus of their own, outside the editor.
// @FONT@ stands for the editor's font family.
constexpr const char* kStyle = R"css(
#qrv-editor entry,
#qrv-editor combobox button,
menu, menu menuitem, menu menuitem label {
  font-family: "@FONT@";
  font-size: 14px;
  font-weight: normal;
  color: rgb(226, 240, 250);
  background-color: rgb(18, 26, 39);
  background-image: none;
  text-shadow: none;
  -gtk-icon-shadow: none;
}
#qrv-editor entry {
  min-width: 0;
  min-height: 0;
  margin: 0;
  padding-top: 0;
  padding-bottom: 0;
  border: 1px solid rgb(48, 66, 86);
  border-radius: 0;
  box-shadow: none;
  caret-color: rgb(226, 240, 250);
}
#qrv-editor entry:focus { border-color: rgb(74, 231, 229); }
#qrv-editor entry selection { background-color: rgb(36, 96, 116); color: rgb(245, 252, 255); }
#qrv-editor entry image { min-width: 0; min-height: 0; margin: 0; padding: 0; }
#qrv-editor combobox,
#qrv-editor combobox box,
#qrv-editor combobox cellview {
  min-width: 0;
  min-height: 0;
  margin: 0;
  padding: 0;
}
#qrv-editor combobox button {
  min-width: 0;
  min-height: 0;
  margin: 0;
  padding: 0 4px 0 7px;
  border: 1px solid rgb(48, 66, 86);
  border-radius: 0;
  box-shadow: none;
  outline-width: 0;
}
#qrv-editor combobox button:focus { border-color: rgb(74, 231, 229); }
#qrv-editor combobox button:hover { background-color: rgb(26, 37, 54); }
#qrv-editor combobox arrow { min-width: 12px; min-height: 12px; margin: 0; padding: 0; }
menu { padding: 0; margin: 0; border: 1px solid rgb(48, 66, 86); }
menu menuitem { min-height: 21px; padding: 0 7px; margin: 0; }
menu menuitem:hover,
menu menuitem:hover label { background-color: rgb(36, 96, 116); color: rgb(245, 252, 255); }
)css";

// A drawing area gets only the input it asks for. Smooth scrolling is not in the mask, so a wheel
// arrives as up or down steps, which is what mouseWheel reads.
constexpr gint kDrawingEvents = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_KEY_PRESS_MASK |
                                GDK_KEY_RELEASE_MASK | GDK_FOCUS_CHANGE_MASK;

// The owner's type is part of the key, so timer 1 of knob 2 and timer 1 of control 2 are two
// different timers.
std::tuple<int, int, int> timerKey(WidgetRef owner, int id) { return {static_cast<int>(owner.type), owner.id, id}; }

Key keyOf(guint keyval) {
    switch (keyval) {
    case GDK_KEY_Tab:
    // Shift+Tab arrives as this key value. It maps to the same Tab, and the direction is told by
    // the event's shift flag.
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_KP_Tab: return Key::Tab;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return Key::Enter;
    case GDK_KEY_Escape: return Key::Escape;
    case GDK_KEY_Home:
    case GDK_KEY_KP_Home: return Key::Home;
    case GDK_KEY_Left:
    case GDK_KEY_KP_Left: return Key::Left;
    case GDK_KEY_Right:
    case GDK_KEY_KP_Right: return Key::Right;
    case GDK_KEY_Up:
    case GDK_KEY_KP_Up: return Key::Up;
    case GDK_KEY_Down:
    case GDK_KEY_KP_Down: return Key::Down;
    case GDK_KEY_l:
    case GDK_KEY_L: return Key::L;
    // Other keys still reach the editor, without telling which they are.
    default: return Key::Other;
    }
}

bool isArrow(Key key) { return key == Key::Left || key == Key::Right || key == Key::Up || key == Key::Down; }

// The middle and further buttons become None; on the surface and the knobs their presses are still
// sent.
MouseEvent::Button buttonOf(guint button) {
    if (button == GDK_BUTTON_PRIMARY) return MouseEvent::Button::Left;
    if (button == GDK_BUTTON_SECONDARY) return MouseEvent::Button::Right;
    return MouseEvent::Button::None;
}

bool shiftIn(guint state) { return (state & GDK_SHIFT_MASK) != 0; }

// "*.wav" matched without regard to case, as the Windows dialogs match; "*.*" is everything.
std::string caseInsensitive(const std::string& pattern) {
    // As a file pattern "*.*" would demand a dot and hide names without an extension.
    if (pattern == "*.*") return "*";
    std::string out;
    for (const char c : pattern) {
        // Each letter becomes a set of both cases, so "*.wav" turns into "*.[wW][aA][vV]". The
        // casts to unsigned char are needed because the character functions are undefined for
        // negative values.
        if (std::isalpha(static_cast<unsigned char>(c))) {
            out += '[';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

// The name of a path, after its last slash.
std::string baseName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    // With no slash the whole string is the name; a path that ends in a slash gives an empty one.
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Asked when the default extension made the name of an existing file, which the chooser's own
// overwrite confirmation did not see.
bool confirmReplace(GtkWindow* parent, const std::string& path) {
    GtkWidget* box = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                            GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE,
                                            "A file named \u201c%s\u201d already exists. Do you want to replace it?",
                                            baseName(path).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(box),
                                             "Replacing it will overwrite its contents.");
    gtk_dialog_add_buttons(GTK_DIALOG(box), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
    // Enter cancels, so replacing a file takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(box), GTK_RESPONSE_CANCEL);
    // Closing the box or pressing Escape gives another response and counts as no.
    const bool replace = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_ACCEPT;
    gtk_widget_destroy(box);
    return replace;
}

// The chooser moves the keyboard focus to its location field on the key press that opens it (a
// slash, a letter, Ctrl+L), before the field is on the screen; the keys that follow before the
// next frame, the release of that one included, would go to a widget without a window. So the
// field gets its window when it gets the focus.
void realizeFocus(GtkWindow* dialog, GtkWidget* focus, gpointer) {
    // Realizing needs a realized toplevel, and a focus of null means that the focus was taken
    // away.
    if (focus != nullptr && gtk_widget_get_realized(GTK_WIDGET(dialog)) && !gtk_widget_get_realized(focus)) {
        gtk_widget_realize(focus);
    }
}

// Runs the chooser until a usable path is accepted or the user gives up; giving up returns
// nothing. The dialog is modal but runs a main loop of its own, so timers and repaints go on
// reaching the editor meanwhile.
std::optional<std::string> runFileDialog(GtkWindow* parent, const FileDialogRequest& request, bool save) {
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        request.title.c_str(), parent, save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
        GTK_RESPONSE_CANCEL, save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    // Connected after the default handler, so the focus has already moved when the field is
    // realized.
    g_signal_connect_after(dialog, "set-focus", G_CALLBACK(realizeFocus), nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Only local files can be chosen, so an accepted choice can be had as a path.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    for (const FileFilter& filter : request.filters) {
        GtkFileFilter* gtkFilter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtkFilter, filter.name.c_str());
        for (const std::string& pattern : filter.patterns) {
            gtk_file_filter_add_pattern(gtkFilter, caseInsensitive(pattern).c_str());
        }
        // The chooser takes over the filter, which is why it is not released here.
        gtk_file_chooser_add_filter(chooser, gtkFilter);
    }
    if (save) {
        // This confirmation knows only the name as typed; the case of an added extension is dealt
        // with after the dialog returns.
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!request.proposedName.empty()) gtk_file_chooser_set_current_name(chooser, request.proposedName.c_str());
    }
    // The path goes on as chosen: the file system's bytes, which the engine takes as they are.
    std::optional<std::string> chosen;
    while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(chooser);
        // No path for the choice: the dialog is shown again.
        if (name == nullptr) continue;
        std::string path = name;
        g_free(name);
        // Only a name without any dot gets the extension, and the extension is given without its
        // dot: "take" with "wav" becomes "take.wav", while "take.old" stays as it is.
        if (save && !request.defaultExtension.empty() && baseName(path).find('.') == std::string::npos) {
            path += "." + request.defaultExtension;
            if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS) && !confirmReplace(GTK_WINDOW(dialog), path)) {
                // After a refusal the full name is put into the field. If it is accepted again it
                // has a dot, so this branch is skipped and the chooser's own confirmation asks.
                gtk_file_chooser_set_current_name(chooser, baseName(path).c_str());
                continue;
            }
        }
        chosen = std::move(path);
        break;
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace

// ---- Signal handlers ------------------------------------------------------------------------

struct GtkHostSignals {
    using Child = GtkEditorHost::Child;

    // Null while the surface is being closed, so handlers have to test it before each use.
    static EditorEvents* events(Child* child) { return child->host->events; }

    // The surface, the buttons and the knobs are painted whole into an image first and shown in
    // one step. Drawn straight onto the window system's surface, a button would come out a shade
    // apart (anti-aliasing) depending on whether it was repainted alone or with the window, and
    // a widget is repainted only when its look changes.
    static gboolean drawSurface(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* child = static_cast<Child*>(data);
        if (EditorEvents* e = events(child)) {
            paintBuffered(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                          [e](Canvas& canvas) { e->paintSurface(canvas); });
        }
        return TRUE;
    }

    static gboolean drawButton(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* child = static_cast<Child*>(data);
        if (EditorEvents* e = events(child)) {
            const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
            ButtonState state;
            // A press dragged off the button looks released, and looks pressed again when the
            // pointer comes back; the press itself is held until the release.
            state.pressed = child->pressed && child->inside;
            // Read from the widget at each drawing, so setEnabled needs no state of its own in the
            // Child.
            state.disabled = !gtk_widget_is_sensitive(widget);
            state.focused = gtk_widget_has_focus(widget);
            paintBuffered(cr, width, height, [&](Canvas& canvas) {
                e->paintButton(child->ref.id, canvas, width, height, state);
            });
        }
        return TRUE;
    }

    static gboolean drawKnob(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* child = static_cast<Child*>(data);
        if (EditorEvents* e = events(child)) {
            const int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
            const bool focused = gtk_widget_has_focus(widget);
            paintBuffered(cr, width, height, [&](Canvas& canvas) {
                e->paintKnob(child->ref.id, canvas, width, height, focused);
            });
        }
        return TRUE;
    }

    // Shared by the drawn widgets and the edit fields. Returning FALSE lets GTK go on with its own
    // focus handling, such as the text cursor of a field.
    static gboolean focusIn(GtkWidget* widget, GdkEventFocus*, gpointer data) {
        auto* child = static_cast<Child*>(data);
        gtk_widget_queue_draw(widget);
        if (EditorEvents* e = events(child)) e->focusChanged(child->ref, true);
        return FALSE;
    }

    static gboolean focusOut(GtkWidget* widget, GdkEventFocus*, gpointer data) {
        auto* child = static_cast<Child*>(data);
        // A button that loses the focus while Space is down would never see the key come up and
        // would stay pressed. Clearing it here also means that a later release makes no click.
        child->pressed = false;
        gtk_widget_queue_draw(widget);
        if (EditorEvents* e = events(child)) e->focusChanged(child->ref, false);
        return FALSE;
    }

    static void listChanged(GtkComboBox*, gpointer data) {
        auto* child = static_cast<Child*>(data);
        // Only the list's id is passed on; the chosen item is read with selection().
        if (EditorEvents* e = events(child)) e->listChosen(child->ref.id);
    }

    // Owner-drawn buttons behave as native push buttons: pressed by the left button or Space,
    // clicked when released over the button. A double-click is one click: GTK reports its second
    // press as a press and then as a double press, and that second press releases without a click.
    static gboolean buttonPress(GtkWidget* widget, GdkEventButton* event, gpointer data) {
        auto* child = static_cast<Child*>(data);
        if (event->button != GDK_BUTTON_PRIMARY) return TRUE;
        // A double-click comes as press, release, press, double press, release. The first release
        // clicks; here the second press is taken back, so the last release finds nothing pressed.
        if (event->type == GDK_2BUTTON_PRESS) {
            child->pressed = false;
            gtk_widget_queue_draw(widget);
            return TRUE;
        }
        if (event->type != GDK_BUTTON_PRESS) return TRUE;
        gtk_widget_grab_focus(widget);
        // inside is set as well, since it may still hold the answer from an earlier motion.
        child->pressed = child->inside = true;
        gtk_widget_queue_draw(widget);
        return TRUE;
    }

    static bool over(GtkWidget* widget, double x, double y) {
        // The right and bottom edges are outside: in a width of 80, x = 79.9 is over the button
        // and x = 80 is not.
        return x >= 0 && y >= 0 && x < gtk_widget_get_allocated_width(widget) &&
               y < gtk_widget_get_allocated_height(widget);
    }

    static gboolean buttonMotion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
        auto* child = static_cast<Child*>(data);
        const bool inside = over(widget, event->x, event->y);
        // While a mouse button is held, motion is reported beyond the widget's edges too. A
        // repaint is needed only when a pressed button is entered or left.
        if (child->pressed && inside != child->inside) gtk_widget_queue_draw(widget);
        child->inside = inside;
        return TRUE;
    }

    static gboolean buttonRelease(GtkWidget* widget, GdkEventButton* event, gpointer data) {
        auto* child = static_cast<Child*>(data);
        // Releases that follow a double press or a loss of focus end here, with pressed already
        // cleared.
        if (event->button != GDK_BUTTON_PRIMARY || !child->pressed) return TRUE;
        const bool click = over(widget, event->x, event->y);
        // The state is settled before the editor is called, and child is not touched afterwards:
        // if the editor closes the surface while handling the click, child is freed.
        child->pressed = false;
        gtk_widget_queue_draw(widget);
        if (click) {
            if (EditorEvents* e = events(child)) e->clicked(child->ref.id);
        }
        return TRUE;
    }

    static gboolean buttonKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer data) {
        auto* child = static_cast<Child*>(data);
        // FALSE passes other keys on to GTK.
        if (event->keyval != GDK_KEY_space && event->keyval != GDK_KEY_KP_Space) return FALSE;
        // A held Space repeats this press, which changes nothing; the click comes with the
        // release.
        child->pressed = child->inside = true;
        gtk_widget_queue_draw(widget);
        return TRUE;
    }

    static gboolean buttonKeyRelease(GtkWidget* widget, GdkEventKey* event, gpointer data) {
        auto* child = static_cast<Child*>(data);
        // The release counts only if the press was seen here and not cancelled since, for instance
        // by focusOut.
        if ((event->keyval != GDK_KEY_space && event->keyval != GDK_KEY_KP_Space) || !child->pressed) return FALSE;
        child->pressed = false;
        gtk_widget_queue_draw(widget);
        if (EditorEvents* e = events(child)) e->clicked(child->ref.id);
        return TRUE;
    }

    // Mouse on the surface and the knobs goes to the editor as it comes.
    static MouseEvent mouseAt(MouseEvent::Type type, double x, double y, guint state) {
        // Button and wheel steps keep their defaults here; the callers fill them in where they
        // apply.
        MouseEvent mouse;
        mouse.type = type;
        // The cast cuts towards zero: 12.7 becomes 12, and -0.5 becomes 0.
        mouse.x = static_cast<int>(x);
        mouse.y = static_cast<int>(y);
        mouse.shift = shiftIn(state);
        return mouse;
    }

    static void sendMouse(Child* child, const MouseEvent& mouse) {
        if (EditorEvents* e = events(child)) e->mouse(child->ref, mouse);
    }

    static gboolean mousePress(GtkWidget*, GdkEventButton* event, gpointer data) {
        MouseEvent::Type type;
        if (event->type == GDK_BUTTON_PRESS) {
            type = MouseEvent::Type::Press;
        } else if (event->type == GDK_2BUTTON_PRESS) {
            // For a double-click the editor gets Press, Release, Press, DoublePress and Release,
            // so the second click comes in both forms.
            type = MouseEvent::Type::DoublePress;
        } else {
            // Triple presses are dropped; the plain press that comes before one has already been
            // sent.
            return TRUE;
        }
        MouseEvent mouse = mouseAt(type, event->x, event->y, event->state);
        mouse.button = buttonOf(event->button);
        sendMouse(static_cast<Child*>(data), mouse);
        return TRUE;
    }

    static gboolean mouseRelease(GtkWidget*, GdkEventButton* event, gpointer data) {
        MouseEvent mouse = mouseAt(MouseEvent::Type::Release, event->x, event->y, event->state);
        mouse.button = buttonOf(event->button);
        sendMouse(static_cast<Child*>(data), mouse);
        return TRUE;
    }

    static gboolean mouseMotion(GtkWidget*, GdkEventMotion* event, gpointer data) {
        sendMouse(static_cast<Child*>(data), mouseAt(MouseEvent::Type::Move, event->x, event->y, event->state));
        return TRUE;
    }

    static gboolean mouseLeave(GtkWidget*, GdkEventCrossing* event, gpointer data) {
        // Grabs starting or ending also produce crossings though the pointer has not moved; only
        // real leaving is reported.
        if (event->mode != GDK_CROSSING_NORMAL) return FALSE;
        MouseEvent mouse = mouseAt(MouseEvent::Type::Leave, event->x, event->y, 0);
        sendMouse(static_cast<Child*>(data), mouse);
        return FALSE;
    }

    static gboolean mouseWheel(GtkWidget*, GdkEventScroll* event, gpointer data) {
        MouseEvent mouse = mouseAt(MouseEvent::Type::Wheel, event->x, event->y, event->state);
        if (event->direction == GDK_SCROLL_UP) {
            // Each event is one step, positive for up.
            mouse.wheelSteps = 1;
        } else if (event->direction == GDK_SCROLL_DOWN) {
            mouse.wheelSteps = -1;
        } else {
            // Sideways scrolling is swallowed without telling the editor.
            return TRUE;
        }
        sendMouse(static_cast<Child*>(data), mouse);
        return TRUE;
    }

    static gboolean grabBroken(GtkWidget*, GdkEvent*, gpointer data) {
        auto* child = static_cast<Child*>(data);
        GtkEditorHost* host = child->host;
        if (host->capture == child->ref) {
            // Cleared before the editor is told, so a new capture it asks for while handling the
            // event is not wiped out. A lost grab nobody had captured goes unreported.
            host->capture = WidgetRef::none();
            MouseEvent mouse;
            mouse.type = MouseEvent::Type::CaptureLost;
            if (EditorEvents* e = events(child)) e->mouse(child->ref, mouse);
        }
        return FALSE;
    }

    static gboolean timerFired(gpointer data) {
        auto* timer = static_cast<GtkEditorHost::Timer*>(data);
        // The editor may stop (and so free) this timer while it handles it.
        GtkEditorHost* host = timer->host;
        // Copied out first, because the Timer may be gone once the editor has been called.
        const WidgetRef owner = timer->owner;
        const int id = timer->id;
        if (host->events != nullptr) host->events->timer(owner, id);
        // Keeps the timer repeating. If the editor stopped it meanwhile, its source is already
        // destroyed and this answer does not bring it back.
        return G_SOURCE_CONTINUE;
    }

    static gboolean toplevelKey(GtkWidget*, GdkEventKey* event, gpointer data) {
        // Connected handlers run before the window's own key handling, so the editor sees a key
        // before the focused field does; TRUE keeps the key from the field.
        return static_cast<GtkEditorHost*>(data)->keyPress(event) ? TRUE : FALSE;
    }

    static void toplevelDestroyed(GtkWidget*, gpointer data) { static_cast<GtkEditorHost*>(data)->toplevelDestroyed(); }
};

// ---- Editor host ----------------------------------------------------------------------------

GtkEditorHost::GtkEditorHost(GtkWindow* toplevel, GtkFixed* content) : toplevel(toplevel), content(content) {
    // The ids are kept because the toplevel may outlive the host and must not call into it
    // afterwards.
    keyHandler = g_signal_connect(toplevel, "key-press-event", G_CALLBACK(GtkHostSignals::toplevelKey), this);
    destroyHandler = g_signal_connect(toplevel, "destroy", G_CALLBACK(GtkHostSignals::toplevelDestroyed), this);
}

GtkEditorHost::~GtkEditorHost() {
    closeSurface();
    // Null once the toplevel has been destroyed, when there is nothing left to disconnect from.
    if (toplevel != nullptr) {
        g_signal_handler_disconnect(toplevel, keyHandler);
        g_signal_handler_disconnect(toplevel, destroyHandler);
    }
}

// Puts the drawing area and an empty container for the controls into the window. Fails when a
// surface is already open or the window is gone. The host keeps only a pointer to editorEvents,
// which must live until the surface is closed.
bool GtkEditorHost::openSurface(EditorEvents& editorEvents, int width, int height) {
    if (surface != nullptr || toplevel == nullptr) return false;
    // Set before any widget exists, as the signals raised while building look for it.
    events = &editorEvents;
    surface = gtk_fixed_new();
    gtk_widget_set_name(surface, kSurfaceName);
    gtk_widget_set_size_request(surface, width, height);
    surfaceArea = gtk_drawing_area_new();
    gtk_widget_set_can_focus(surfaceArea, TRUE);
    gtk_widget_add_events(surfaceArea, kDrawingEvents);
    gtk_widget_set_size_request(surfaceArea, width, height);
    // Put in first, so the controls added later lie on top of the painted surface.
    gtk_fixed_put(GTK_FIXED(surface), surfaceArea, 0, 0);
    // The surface is no control and is recognised by its WidgetRef; the kind given here only fills
    // the field.
    surfaceChild = std::make_unique<Child>(Child{this, WidgetRef::surface(), ControlKind::Button, surfaceArea});
    Child* child = surfaceChild.get();
    g_signal_connect(surfaceArea, "draw", G_CALLBACK(GtkHostSignals::drawSurface), child);
    g_signal_connect(surfaceArea, "button-press-event", G_CALLBACK(GtkHostSignals::mousePress), child);
    g_signal_connect(surfaceArea, "button-release-event", G_CALLBACK(GtkHostSignals::mouseRelease), child);
    g_signal_connect(surfaceArea, "motion-notify-event", G_CALLBACK(GtkHostSignals::mouseMotion), child);
    g_signal_connect(surfaceArea, "grab-broken-event", G_CALLBACK(GtkHostSignals::grabBroken), child);
    g_signal_connect(surfaceArea, "focus-in-event", G_CALLBACK(GtkHostSignals::focusIn), child);
    g_signal_connect(surfaceArea, "focus-out-event", G_CALLBACK(GtkHostSignals::focusOut), child);
    gtk_fixed_put(content, surface, 0, 0);
    gtk_widget_show_all(surface);
    // The editor starts with the keyboard focus, so the first Tab reaches the first control.
    // Grabbed, not set on the window: on a window not yet shown that only stores a pointer,
    // which GTK installs at show without the containers' focus chain, so the focus would outlive
    // the surface and GTK would touch the freed widget when the window goes.
    gtk_widget_grab_focus(surfaceArea);
    return true;
}

// Drops every record of the surface without touching its widgets: closeSurface has destroyed them
// already, and toplevelDestroyed leaves them to GTK.
void GtkEditorHost::forgetSurface() {
    for (auto& [key, timer] : timers) {
        // The sources go before the Timer objects, since each source holds a plain pointer to its
        // Timer.
        if (timer->source != 0) g_source_remove(timer->source);
    }
    timers.clear();
    children.clear();
    surfaceChild.reset();
    surface = surfaceArea = nullptr;
    capture = WidgetRef::none();
    events = nullptr;
}

void GtkEditorHost::closeSurface() {
    if (surface == nullptr) return;
    GtkWidget* doomed = surface;
    events = nullptr;  // destroying the widgets reports nothing to the editor
    // The Child records must still exist here: destroying widgets can raise focus signals, whose
    // handlers read child->host. With events null they then do nothing more.
    gtk_widget_destroy(doomed);
    forgetSurface();
}

void GtkEditorHost::toplevelDestroyed() {
    if (surface != nullptr) {
        // The editor hears of it before the records go, so the host can still be asked during the
        // call. The second test of surface is not needed, as forgetting an already closed surface
        // only clears empty members.
        if (events != nullptr) events->surfaceDestroyed();
        forgetSurface();
    }
    // From now on openSurface fails and focus() reports none.
    toplevel = nullptr;
}

// Needs an open surface. The record lives on the heap, so the reference returned here, which goes
// to the signal handlers as a plain pointer, stays good when the vector grows.
GtkEditorHost::Child& GtkEditorHost::addChild(WidgetRef ref, ControlKind kind, GtkWidget* widget, const Rect& rect) {
    gtk_widget_set_size_request(widget, rect.width, rect.height);
    gtk_fixed_put(GTK_FIXED(surface), widget, rect.x, rect.y);
    children.push_back(std::make_unique<Child>(Child{this, ref, kind, widget}));
    return *children.back();
}

bool GtkEditorHost::createControl(const ControlRequest& request) {
    // Ids are unique among the controls; a second request with the same id is refused and leaves
    // the first control alone.
    if (surface == nullptr || find(WidgetRef::control(request.id)) != nullptr) return false;
    const WidgetRef ref = WidgetRef::control(request.id);
    switch (request.kind) {
    case ControlKind::Edit: {
        GtkWidget* entry = gtk_entry_new();
        // Without this the entry asks for room for a default number of characters and could come
        // out wider than its rectangle.
        gtk_entry_set_width_chars(GTK_ENTRY(entry), 0);
        // GTK reads a limit of 0 as no limit.
        gtk_entry_set_max_length(GTK_ENTRY(entry), request.textLimit);
        gtk_entry_set_has_frame(GTK_ENTRY(entry), TRUE);
        if (!request.cueBanner.empty()) gtk_entry_set_placeholder_text(GTK_ENTRY(entry), request.cueBanner.c_str());
        // The inner margins of the field.
        GtkCssProvider* margins = gtk_css_provider_new();
        const std::string css = "entry { padding-left: " + std::to_string(request.leftMargin) +
                                "px; padding-right: " + std::to_string(request.rightMargin) + "px; }";
        gtk_css_provider_load_from_data(margins, css.c_str(), -1, nullptr);
        // Added to this one entry, one step above the application style, so its margins win over
        // both the theme and the common rules.
        gtk_style_context_add_provider(gtk_widget_get_style_context(entry), GTK_STYLE_PROVIDER(margins),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
        // The style context holds its own reference.
        g_object_unref(margins);
        Child& child = addChild(ref, request.kind, entry, request.rect);
        g_signal_connect(entry, "focus-in-event", G_CALLBACK(GtkHostSignals::focusIn), &child);
        g_signal_connect(entry, "focus-out-event", G_CALLBACK(GtkHostSignals::focusOut), &child);
        gtk_widget_show(entry);
        return true;
    }
    case ControlKind::DropList: {
        GtkWidget* combo = gtk_combo_box_text_new();
        for (const std::string& item : request.items) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), item.c_str());
        // The first item is chosen before the handler is connected, so the editor gets no
        // listChosen for it.
        if (!request.items.empty()) gtk_combo_box_set_active(GTK_COMBO_BOX(combo), 0);
        Child& child = addChild(ref, request.kind, combo, request.rect);
        // The id is kept for setSelection, which blocks this handler for a moment.
        child.changedHandler = g_signal_connect(combo, "changed", G_CALLBACK(GtkHostSignals::listChanged), &child);
        gtk_widget_show_all(combo);
        return true;
    }
    case ControlKind::Button: {
        GtkWidget* area = gtk_drawing_area_new();
        gtk_widget_set_can_focus(area, TRUE);
        gtk_widget_add_events(area, kDrawingEvents);
        // The button's face is painted by the editor; this name is what assistive technology
        // reads.
        if (!request.label.empty()) atk_object_set_name(gtk_widget_get_accessible(area), request.label.c_str());
        Child& child = addChild(ref, request.kind, area, request.rect);
        g_signal_connect(area, "draw", G_CALLBACK(GtkHostSignals::drawButton), &child);
        g_signal_connect(area, "button-press-event", G_CALLBACK(GtkHostSignals::buttonPress), &child);
        g_signal_connect(area, "button-release-event", G_CALLBACK(GtkHostSignals::buttonRelease), &child);
        g_signal_connect(area, "motion-notify-event", G_CALLBACK(GtkHostSignals::buttonMotion), &child);
        g_signal_connect(area, "key-press-event", G_CALLBACK(GtkHostSignals::buttonKeyPress), &child);
        g_signal_connect(area, "key-release-event", G_CALLBACK(GtkHostSignals::buttonKeyRelease), &child);
        g_signal_connect(area, "focus-in-event", G_CALLBACK(GtkHostSignals::focusIn), &child);
        g_signal_connect(area, "focus-out-event", G_CALLBACK(GtkHostSignals::focusOut), &child);
        gtk_widget_show(area);
        return true;
    }
    }
    // Reached only for a kind that none of the cases handles; no widget has been made then.
    return false;
}

bool GtkEditorHost::createKnob(int index, const std::string& label, const Rect& rect) {
    // Knobs are numbered apart from the controls, so knob 3 and control 3 can both exist.
    if (surface == nullptr || find(WidgetRef::knob(index)) != nullptr) return false;
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_can_focus(area, TRUE);
    gtk_widget_add_events(area, kDrawingEvents);
    // The label is painted; assistive technology reads it from here, as from a window text.
    atk_object_set_name(gtk_widget_get_accessible(area), label.c_str());
    // The control functions look up control references only, so a knob never answers to setCaption
    // or setEnabled despite its kind.
    Child& child = addChild(WidgetRef::knob(index), ControlKind::Button, area, rect);
    g_signal_connect(area, "draw", G_CALLBACK(GtkHostSignals::drawKnob), &child);
    g_signal_connect(area, "button-press-event", G_CALLBACK(GtkHostSignals::mousePress), &child);
    g_signal_connect(area, "button-release-event", G_CALLBACK(GtkHostSignals::mouseRelease), &child);
    g_signal_connect(area, "motion-notify-event", G_CALLBACK(GtkHostSignals::mouseMotion), &child);
    // Leave and wheel are connected for knobs only; the surface does not report them.
    g_signal_connect(area, "leave-notify-event", G_CALLBACK(GtkHostSignals::mouseLeave), &child);
    g_signal_connect(area, "scroll-event", G_CALLBACK(GtkHostSignals::mouseWheel), &child);
    g_signal_connect(area, "grab-broken-event", G_CALLBACK(GtkHostSignals::grabBroken), &child);
    g_signal_connect(area, "focus-in-event", G_CALLBACK(GtkHostSignals::focusIn), &child);
    g_signal_connect(area, "focus-out-event", G_CALLBACK(GtkHostSignals::focusOut), &child);
    gtk_widget_show(area);
    return true;
}

// A plain search through the few children. Before openSurface and after closing, the result is
// null for every reference, the surface included.
GtkEditorHost::Child* GtkEditorHost::find(WidgetRef widget) const {
    if (widget.type == WidgetRef::Type::Surface) return surfaceChild.get();
    for (const auto& child : children) {
        if (child->ref == widget) return child.get();
    }
    return nullptr;
}

GtkWidget* GtkEditorHost::widgetOf(WidgetRef widget) const {
    const Child* child = find(widget);
    return child != nullptr ? child->widget : nullptr;
}

std::string GtkEditorHost::text(int control) const {
    const Child* child = find(WidgetRef::control(control));
    // The kind is tested before the cast, so an id of another kind of control gives an empty text.
    // The same test guards the functions below.
    if (child == nullptr || child->kind != ControlKind::Edit) return {};
    return gtk_entry_get_text(GTK_ENTRY(child->widget));
}

void GtkEditorHost::setText(int control, const std::string& text) {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::Edit) return;
    // Entries have only focus handlers connected, so the editor is not called back for its own
    // change.
    gtk_entry_set_text(GTK_ENTRY(child->widget), text.c_str());
}

void GtkEditorHost::selectAllText(int control) {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::Edit) return;
    // An end of -1 stands for the end of the text.
    gtk_editable_select_region(GTK_EDITABLE(child->widget), 0, -1);
}

int GtkEditorHost::selection(int control) const {
    const Child* child = find(WidgetRef::control(control));
    // The same -1 that GTK gives for a list with nothing chosen.
    if (child == nullptr || child->kind != ControlKind::DropList) return -1;
    return gtk_combo_box_get_active(GTK_COMBO_BOX(child->widget));
}

void GtkEditorHost::setSelection(int control, int item) {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::DropList) return;
    // GTK reports the program's own changes as well; only the user's choices reach the editor.
    g_signal_handler_block(child->widget, child->changedHandler);
    gtk_combo_box_set_active(GTK_COMBO_BOX(child->widget), item);
    g_signal_handler_unblock(child->widget, child->changedHandler);
}

bool GtkEditorHost::isListOpen(int control) const {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::DropList) return false;
    gboolean shown = FALSE;
    g_object_get(child->widget, "popup-shown", &shown, nullptr);
    return shown != FALSE;
}

void GtkEditorHost::setCaption(int control, const std::string& caption) {
    const Child* child = find(WidgetRef::control(control));
    if (child == nullptr || child->kind != ControlKind::Button) return;
    // Changes only the accessible name. The visible text comes from paintButton, and a repaint is
    // asked for with invalidate.
    atk_object_set_name(gtk_widget_get_accessible(child->widget), caption.c_str());
}

void GtkEditorHost::setEnabled(int control, bool enabled) {
    if (const Child* child = find(WidgetRef::control(control))) gtk_widget_set_sensitive(child->widget, enabled);
}

bool GtkEditorHost::isEnabled(int control) const {
    const Child* child = find(WidgetRef::control(control));
    // An unknown control counts as disabled.
    return child != nullptr && gtk_widget_get_sensitive(child->widget);
}

WidgetRef GtkEditorHost::focus() const {
    if (toplevel == nullptr || surface == nullptr) return WidgetRef::none();
    // This is the window's focus widget, which is remembered even while another window is active.
    GtkWidget* focused = gtk_window_get_focus(toplevel);
    if (focused == nullptr) return WidgetRef::none();
    if (focused == surfaceArea) return WidgetRef::surface();
    // A list has the focus on a button inside it.
    for (const auto& child : children) {
        // The search through the ancestors maps such an inner widget back to the list the editor
        // knows.
        if (focused == child->widget || gtk_widget_is_ancestor(focused, child->widget)) return child->ref;
    }
    return WidgetRef::none();
}

void GtkEditorHost::setFocus(WidgetRef widget) {
    if (GtkWidget* target = widgetOf(widget)) gtk_widget_grab_focus(target);
}

// A press already holds the mouse for the widget it started on until the release (GTK's
// implicit grab); the capture records who asked, so a lost grab can be reported.
void GtkEditorHost::captureMouse(WidgetRef widget) {
    if (widgetOf(widget) != nullptr) capture = widget;
}

// Only the record is cleared. GTK's own grab ends with the button's release, and a grab broken
// after this is no longer reported.
void GtkEditorHost::releaseMouse() { capture = WidgetRef::none(); }

void GtkEditorHost::setCursor(Cursor cursor) {
    if (surfaceArea == nullptr) return;
    GdkWindow* window = gtk_widget_get_window(surfaceArea);
    // There is no window to carry a cursor until the area has been realized; the request is then
    // dropped, not stored.
    if (window == nullptr) return;
    GdkCursor* shape = gdk_cursor_new_from_name(gdk_window_get_display(window),
                                                cursor == Cursor::HorizontalResize ? "ew-resize" : "default");
    gdk_window_set_cursor(window, shape);
    // The window keeps its own reference to the cursor.
    if (shape != nullptr) g_object_unref(shape);
}

void GtkEditorHost::startTimer(WidgetRef owner, int timerId, int milliseconds) {
    if (surface == nullptr) return;
    // A timer started twice begins anew with the new interval, and the old source cannot go on
    // firing beside it.
    stopTimer(owner, timerId);
    auto timer = std::make_unique<Timer>(Timer{this, owner, timerId, 0});
    // The source gets the address of the heap object, which does not change when the pointer is
    // moved into the map. Intervals of zero or less become 1 ms, since a zero timeout would fire
    // as fast as the loop turns.
    timer->source = g_timeout_add(static_cast<guint>(std::max(1, milliseconds)), GtkHostSignals::timerFired, timer.get());
    timers[timerKey(owner, timerId)] = std::move(timer);
}

void GtkEditorHost::stopTimer(WidgetRef owner, int timerId) {
    const auto found = timers.find(timerKey(owner, timerId));
    if (found == timers.end()) return;
    // Removed before the erase frees the Timer that the source points to.
    if (found->second->source != 0) g_source_remove(found->second->source);
    timers.erase(found);
}

void GtkEditorHost::invalidate(WidgetRef widget) {
    if (GtkWidget* target = widgetOf(widget)) gtk_widget_queue_draw(target);
}

void GtkEditorHost::invalidateArea(const Rect& area) {
    // Only this area ends up in the clip of the next draw, so paintBuffered repaints just that
    // part.
    if (surfaceArea != nullptr) gtk_widget_queue_draw_area(surfaceArea, area.x, area.y, area.width, area.height);
}

std::optional<std::string> GtkEditorHost::openFile(const FileDialogRequest& request) {
    return runFileDialog(toplevel, request, false);
}

std::optional<std::string> GtkEditorHost::saveFile(const FileDialogRequest& request) {
    return runFileDialog(toplevel, request, true);
}

// Asks for the keyboard's present state, for moments when no event is at hand to carry the shift
// flag.
bool GtkEditorHost::shiftHeld() const {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return false;
    return (gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(display)) & GDK_SHIFT_MASK) != 0;
}

// Microseconds cut to milliseconds: 2,500,900 gives 2500. The clock is not moved by changes to the
// system time, so it suits measuring spans, not telling the date.
std::uint64_t GtkEditorHost::tickCount() const { return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000); }

bool GtkEditorHost::keyPress(GdkEventKey* event) {
    // Without a surface every key is left to GTK.
    if (events == nullptr || surface == nullptr) return false;
    KeyEvent key;
    key.key = keyOf(event->keyval);
    key.shift = shiftIn(event->state);
    const WidgetRef target = focus();
    // The editor has the first say, and a key it handles goes no further.
    if (events->keyPressed(target, key)) return true;
    // Owner-drawn buttons, knobs and the surface have no arrow behaviour of their own; GTK would
    // move the focus by position instead.
    const Child* child = find(target);
    const bool drawn = target.type == WidgetRef::Type::Surface || target.type == WidgetRef::Type::Knob ||
                       (child != nullptr && child->kind == ControlKind::Button);
    // Arrows and Tab left over on a drawn widget are swallowed. Edit fields and lists still get
    // them, for moving the text cursor or the choice.
    return drawn && (isArrow(key.key) || key.key == Key::Tab);
}

// ---- Application window ---------------------------------------------------------------------

GtkAppWindow::GtkAppWindow(const std::string& title, int width, int height, std::function<void()> closing,
                           std::function<void()> destroyed)
    : closing(std::move(closing)), destroyed(std::move(destroyed)) {
    toplevel = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(toplevel, title.c_str());
    // A window that cannot be resized takes the size its content asks for, which is set just
    // below.
    gtk_window_set_resizable(toplevel, FALSE);
    GtkWidget* content = gtk_fixed_new();
    gtk_widget_set_size_request(content, width, height);
    gtk_container_add(GTK_CONTAINER(toplevel), content);
    // Made before the destroy handler below is connected. Handlers run in the order they were
    // connected, so the editor learns of the end before the destroyed callback runs.
    host = std::make_unique<GtkEditorHost>(toplevel, GTK_FIXED(content));
    g_signal_connect(toplevel, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(toplevel, "destroy", G_CALLBACK(onDestroy), this);
}

GtkAppWindow::~GtkAppWindow() {
    // Destroying first lets the host see the toplevel go while it still exists; its destructor
    // then finds a null toplevel and disconnects nothing.
    destroy();
    host.reset();
}

void GtkAppWindow::show() {
    if (toplevel == nullptr) return;
    gtk_widget_show_all(GTK_WIDGET(toplevel));
    gtk_window_present(toplevel);
}

void GtkAppWindow::destroy() {
    // onDestroy clears the pointer during this call, so a second destroy does nothing.
    if (toplevel != nullptr) gtk_widget_destroy(GTK_WIDGET(toplevel));
}

gboolean GtkAppWindow::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    // An exception must not pass through GTK's C code, and the window closes even if the callback
    // throws.
    try {
        if (window->closing) window->closing();
    } catch (...) {
    }
    window->destroy();
    // The window is already destroyed, so GTK's default handler, which would destroy it again, is
    // held back.
    return TRUE;
}

void GtkAppWindow::onDestroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<GtkAppWindow*>(self);
    // Cleared before the callback, so code called from there already sees the window as gone.
    window->toplevel = nullptr;
    if (window->destroyed) window->destroyed();
}

// ---- Platform ---------------------------------------------------------------------------------

bool GtkAppPlatform::initialise() {
    // May be called repeatedly; after a failure the next call tries again.
    if (initialised) return true;
    // GTK would otherwise switch the process to the user's locale, and numbers would be written
    // with a decimal comma in some of them.
    gtk_disable_setlocale();
    // Fails without a display to connect to, where gtk_init would end the process.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    std::string css = kStyle;
    // The 6 is the length of the placeholder, which has to occur in kStyle: if it were missing,
    // find would return npos and replace would throw. Only the first occurrence is filled in.
    css.replace(css.find("@FONT@"), 6, kUiFontFamily);
    GtkCssProvider* style = gtk_css_provider_new();
    gtk_css_provider_load_from_data(style, css.c_str(), -1, nullptr);
    // Applies to the whole screen, because the opened lists and menus are windows outside the
    // editor's own tree.
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(style),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(style);
    initialised = true;
    return true;
}

std::unique_ptr<AppWindow> GtkAppPlatform::openWindow(const std::string& title, int width, int height,
                                                      std::function<void()> closing) {
    // GTK widgets cannot be made before initialise has succeeded.
    if (!initialised) return nullptr;
    ++openWindows;
    // The callback holds this platform object, which therefore has to outlive its windows.
    return std::make_unique<GtkAppWindow>(title, width, height, std::move(closing), [this] {
        // The level is tested because a window can be destroyed before run has started a loop, and
        // there is nothing to quit then.
        if (--openWindows == 0 && gtk_main_level() > 0) gtk_main_quit();
    });
}

void GtkAppPlatform::run() {
    // If all windows are gone already, a loop started here would have nothing left to end it.
    if (openWindows > 0) gtk_main();
}

void GtkAppPlatform::showError(const std::string& message) {
    // Written first, so the message is not lost where no display can be opened.
    std::fprintf(stderr, "%s\n", message.c_str());
    if (!initialise()) return;
    // The message goes through "%s", so a percent sign in it is not read as a format.
    GtkWidget* box = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                            message.c_str());
    gtk_window_set_title(GTK_WINDOW(box), "QRVtarnel");
    gtk_dialog_run(GTK_DIALOG(box));
    // No main loop may follow an error, so the pending events are worked off here for the box to
    // leave the screen.
    gtk_widget_destroy(box);
    while (gtk_events_pending()) gtk_main_iteration();
}

std::unique_ptr<AppPlatform> makeAppPlatform() { return std::make_unique<GtkAppPlatform>(); }

}  // namespace qrv
