// SPDX-License-Identifier: MIT
// The dialog as the user first sees it: its controls in template order with
// identifiers and texts, the tab order, placement, defaults, the list's
// columns, the accessible names, and how it ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include "dialog_template.h"
#include "dialog_units.h"
#include "frame_list_view.h"
#include "panel_fixture.h"
#include "panel_state.h"
#include "program_file_name.h"
#include "received_frames_model.h"
#include "resource_ids.h"
#include "version_record.h"

namespace vantrel::test {
namespace {

// Compares the live dialog with values written out in the tests. Each DialogTest case gets a shown
// panel and a driver to observe from the PanelTest fixture, finds controls by position or
// identifier, and reads their state back through Qt. TextOf and ControlOf bring differing widgets
// to one form, a text or a direct child of the panel, so that one table can describe them. The
// other cases need no fixture: they check unit conversion, the program's names and version, and
// the modal result box, which a timer examines while it blocks.
struct ExpectedControl {
    // Compared with the meta-object's class name, so a class of the project must be written with
    // its namespace.
    const char* className;
    const char* objectName;
    const char* text;  // caption, initial field text, or the list's window text
};

// Compared character by character: the runs of blanks that place the headings are part of the
// expected text.
const char* const kHeader =
    " MOD     ID(Hex)          RTR    DLC    D0     D1       D2      D3     D4    D5     D6     D7";

// Entry i describes Controls()[i]. Order is what tells the labels and group boxes apart, because
// they share the name IDC_STATIC; a control added to the template needs its entry at the same
// position here.
const ExpectedControl kExpectedControls[] = {
    {"QPushButton", "IDC_OPEN", "Open CAN port"},
    {"QLineEdit", "IDC_PORT", "2"},
    {"QPushButton", "IDC_CLOSE", "Close CAN Port"},
    {"QLabel", "IDC_STATIC", "Port"},
    {"QComboBox", "IDC_BAUD", "125000"},
    {"QLabel", "IDC_STATIC", "BaudRate"},
    {"QLineEdit", "IDC_AC0", "0"},
    {"QLineEdit", "IDC_AC1", "0"},
    {"QLineEdit", "IDC_AC2", "0"},
    {"QLineEdit", "IDC_AC3", "0"},
    {"QLabel", "IDC_STATIC", "AC0"},
    {"QLabel", "IDC_STATIC", "AC1"},
    {"QLabel", "IDC_STATIC", "AC2"},
    {"QLabel", "IDC_STATIC", "AC3"},
    {"QLineEdit", "IDC_AM0", "FF"},
    {"QLineEdit", "IDC_AM1", "FF"},
    {"QLineEdit", "IDC_AM2", "FF"},
    {"QLineEdit", "IDC_AM3", "FF"},
    {"QLabel", "IDC_STATIC", "AM0"},
    {"QLabel", "IDC_STATIC", "AM1"},
    {"QLabel", "IDC_STATIC", "AM2"},
    {"QLabel", "IDC_STATIC", "AM3"},
    {"QGroupBox", "IDC_STATIC", "Accept Code"},
    {"QGroupBox", "IDC_STATIC", "Accept Mask"},
    {"vantrel::ColumnHeaderLabel", "IDC_STATIC", kHeader},
    {"QLineEdit", "IDC_MOD", ""},
    {"QLineEdit", "IDC_ID", ""},
    {"QLineEdit", "IDC_RTR", ""},
    {"QLineEdit", "IDC_DLC", ""},
    {"QLineEdit", "IDC_D0", ""},
    {"QLineEdit", "IDC_D1", ""},
    {"QLineEdit", "IDC_D2", ""},
    {"QLineEdit", "IDC_D3", ""},
    {"QLineEdit", "IDC_D4", ""},
    {"QLineEdit", "IDC_D5", ""},
    {"QLineEdit", "IDC_D6", ""},
    {"QLineEdit", "IDC_D7", ""},
    {"QPushButton", "IDC_SEND", "Send"},
    {"QLineEdit", "IDC_BOARD", "0"},
    {"QLabel", "IDC_STATIC", "Board"},
    {"QGroupBox", "IDC_STATIC", "Configure"},
    {"vantrel::FrameListView", "IDC_LIST", "List1"},
    {"QPushButton", "IDC_RECEIVE", "Receive"},
    {"QPushButton", "IDC_STOP", "Cancel"},
    {"QGroupBox", "IDC_STATIC", "Send CAN Message"},
    {"QGroupBox", "IDC_STATIC", "Receive CAN Message"},
};

// Tries the widget classes in turn, as Qt has no common accessor for a caption, a title and a
// field's text.
QString TextOf(const QWidget* widget) {
    if (const auto* button = qobject_cast<const QPushButton*>(widget)) return button->text();
    if (const auto* label = qobject_cast<const QLabel*>(widget)) return label->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) return group->title();
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) return edit->text();
    if (const auto* combo = qobject_cast<const QComboBox*>(widget)) return combo->currentText();
    // The frame list is none of the classes above, so its "List1" is read from here.
    return widget->windowTitle();
}

