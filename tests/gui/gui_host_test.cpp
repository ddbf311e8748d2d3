// The GTK host in a real window (under the virtual X server of tests/gui/with-xvfb.sh): every
// control gets exactly its rectangle, the editor's colours and font, list changes made by the
// program are not reported as choices, and focus, timers and paint requests reach the editor.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <variant>

#include "app/editor/EditorLayout.h"
#include "app/linux/GtkHost.h"
#include "tests/support/HostTesting.h"

namespace qrv {

namespace {

using Recorder = test::RecordingEditorEvents;
using test::shownRect;

// Handles GTK's events for at least this long. These tests wait fixed times, as nothing else runs
// the main loop for them.
void pump(int milliseconds) {
    const gint64 until = g_get_monotonic_time() + milliseconds * 1000;
    while (g_get_monotonic_time() < until) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(2000);
    }
}

// Opens the host without an editor: a recorder takes the editor's place and notes what the host
// reports.
class GtkHostWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.initialise());
        window = platform.openWindow("host test", 1200, 972, {});
        ASSERT_TRUE(window);
        host = dynamic_cast<GtkEditorHost*>(&window->editorHost());
        ASSERT_NE(host, nullptr);
        // The surface must be open before widgets are created on it, and the recorder must outlive
        // it, since the host reports to it.
        ASSERT_TRUE(host->openSurface(recorder, 1200, 972));
        ASSERT_TRUE(test::createEditorWidgets(*host, refs));
        window->show();
        pump(300);
    }

    void TearDown() override {
        host = nullptr;
        // The window goes here and not with the members: the recorder is declared later, so it
        // would be destroyed before a window that may still report to it.
        window.reset();
        pump(20);
    }

    GtkAppPlatform platform;
    std::unique_ptr<AppWindow> window;
    GtkEditorHost* host = nullptr;
    Recorder recorder;
    std::vector<WidgetRef> refs;  // in layout order
};

TEST_F(GtkHostWindow, EveryControlAndKnobHasExactlyItsRectangle) {
    const auto& layout = editorLayout();
    // refs[i] is compared with layout[i] below, so the two must have the same length.
    ASSERT_EQ(refs.size(), layout.size());
    for (std::size_t i = 0; i < layout.size(); ++i) {
        GtkWidget* widget = host->widgetOf(refs[i]);
        ASSERT_NE(widget, nullptr);
        GtkAllocation a;
        gtk_widget_get_allocation(widget, &a);
        const Rect expected = shownRect(layout[i]);
        EXPECT_EQ((Rect{a.x, a.y, a.width, a.height}), expected) << "entry " << i;
    }
    // The window itself must be exactly the editor's size, with nothing added around the controls.
    GtkWidget* top = GTK_WIDGET(static_cast<GtkAppWindow*>(window.get())->window());
    EXPECT_EQ(gtk_widget_get_allocated_width(top), 1200);
    EXPECT_EQ(gtk_widget_get_allocated_height(top), 972);
}

TEST_F(GtkHostWindow, OnlyTheUsersListChoicesAreReported) {
    const int effects = 134;
    // GTK signals a change for a selection made by the program as well as by the user, so the host
    // has to tell them apart. This one must leave the recorder empty.
    host->setSelection(effects, 7);
    EXPECT_EQ(host->selection(effects), 7);
    EXPECT_TRUE(recorder.choices.empty());
    // What the opened list does when the user picks an item.
    gtk_combo_box_set_active(GTK_COMBO_BOX(host->widgetOf(WidgetRef::control(effects))), 9);
    // Exactly one report, carrying the control's number; the new index is read back from the host.
    EXPECT_EQ(recorder.choices, std::vector<int>{effects});
    EXPECT_EQ(host->selection(effects), 9);
    EXPECT_FALSE(host->isListOpen(effects));
}

