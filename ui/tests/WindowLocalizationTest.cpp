// Dialogs and menus localized from a language file, seen through the commands the
// display receives.
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "resources/ZnResources.h"
#include "ui/ZnDialogTemplate.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnLanguageFile.h"
#include "ui/ZnMenuResource.h"
#include "ui/ZnWindowLocalization.h"
#include "ui/ZnWindowMirror.h"
#include "ui/tests/ChildDialog.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Kind = ZnDisplayCommand::Kind;
// Handle given to the mirrors the tests build themselves. It is nonzero so that it can be told
// from 0, which the checks below expect for a window without a parent and for a control that holds
// no page.
constexpr platform::HWND kDialog = 0x4242;

// The five controls cover the cases localization must keep apart: texts found by a positive id, a
// control with id -1, an edit whose content belongs to the user, and a list whose text is its
// column titles joined by tabs.
class LocalizedDialog : public ::testing::Test {
protected:
    void SetUp() override {
        mirror.Create(u"Search", ZnRect{0, 0, 300, 200},
                      {{1, ZnControlKind::kButton, {}, u"OK"},
                       {2, ZnControlKind::kLabel, {}, u"Keywords"},
                       {-1, ZnControlKind::kLabel, {}, u"unnamed"},
                       {4, ZnControlKind::kEdit, {}, u"typed"},
                       {5, ZnControlKind::kList, {}, u"Name\tGenre\tBitrate"}});
    }
    std::u16string Path() const { return platform::Utf8ToUtf16(folder.File("velmora_ru.ini")); }
    // Filters the display's log down to text changes. The log keeps growing for the whole test, so
    // a count taken after a second localization still includes the commands of the first.
    std::vector<ZnDisplayCommand> TextCommands() const {
        std::vector<ZnDisplayCommand> texts;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == Kind::kSetText)
                texts.push_back(command);
        return texts;
    }

    TempFolder folder;
    CZnFakeDisplayBackend display;
    // Must stay declared after the display, which it is constructed with and sends its commands
    // to. Members are destroyed in reverse order, so the display also outlives it.
    CZnWindowMirror mirror{display, kDialog};
    CZnWindowLocalization localization;
};

// Keys -1 and 4 are present in the file on purpose: they show that an unnamed label and an edit
// are left alone even when a matching key exists, not merely because the key is missing.
TEST_F(LocalizedDialog, ControlsTakeTheirTextsByIdAndUnnamedOnesAreLeft) {
    // CP1251: caption, the button, and two of the three column titles.
    WriteBytes(folder.File("velmora_ru.ini"),
               "[Dialog.Search]\r\nCaption=\xCF\xEE\xE8\xF1\xEA\r\n1=\xC4\xE0\r\n-1=never\r\n4=never\r\n"
               "5=\xC8\xEC\xFF;\xC6\xE0\xED\xF0\r\n");
    // Has to come before Localize, which works from the records gathered here.
    localization.CollectControls(mirror);
    EXPECT_EQ(localization.GetWindow(), kDialog);
    ASSERT_EQ(localization.GetRecords().size(), 3u);  // the button, the label and the list
    {
        CZnLanguageFile file(Path(), 1251, false);
        localization.Localize(mirror, u"Dialog.Search", file);
    }
    const std::vector<ZnDisplayCommand> texts = TextCommands();
    ASSERT_EQ(texts.size(), 3u);  // the label keeps its text: nothing sent for it
    // Control 0 stands for the window itself, so this command is the caption.
    EXPECT_EQ(texts[0].control, 0);
    EXPECT_EQ(texts[0].text, u"\u041f\u043e\u0438\u0441\u043a");
    EXPECT_EQ(texts[1].control, 1);
    EXPECT_EQ(texts[1].text, u"\u0414\u0430");
    EXPECT_EQ(texts[2].control, 5);
    // The file separates column titles with semicolons and the control with tabs. Two titles are
    // given for three columns, so the first two are replaced and the third keeps "Bitrate".
    EXPECT_EQ(texts[2].text, u"\u0418\u043c\u044f\t\u0416\u0430\u043d\u0440\tBitrate");
    EXPECT_EQ(mirror.GetText(-1), u"unnamed");
    EXPECT_EQ(mirror.GetText(4), u"typed");

    // A second localization with the same file changes nothing.
    CZnLanguageFile again(Path(), 1251, false);
    // The texts read now equal those the mirror already holds, so no command is sent and the total
    // stays at three. The file is opened anew, so this does not depend on the earlier file object.
    localization.Localize(mirror, u"Dialog.Search", again);
    EXPECT_EQ(TextCommands().size(), 3u);
}