// The control that owns `widget` (a combo box's field belongs to the box).
const QWidget* ControlOf(const QWidget* widget, const CPanelDlg& panel) {
    while (widget != nullptr && widget->parentWidget() != &panel) widget = widget->parentWidget();
    // Null when nothing has the focus, or when the climb passes the top-level window without
    // meeting a direct child of the panel.
    return widget;
}

// Adds nothing to PanelTest; it gives these tests a suite name of their own, and GoogleTest builds
// a new fixture for each test.
class DialogTest : public PanelTest {};

TEST_F(DialogTest, HoldsEveryControlInTemplateOrder) {
    const std::vector<QWidget*>& controls = panel_->Controls();
    // Must stop the test on a mismatch: the loop uses one index for both sequences and would run
    // past the end of the shorter one.
    ASSERT_EQ(controls.size(), std::size(kExpectedControls));
    for (size_t i = 0; i < controls.size(); ++i) {
        const ExpectedControl& expected = kExpectedControls[i];
        // The index is in the trace because a name such as IDC_STATIC would not say which control
        // failed.
        SCOPED_TRACE(testing::Message() << "control " << i << " " << expected.objectName);
        EXPECT_STREQ(controls[i]->metaObject()->className(), expected.className);
        EXPECT_EQ(controls[i]->objectName(), expected.objectName);
        EXPECT_EQ(TextOf(controls[i]), QString::fromLatin1(expected.text));
        // Fields inside a group box are still children of the panel, not of the box; ControlOf
        // depends on this when it climbs to a direct child.
        EXPECT_EQ(controls[i]->parentWidget(), panel_.get());
        // Qt reports a child as visible only while its window is shown too, so this also needs the
        // fixture's panel to be on screen.
        EXPECT_TRUE(controls[i]->isVisible());
    }
}

// Looks controls up by number instead of position, so a wrong link between a resource identifier
// and its widget shows here even when the order is right.
TEST_F(DialogTest, ControlsAreNamedByTheirIdentifiers) {
    EXPECT_EQ(panel_->Control(IDC_BOARD)->objectName(), "IDC_BOARD");
    EXPECT_EQ(panel_->Control(IDC_D5)->objectName(), "IDC_D5");
}