TEST_F(GtkHostWindow, FieldsAndListsUseTheEditorColoursAndFont) {
    for (const int id : {101, 102, 110}) {  // target tempo field, target key list, deck A link field
        SCOPED_TRACE(id);
        GtkWidget* widget = host->widgetOf(WidgetRef::control(id));
        const int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
        // The widget is drawn into an image in memory, so the check does not depend on what the
        // screen shows.
        cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        cairo_t* cr = cairo_create(image);
        gtk_widget_draw(widget, cr);
        cairo_destroy(cr);
        cairo_surface_flush(image);
        // Fourth pixel from the left in the fourth row from the bottom: inside the frame, but near
        // the corner and away from the text. The stride is in bytes, so it is added before the
        // cast.
        const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(image) +
                                                                 (h - 4) * cairo_image_surface_get_stride(image));
        // The top byte of an RGB24 pixel is unused and is masked off.
        EXPECT_EQ(row[3] & 0xffffff, 0x121a27u);  // RGB(18, 26, 39) inside the frame
        cairo_surface_destroy(image);
    }

    GtkWidget* entry = host->widgetOf(WidgetRef::control(101));
    GtkStyleContext* style = gtk_widget_get_style_context(entry);
    GdkRGBA colour;
    gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
    // GdkRGBA holds fractions from 0 to 1; 226 is stored as about 0.886, and rounding brings the
    // whole number back.
    EXPECT_EQ(std::lround(colour.red * 255), 226);
    EXPECT_EQ(std::lround(colour.green * 255), 240);
    EXPECT_EQ(std::lround(colour.blue * 255), 250);
    PangoFontDescription* font = nullptr;
    gtk_style_context_get(style, gtk_style_context_get_state(style), "font", &font, nullptr);
    ASSERT_NE(font, nullptr);
    EXPECT_STREQ(pango_font_description_get_family(font), "Open Sans");
    // GTK keeps CSS pixels as points (0.75 pt each); 14 px is 10.5 pt.
    EXPECT_EQ(pango_font_description_get_size(font), 14 * 3 * PANGO_SCALE / 4);
    // The style context hands out a copy of the font, which the caller frees.
    pango_font_description_free(font);

    EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(entry)), 12);
    GtkWidget* link = host->widgetOf(WidgetRef::control(110));
    EXPECT_EQ(gtk_entry_get_max_length(GTK_ENTRY(link)), 4096);
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(link)), "Paste a YouTube URL");
}

TEST_F(GtkHostWindow, FocusIsReportedAndFoundForEveryKindOfChild) {
    // Before anything is focused, the surface counts as having the focus.
    EXPECT_EQ(host->focus(), WidgetRef::surface());
    for (const WidgetRef widget : {WidgetRef::control(101), WidgetRef::control(102), WidgetRef::control(105),
                                   WidgetRef::knob(8), WidgetRef::surface()}) {
        SCOPED_TRACE(widget.id);
        host->setFocus(widget);
        // Lets GTK handle the change before the host is asked again.
        pump(20);
        EXPECT_EQ(host->focus(), widget);
    }
    // Disabled controls neither take the focus nor count as enabled.
    host->setEnabled(105, false);
    EXPECT_FALSE(host->isEnabled(105));
    host->setEnabled(105, true);
    EXPECT_TRUE(host->isEnabled(105));
}

TEST_F(GtkHostWindow, TimersTickUntilStoppedAndChildrenArePainted) {
    host->startTimer(WidgetRef::surface(), 1, 10);
    pump(200);
    // About 20 ticks fit into 200 ms at 10 ms each; asking for more than 3 leaves room for a slow
    // machine.
    EXPECT_GT(recorder.ticksOf(WidgetRef::surface(), 1), 3);
    host->stopTimer(WidgetRef::surface(), 1);
    const int ticks = recorder.ticksOf(WidgetRef::surface(), 1);
    // Six periods long, so a timer that was still running would show up in the count.
    pump(60);
    EXPECT_EQ(recorder.ticksOf(WidgetRef::surface(), 1), ticks);

    EXPECT_GT(recorder.surfacePaints, 0);
    // Sizes are kept by control number, so the count is of different buttons painted, however
    // often each was.
    EXPECT_EQ(recorder.buttonSizes.size(), 34u);
    EXPECT_EQ(recorder.buttonSizes.at(151), std::make_pair(83, 28));  // SAVE MP3
    EXPECT_EQ(recorder.knobSizes.size(), 14u);
    EXPECT_EQ(recorder.knobSizes.at(8), std::make_pair(78, 86));  // MASTER
}

TEST_F(GtkHostWindow, ClosingTheSurfaceRemovesEveryChildAndDestroyingTheWindowTellsTheEditor) {
    host->closeSurface();
    EXPECT_FALSE(host->hasSurface());
    EXPECT_EQ(host->widgetOf(WidgetRef::control(101)), nullptr);
    // Closing the surface is not destroying the window, so the editor must not be told of a
    // destruction.
    EXPECT_EQ(recorder.destroyed, 0);

    // The same host can open a surface again after closing it, with the same recorder.
    ASSERT_TRUE(host->openSurface(recorder, 1200, 972));
    window->destroy();
    // Exactly one report in all: the earlier close added none, and destroying the window must not
    // report twice.
    EXPECT_EQ(recorder.destroyed, 1);
    EXPECT_FALSE(host->hasSurface());
}

}  // namespace
}  // namespace qrv