// With write-back on, texts travel the other way: keys missing from the file are added with the
// dialog's current texts, after the content already there. The -1 label and the edit are left out
// here too, and the list's tabs become semicolons.
TEST_F(LocalizedDialog, WriteBackRecordsTheDialogAsATemplate) {
    WriteBytes(folder.File("velmora_ru.ini"), "[General]\r\nCodePage=1251\r\n");
    localization.CollectControls(mirror);
    {
        // The inner scope ends the language file object's life before the bytes on disk are read
        // for the comparison.
        CZnLanguageFile file(Path(), 1251, true);
        localization.Localize(mirror, u"Dialog.Search", file);
    }
    EXPECT_EQ(ReadBytes(folder.File("velmora_ru.ini")),
              "[General]\r\nCodePage=1251\r\n[Dialog.Search]\r\nCaption=Search\r\n1=OK\r\n2=Keywords\r\n"
              "5=Name;Genre;Bitrate\r\n");
    EXPECT_TRUE(TextCommands().empty());
}

TEST(MenuResource, TheTrayPopupAndItsKeys) {
    std::optional<std::vector<ZnMenuNode>> popups = LoadMenuResource(208);
    ASSERT_TRUE(popups);
    ASSERT_EQ(popups->size(), 3u);
    const std::vector<ZnMenuItemSpec> tray = FlattenPopup((*popups)[2]);
    ASSERT_EQ(tray.size(), 5u);
    EXPECT_EQ(tray[0].id, 32840);
    // An entry with id 0 still takes up a place, which is why "Exit" is found at index 4.
    EXPECT_EQ(tray[3].id, 0);
    EXPECT_EQ(tray[4].text, u"Exit");
    // "List" begins with the popups "View" and "Sort": its key comes from Refresh.
    EXPECT_EQ(PopupKey((*popups)[1]), u"32822p");
    // "View" is keyed by its own first command, so a nested popup and the popup around it get
    // different keys: 32796p inside 32822p. The "p" keeps a popup's key apart from that of the
    // command whose id it borrows.
    EXPECT_EQ(PopupKey((*popups)[1].items[0]), u"32796p");
    // The shortcut is part of the item's text, after a tab.
    EXPECT_EQ((*popups)[0].items[0].text, u"Open Player\tCtrl+P");
    EXPECT_FALSE(LoadMenuResource(999));
}

TEST(MenuResource, BrokenMenuTextIsRefused) {
    EXPECT_FALSE(ParseMenuText("menu 1\npopup A\n1\tx\n", 1));       // unclosed popup
    EXPECT_FALSE(ParseMenuText("menu 1\npopup A\nx1\tx\nend\n", 1));  // bad id
    // "end" closes a popup only. A menu has no closing line of its own: it runs until the next
    // "menu" line or the end of the text.
    EXPECT_FALSE(ParseMenuText("menu 1\nend\n", 1));                  // end without a popup
    // The second argument picks the menu, so the block of menu 2 is passed over and menu 1 is
    // found after it.
    EXPECT_TRUE(ParseMenuText("menu 2\npopup A\nend\nmenu 1\npopup B\n7\tb\nend\n", 1));
}

// One flat section serves the whole menu: commands are looked up by id and popups by their key, at
// whatever depth they sit. Command 32812 is inside "Sort", which is inside "List", yet its key
// stands beside the others.
TEST(MenuResource, LocalizedUnderItsSectionWithNestedPopups) {
    TempFolder folder;
    // GBK: the tray's Exit, the List popup (by its key) and Sort's Name inside it.
    WriteBytes(folder.File("velmora_zh.ini"),
               "[Menu.Popups]\r\n32838=\xCD\xCB\xB3\xF6\r\n32822p=\xC1\xD0\xB1\xED\r\n32812=\xC3\xFB\xB3\xC6\r\n");
    std::optional<std::vector<ZnMenuNode>> popups = LoadMenuResource(208);
    ASSERT_TRUE(popups);
    CZnLanguageFile file(platform::Utf8ToUtf16(folder.File("velmora_zh.ini")), 936, false);
    // Changes the nodes in place; an item whose key is not in the section keeps its text, as
    // "Search" does in the last check.
    LocalizeMenu(*popups, u"Menu.Popups", file);
    EXPECT_EQ((*popups)[2].items[4].text, u"\u9000\u51fa");
    EXPECT_EQ((*popups)[1].text, u"\u5217\u8868");
    EXPECT_EQ((*popups)[1].items[1].items[0].text, u"\u540d\u79f0");
    EXPECT_EQ((*popups)[2].items[0].text, u"Search");
}