TEST_F(DialogTest, TabWalksTheControlsInTemplateOrder) {
    // Qt gives a widget the application's focus only in an active window; without the wait
    // focusWidget() could still be null.
    panel_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));
    // The first entry is the focus before a key is pressed, and the closing IDC_OPEN proves that
    // Tab wraps round after IDC_STOP. Labels and group boxes are absent because Tab skips them.
    const char* const expected[] = {
        "IDC_OPEN", "IDC_PORT",  "IDC_CLOSE", "IDC_BAUD",    "IDC_AC0",  "IDC_AC1",  "IDC_AC2", "IDC_AC3",
        "IDC_AM0",  "IDC_AM1",   "IDC_AM2",   "IDC_AM3",     "IDC_MOD",  "IDC_ID",   "IDC_RTR", "IDC_DLC",
        "IDC_D0",   "IDC_D1",    "IDC_D2",    "IDC_D3",      "IDC_D4",   "IDC_D5",   "IDC_D6",  "IDC_D7",
        "IDC_SEND", "IDC_BOARD", "IDC_LIST",  "IDC_RECEIVE", "IDC_STOP", "IDC_OPEN",
    };
    for (const char* name : expected) {
        const QWidget* focused = ControlOf(QApplication::focusWidget(), *panel_);
        ASSERT_NE(focused, nullptr);
        EXPECT_EQ(focused->objectName(), name);
        // The key goes to the widget that really has the focus, which for the bit-rate box may be
        // its inner field, not the control found above.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
}

TEST_F(DialogTest, PlacesControlsInDialogUnitsOfItsFont) {
    // The expected pixels are derived from the panel's own font, so the test holds whichever font
    // the machine supplies.
    const BaseUnits base = BaseUnitsOf(panel_->fontMetrics());
    EXPECT_EQ(panel_->size(), DialogUnitsToPixels(QRect(0, 0, 346, 249), base).size());
    EXPECT_EQ(panel_->Control(IDC_SEND)->geometry(), DialogUnitsToPixels(QRect(121, 127, 68, 18), base));
    EXPECT_EQ(panel_->Control(IDC_LIST)->geometry(), DialogUnitsToPixels(QRect(18, 160, 265, 77), base));
    const QRect baud = panel_->Control(IDC_BAUD)->geometry();
    // Position must match exactly, but the template's height of 58 units covers the opened
    // drop-down list, so for the closed box it is an upper bound.
    EXPECT_EQ(baud.topLeft(), DialogUnitsToPixels(QRect(48, 51, 57, 58), base).topLeft());
    EXPECT_LT(baud.height(), DialogUnitsToPixels(QRect(48, 51, 57, 58), base).height()) << "closed, one line high";
    // Catches a control that a wide or tall font would push over the dialog's edge and cut off.
    for (const QWidget* control : panel_->Controls()) {
        EXPECT_TRUE(panel_->rect().contains(control->geometry())) << control->objectName().toStdString();
    }
}

// Horizontal units are quarters of the base width and vertical units eighths of the base height:
// with base 8 by 16, x = 251 * 8 / 4 = 502 and y = 15 * 16 / 8 = 30. Sizes are rounded by
// themselves, not taken from rounded edges: in the last case the height 12 * 15 / 8 = 22.5 becomes
// 23, while bottom 30 minus top 8 would give 22.
TEST(DialogUnits, BecomePixelsFromTheBaseUnits) {
    struct Case {
        BaseUnits base;
        QRect units;
        QRect pixels;
    };
    const Case cases[] = {
        {{8, 16}, {251, 15, 80, 15}, {502, 30, 160, 30}},
        {{4, 8}, {346, 249, 1, 1}, {346, 249, 1, 1}},
        {{7, 13}, {1, 1, 3, 3}, {2, 2, 5, 5}},      // 1.75, 1.625, 5.25, 4.875 rounded
        {{6, 15}, {2, 4, 10, 12}, {3, 8, 15, 23}},  // halves round up
    };
    for (const Case& c : cases) EXPECT_EQ(DialogUnitsToPixels(c.units, c.base), c.pixels);
}