TEST(DialogTemplate, FromTheResourcesAndRefusedWhenBroken) {
    const std::optional<ZnDialogTemplate> sheet = LoadDialogTemplate("ChannelProperties");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->title, u"Channel Properties");
    EXPECT_EQ(sheet->rect.width, 460);
    ASSERT_EQ(sheet->controls.size(), 5u);
    EXPECT_EQ(sheet->controls[0].kind, ZnControlKind::kTab);
    EXPECT_EQ(sheet->controls[0].text, u"General");
    EXPECT_EQ(sheet->controls[2].id, 1);
    const std::optional<ZnDialogTemplate> detail = LoadDialogTemplate("ChannelProperties.Detail");
    ASSERT_TRUE(detail);
    // A list's column titles come out of the template joined by tabs, the same form the
    // localization tests above start from.
    EXPECT_EQ(detail->controls.at(0).text, u"Name\tValue");
    const std::optional<ZnDialogTemplate> basic = LoadDialogTemplate("ChannelProperties.Basic");
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->controls.back().kind, ZnControlKind::kCheckBox);
    EXPECT_EQ(basic->controls.back().text, u"Lock status");
    EXPECT_FALSE(LoadDialogTemplate("NoSuchDialog"));

    // Windows line ends and a label text outside ASCII are both accepted. Only acceptance is
    // checked here, not the resulting text.
    EXPECT_TRUE(ParseDialogText("dialog A 10 20 Title\r\nlabel 5 1 2 3 4 \xD0\x9A\r\nend\r\n", "A"));
    // For a "child" line the trailing text is not a caption but the name of the page's template,
    // kept in the control's text until a page is created there.
    const std::optional<ZnDialogTemplate> withPage = ParseDialogText("dialog A 10 20 T\nchild 20 1 2 3 4 A.Page\nend\n", "A");
    ASSERT_TRUE(withPage);
    EXPECT_EQ(withPage->controls.at(0).kind, ZnControlKind::kDialog);
    EXPECT_EQ(withPage->controls.at(0).text, u"A.Page");
    EXPECT_FALSE(ParseDialogText("dialog A 10 20 T\nlabel 5 1 2 3 4 x\n", "A"));     // no end
    EXPECT_FALSE(ParseDialogText("dialog A 10 20 T\ngauge 5 1 2 3 4\nend\n", "A"));   // unknown kind
    const auto slider = ParseDialogText("dialog A 10 20 T\nslider 5 1 2 3 4\nend\n", "A");
    // The text after the four numbers may be absent, so a refusal of the "gauge" line above is due
    // to its kind alone.
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->controls.at(0).kind, ZnControlKind::kSlider);
    // One bad number refuses the whole dialog; no partial template is returned without the faulty
    // control.
    EXPECT_FALSE(ParseDialogText("dialog A 10 20 T\nlabel 5 1 2 x 4\nend\n", "A"));  // bad number
    EXPECT_FALSE(ParseDialogText("dialog A ten 20 T\nend\n", "A"));
    // "tips" marks controls listed above it; an id it does not hold is refused.
    const auto tips = ParseDialogText("dialog A 10 20 T\nlabel 5 1 2 3 4\nedit 6 1 2 3 4\ntips 6\nend\n", "A");
    ASSERT_TRUE(tips);
    EXPECT_FALSE(tips->controls.at(0).tip);
    // "tips 6" marks only the edit, and the label with id 5 stays unmarked.
    EXPECT_TRUE(tips->controls.at(1).tip);
    EXPECT_FALSE(ParseDialogText("dialog A 10 20 T\nlabel 5 1 2 3 4\ntips 7\nend\n", "A"));
    EXPECT_FALSE(ParseDialogText("dialog A 10 20 T\nlabel 5 1 2 3 4\ntips x\nend\n", "A"));
    // Each dialog's own: the Search dialog's status (1091, the player's mute
    // button elsewhere) has none, Publish's source URL has its tip.
    const auto search = LoadDialogTemplate("Search");
    ASSERT_TRUE(search);
    for (const ZnControlSpec& control : search->controls)
        EXPECT_FALSE(control.tip) << control.id;
    const auto publish = LoadDialogTemplate("PublishLiveStream");
    ASSERT_TRUE(publish);
    EXPECT_TRUE(std::any_of(publish->controls.begin(), publish->controls.end(),
                            [](const ZnControlSpec& control) { return control.id == 1057 && control.tip; }));
}

} // namespace

namespace {

// A tooltip needs both a mark in the template and a string under the control's id. Controls -1 and
// 7 are marked but have no string, and control 8 has a string but no mark, so none of them gets
// one.
TEST(Tooltips, FromTheStringTableByControlId) {
    ZnAppProfile& profile = GetAppProfile();
    {
        // The lock is held only while the strings are written and is released at the end of this
        // scope, before SetTooltipsFromStrings looks them up.
        const auto guard = profile.LockForWriting();
        ASSERT_TRUE(LoadStringTableText(profile, "244\tConnections of a channel\n1\tCloses the dialog\n"
                                                 "8\tAnother dialog's control\n"));
        // Id 1 now has a string in the table and a localized one; the expected tip below is the
        // localized one.
        profile.SetLocalizedString(1, u"\u0417\u0430\u043a\u0440\u044b\u0442\u044c");
    }
    CZnFakeDisplayBackend display;
    CZnWindowMirror mirror(display, kDialog);
    // Control 8 has a string, but this dialog's template gives it no tip.
    mirror.Create(u"List", ZnRect{}, {{1, ZnControlKind::kButton, {}, u"Close", true},
                                      {-1, ZnControlKind::kLabel, {}, u"unnamed", true},
                                      {7, ZnControlKind::kLabel, {}, u"no string", true},
                                      {8, ZnControlKind::kLabel, {}, u"status"}});
    // 244 is the string id for the window's own tip, which is sent as control 0 ahead of the
    // controls' tips.
    SetTooltipsFromStrings(mirror, 244);
    SetTooltipsFromStrings(mirror, 244);  // the same tips again: nothing more sent
    std::vector<std::pair<int32_t, std::u16string>> tips;
    for (const ZnDisplayCommand& command : display.Commands())
        if (command.kind == Kind::kSetTooltip)
            tips.emplace_back(command.control, command.text);
    EXPECT_EQ(tips, (std::vector<std::pair<int32_t, std::u16string>>{
                        {0, u"Connections of a channel"}, {1, u"\u0417\u0430\u043a\u0440\u044b\u0442\u044c"}}));
}

} // namespace

namespace {

// A sheet whose place 20 holds a page: the page is a window of its own, localized
// under its own section when the sheet is.
class SheetWithPage : public ::testing::Test {
protected:
    // The sheet has to be created first, because the page is built into its place 20 and takes its
    // position and size from there.
    void SetUp() override {
        sheet.Create(u"Properties", ZnRect{0, 0, 400, 300},
                     {{1, ZnControlKind::kButton, {300, 260, 80, 28}, u"Close"},
                      {20, ZnControlKind::kDialog, {10, 10, 380, 240}, u"Sheet.Basic"}});
        page = std::make_unique<ui_test::ChildDialog>(
            sheet, 20, u"Sheet.Basic", u"Basic",
            std::vector<ZnControlSpec>{{5, ZnControlKind::kLabel, {10, 10, 200, 20}, u"Channel name"},
                                       {1, ZnControlKind::kButton, {10, 40, 80, 28}, u"Apply"}});
    }
    void TearDown() override {
        // The page is attached to the sheet, so it goes while the sheet and the display still
        // exist. The profile is shared by the whole process, hence the language settings are
        // cleared for the tests that follow.
        page.reset();
        const auto guard = GetAppProfile().LockForWriting();
        GetAppProfile().SetLanguageFilePath(u"");
        GetAppProfile().SetLanguageWriteBack(0);
    }
    // LocalizeWindow is not handed a language file, so the path, code page and write-back setting
    // reach it through the profile. All three are set under one lock.
    void UseLanguageFile(const std::string& bytes, bool writeBack) {
        WriteBytes(folder.File("velmora_ru.ini"), bytes);
        const auto guard = GetAppProfile().LockForWriting();
        GetAppProfile().SetLanguageFilePath(platform::Utf8ToUtf16(folder.File("velmora_ru.ini")));
        GetAppProfile().SetLanguageCodePage(1251);
        GetAppProfile().SetLanguageWriteBack(writeBack ? 1 : 0);
    }
    // Sheet and page send to the same display and both have a control 1, so the window handle is
    // needed to tell their commands apart.
    std::vector<std::pair<int32_t, std::u16string>> TextsOf(platform::HWND window) const {
        std::vector<std::pair<int32_t, std::u16string>> texts;
        for (const ZnDisplayCommand& command : display.Commands())
            if (command.kind == Kind::kSetText && command.window == window)
                texts.emplace_back(command.control, command.text);
        return texts;
    }