// The result is pixels * base width / 8, halves rounded up: at width 7, 60 gives 52.5 and so 53,
// while 30 gives 26.25 and so 26. The base height of 13 stays the same in all cases, since only
// widths are scaled.
TEST(DialogUnits, TemplatePixelsScaleWithTheFontsWidth) {
    struct Case {
        int baseWidth;
        int pixels;
        int scaled;
    };
    // The template's font is 8 pixels wide on average.
    const Case cases[] = {{8, 40, 40}, {7, 40, 35}, {7, 60, 53}, {7, 30, 26}, {16, 30, 60}, {6, 30, 23}};
    for (const Case& c : cases) EXPECT_EQ(TemplatePixelsToPixels(c.pixels, {c.baseWidth, 13}), c.scaled) << c.baseWidth;
}

TEST_F(DialogTest, StartsWithTheDefaults) {
    EXPECT_EQ(panel_->windowTitle(), "VORMEL ORBEX-7");
    EXPECT_EQ(Field(IDC_BOARD)->text(), "0");
    EXPECT_EQ(Field(IDC_PORT)->text(), "2");
    QComboBox* baud = BitRateBox();
    ASSERT_EQ(baud->count(), 5);
    const char* const items[] = {"125000", "250000", "500000", "800000", "1000000"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(baud->itemText(i), items[i]);
    EXPECT_EQ(baud->currentIndex(), 0);
    EXPECT_EQ(baud->currentText(), "125000");
    // An editable box also takes a rate typed by hand, so its text need not be one of the five
    // items.
    EXPECT_TRUE(baud->isEditable());
    for (const int id : kAcceptanceMaskFields) EXPECT_EQ(Field(id)->text(), "FF");
    for (const int id : kAcceptanceCodeFields) EXPECT_EQ(Field(id)->text(), "0");
    // These start empty rather than "0", unlike the acceptance codes above.
    for (const int id : {IDC_MOD, IDC_ID, IDC_RTR, IDC_DLC}) EXPECT_TRUE(Field(id)->text().isEmpty());
    for (const int id : kDataFields) EXPECT_TRUE(Field(id)->text().isEmpty());
    EXPECT_EQ(panel_->Frames().rowCount(), 0);
    EXPECT_EQ(panel_->Frames().RowCounter(), 0u);
    EXPECT_FALSE(panel_->PollTimer().isActive());
    // The interval is already set while the timer stands still, so starting it needs no further
    // setting.
    EXPECT_EQ(panel_->PollTimer().interval(), 100);
    EXPECT_TRUE(driver_->Calls().empty()) << "starting opens no port";
    // Both sizes must be present in the icon itself; a single image that Qt scales would not list
    // the other.
    const QList<QSize> iconSizes = panel_->windowIcon().availableSizes();
    EXPECT_TRUE(iconSizes.contains(QSize(32, 32)));
    EXPECT_TRUE(iconSizes.contains(QSize(16, 16)));
}

TEST_F(DialogTest, FocusStartsOnTheFirstControl) {
    panel_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel_.get()));
    EXPECT_EQ(QApplication::focusWidget(), panel_->Control(IDC_OPEN));
}

TEST_F(DialogTest, ListHasThirteenCentredColumns) {
    // Each heading with its width in template pixels, which are scaled to the panel's font before
    // the comparison.
    const std::pair<const char*, int> columns[] = {
        {"NO", 40}, {"MOD", 40}, {"ID(Hex)", 60}, {"RTR", 40}, {"DLC", 40}, {"D0", 30}, {"D1", 30},
        {"D2", 30}, {"D3", 30},  {"D4", 30},      {"D5", 30},  {"D6", 30},  {"D7", 30},
    };
    auto* list = qobject_cast<FrameListView*>(panel_->Control(IDC_LIST));
    ASSERT_NE(list, nullptr);
    const QAbstractItemModel* model = list->model();
    ASSERT_EQ(model, &panel_->Frames());
    ASSERT_EQ(model->columnCount(), 13);
    const QHeaderView* header = list->horizontalHeader();
    // The headings come from the same model as the rows, so the two cannot disagree about the
    // columns.
    ASSERT_EQ(header->model(), model);
    const BaseUnits base = BaseUnitsOf(panel_->fontMetrics());
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(header->count(), 13);
    EXPECT_EQ(header->defaultAlignment(), Qt::AlignCenter);
    for (int column = 0; column < 13; ++column) {
        EXPECT_EQ(model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(), columns[column].first);
        EXPECT_EQ(model->headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(), Qt::AlignCenter);
        // Widened only where the widest value would be cut (frame list tests).
        const int templateWidth = TemplatePixelsToPixels(columns[column].second, base);
        // The row number and the hexadecimal identifier are the columns whose values may outgrow
        // the template, so their width has just a lower bound here.
        if (column == 0 || column == 2) {
            EXPECT_GE(header->sectionSize(column), templateWidth) << columns[column].first;
        } else {
            EXPECT_EQ(header->sectionSize(column), templateWidth) << columns[column].first;
        }
    }
    EXPECT_TRUE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    // Row headers would take a margin on the left and move the viewport away from the frame's
    // edge.
    EXPECT_EQ(list->viewport()->geometry().left(), list->contentsRect().left()) << "no row headers";
    EXPECT_EQ(list->rowHeight(), list->fontMetrics().height() + 4) << "a line of text and its padding";
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
}

// With more rows than the list shows, the vertical scroll bar takes its
// place and still every column is in view.
TEST_F(DialogTest, StartWidthsKeepAllColumnsClearOfTheScrollBar) {
    auto* list = qobject_cast<FrameListView*>(panel_->Control(IDC_LIST));
    ASSERT_NE(list, nullptr);
    for (uint32_t row = 0; row < 100; ++row) {
        // Counting down from 0x1fffffff keeps each identifier at eight hex digits, the longest the
        // column has to hold for a 29-bit identifier.
        panel_->Frames().Append({1, 0, 0x1fffffff - row, 8, {1, 2, 3, 4, 5, 6, 7, 8}});
    }
    QApplication::processEvents();  // the scroll bars' layout
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    const int room = list->viewport()->width();
    // If the bar lay over the rows, the viewport would keep its full width and the sum would
    // exceed the space inside the frame.
    EXPECT_LE(room + list->verticalScrollBar()->width(), list->contentsRect().width()) << "the bar is beside the rows";
    EXPECT_LE(list->horizontalHeader()->length(), room);
    // A maximum of 0 means there is nothing to scroll sideways, whether or not the style would
    // show a bar.
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

// The message fields have no label beside them; their names are the headings of the column header
// label, hence "ID(Hex)" for IDC_ID.
TEST_F(DialogTest, FieldsCarryTheirLabelsAsAccessibleNames) {
    const std::pair<int, const char*> names[] = {
        {IDC_BOARD, "Board"}, {IDC_PORT, "Port"}, {IDC_BAUD, "BaudRate"}, {IDC_AC0, "AC0"}, {IDC_AC1, "AC1"},
        {IDC_AC2, "AC2"},     {IDC_AC3, "AC3"},   {IDC_AM0, "AM0"},       {IDC_AM1, "AM1"}, {IDC_AM2, "AM2"},
        {IDC_AM3, "AM3"},     {IDC_MOD, "MOD"},   {IDC_ID, "ID(Hex)"},    {IDC_RTR, "RTR"}, {IDC_DLC, "DLC"},
        {IDC_D0, "D0"},       {IDC_D1, "D1"},     {IDC_D2, "D2"},         {IDC_D3, "D3"},   {IDC_D4, "D4"},
        {IDC_D5, "D5"},       {IDC_D6, "D6"},     {IDC_D7, "D7"},
    };
    for (const auto& [id, name] : names) EXPECT_EQ(panel_->Control(id)->accessibleName(), name) << name;
}

// A QDialog usually answers Return by clicking a default button, which Qt may pick from its push
// buttons. Here Return must close the dialog as accepted instead.
TEST_F(DialogTest, EnterInAFieldIsTheDialogsOk) {
    QTest::keyClick(Field(IDC_BOARD), Qt::Key_Return);
    EXPECT_FALSE(panel_->isVisible());
    EXPECT_EQ(panel_->result(), QDialog::Accepted);
}

// The field does not use Escape itself, so the key travels up to the dialog and rejects it.
TEST_F(DialogTest, EscapeIsTheDialogsCancel) {
    QTest::keyClick(Field(IDC_D3), Qt::Key_Escape);
    EXPECT_FALSE(panel_->isVisible());
    EXPECT_EQ(panel_->result(), QDialog::Rejected);
}

// IDC_STOP must stay unconnected to the dialog's reject, whatever its caption suggests; with no
// reception running, it also reports nothing.
TEST_F(DialogTest, TheButtonCaptionedCancelKeepsTheDialogOpen) {
    Click(IDC_STOP);
    EXPECT_TRUE(panel_->isVisible());
    EXPECT_TRUE(panel_->boxes.empty());
}

// The counterpart of Return in a field: with the focus on a button the same key presses that
// button and leaves the dialog open. Exactly one box shows that the press arrived once.
TEST_F(DialogTest, EnterOnAButtonPressesIt) {
    Type(IDC_PORT, "9");  // no such port: the open fails with a box
    panel_->Control(IDC_OPEN)->setFocus();
    QTest::keyClick(panel_->Control(IDC_OPEN), Qt::Key_Return);
    EXPECT_TRUE(panel_->isVisible());
    ASSERT_EQ(panel_->boxes.size(), 1u);
    EXPECT_EQ(panel_->boxes[0].message, "4");
}

TEST(ResultBox, IsModalWithOnlyOkAndNoIcon) {
    // The state behind Panel() outlives a single test, so it is reset before the panel is built; a
    // port left open by an earlier test would change the result of the send.
    Panel() = PanelState{};
    // A plain CPanelDlg, not the fixture's panel, so that a real message box appears instead of an
    // entry in boxes.
    CPanelDlg panel;
    panel.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
    QString message;
    QString caption;
    QMessageBox::StandardButtons buttons;
    // Starts as a value the test does not expect, so that NoIcon can only have been read from the
    // box.
    QMessageBox::Icon icon = QMessageBox::Critical;
    QWidget* owner = nullptr;
    // Must be queued before OnSend, which does not return while the box is open; the timer then
    // fires inside the box's own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        message = box->text();
        caption = box->windowTitle();
        buttons = box->standardButtons();
        icon = box->icon();
        owner = box->parentWidget();
        // Ends the box's loop and lets OnSend return. What the test needs is copied out
        // beforehand, as the box may be gone afterwards.
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    panel.OnSend();  // port 2 was never opened
    EXPECT_EQ(message, "17");
    EXPECT_EQ(caption, TEST_PROGRAM_NAME) << "no caption passed: the program's file name";
    EXPECT_EQ(buttons, QMessageBox::Ok);
    EXPECT_EQ(icon, QMessageBox::NoIcon);
    EXPECT_EQ(owner, &panel);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "OK closed the box";
}

// Just the last extension is cut, so "panel.v2.exe" keeps its inner dot and becomes "panel.v2"; a
// name without a dot stays whole.
TEST(ProgramFileName, IsTheFileNameWithoutExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/Vantrel", "Vantrel"},
        {"/opt/panel/Vantrel.bin", "Vantrel"},
        {"/tmp/panel.v2.exe", "panel.v2"},
        {"Werkbank", "Werkbank"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(FileNameWithoutExtension(QString::fromLatin1(path)), name) << path;
    EXPECT_EQ(ProgramFileName(), TEST_PROGRAM_NAME) << "the running program's";
}

TEST(VersionRecord, NamesTheProgramAndItsVersion) {
    EXPECT_EQ(ProgramName(), "Vantrel");
    EXPECT_EQ(ProgramVersion(), "1.0.0.1");
    EXPECT_STREQ(kVersionRecord.originalFilename, "Vantrel.exe");
}

}  // namespace
}  // namespace vantrel::test