    TempFolder folder;
    CZnFakeDisplayBackend display;
    CZnWindowMirror sheet{display, kDialog};
    CZnWindowLocalization localization;
    std::unique_ptr<ui_test::ChildDialog> page;
};

TEST_F(SheetWithPage, ThePageIsCreatedIntoItsPlace) {
    const std::vector<ZnDisplayCommand> commands = display.Commands();
    ASSERT_EQ(commands.size(), 3u);  // the sheet, the page, the page shown
    EXPECT_EQ(commands[1].kind, Kind::kCreateWindow);
    EXPECT_EQ(commands[1].window, page->hwnd);
    EXPECT_EQ(commands[1].parent, kDialog);
    EXPECT_EQ(commands[1].control, 20);
    // The page fills its place: 380 by 240 comes from the rectangle of control 20, not from the
    // page's own controls.
    EXPECT_EQ(commands[1].rect.width, 380);
    EXPECT_EQ(commands[1].rect.height, 240);
    EXPECT_EQ(commands[0].parent, 0u);
    EXPECT_EQ(sheet.GetChildWindow(20), page->hwnd);
    EXPECT_EQ(sheet.GetChildWindow(1), 0u);
    // Once the page exists, its caption replaces the template name "Sheet.Basic" as the text of
    // the place.
    EXPECT_EQ(sheet.GetText(20), u"Basic");
}

TEST_F(SheetWithPage, EachTakesItsTextsFromItsOwnSection) {
    // CP1251: the sheet's button "Закрыть", the page's "Применить" and its label "Имя";
    // the sheet's key 20 names the page in the template but changes nothing in it.
    UseLanguageFile("[Dialog.Sheet]\r\n1=\xC7\xE0\xEA\xF0\xFB\xF2\xFC\r\n20=x\r\n"
                    "[Dialog.Sheet.Basic]\r\n1=\xCF\xF0\xE8\xEC\xE5\xED\xE8\xF2\xFC\r\n5=\xC8\xEC\xFF\r\n",
                    false);
    // The name given is completed to the section "Dialog.Sheet". The same call goes on to the
    // page, which uses "Dialog.Sheet.Basic".
    localization.LocalizeWindow(sheet, u"Sheet");
    EXPECT_EQ(TextsOf(kDialog), (std::vector<std::pair<int32_t, std::u16string>>{
                                    {1, u"\u0417\u0430\u043a\u0440\u044b\u0442\u044c"}}));
    // The page's template lists control 5 before control 1, but the texts are sent in ascending
    // order of id. The write-back test below shows the same order in the file.
    EXPECT_EQ(TextsOf(page->hwnd), (std::vector<std::pair<int32_t, std::u16string>>{
                                       {1, u"\u041f\u0440\u0438\u043c\u0435\u043d\u0438\u0442\u044c"},
                                       {5, u"\u0418\u043c\u044f"}}));
    ASSERT_EQ(localization.GetRecords().size(), 2u);
    // The place of a page is recorded under the window class Windows uses for dialogs.
    EXPECT_EQ(localization.GetRecords()[1].className, u"#32770");
    EXPECT_EQ(page->localizations, 1);
    // The page recorded its controls once; the next localization of the sheet reuses them.
    localization.LocalizeWindow(sheet, u"Sheet");
    EXPECT_EQ(page->localizations, 2);
    // The page was localized twice, but its texts were already in place the second time, so
    // nothing more was sent.
    EXPECT_EQ(TextsOf(page->hwnd).size(), 2u);
}

// The sheet's section is completed before the page's begins, so the two never interleave in the
// file. Key 20 is written with the page's caption "Basic", although reading that key back changes
// nothing.
TEST_F(SheetWithPage, WriteBackRecordsTheSheetAndThenItsPage) {
    UseLanguageFile("[General]\r\nCodePage=1251\r\n", true);
    localization.LocalizeWindow(sheet, u"Sheet");
    EXPECT_EQ(ReadBytes(folder.File("velmora_ru.ini")),
              "[General]\r\nCodePage=1251\r\n[Dialog.Sheet]\r\nCaption=Properties\r\n1=Close\r\n20=Basic\r\n"
              "[Dialog.Sheet.Basic]\r\nCaption=Basic\r\n1=Apply\r\n5=Channel name\r\n");
}

} // namespace
