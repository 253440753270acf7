/*
 * Checks the design system by building view trees as plain values, querying them and simulating
 * clicks, with no renderer involved. Most tests are tables: a row holds inputs and the expected
 * result, and the loop builds the view and inspects its node kinds, colours, texts or the effects
 * of its callbacks. Small fixtures supply configurations with recognisable values, and flatten,
 * texts and nodesOf pick nodes out of the result. The bundle tests use temporary directories, and
 * those that change the search root do it inside a death test's child process.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "extension/designsystem/DomainView.h"
#include "extension/designsystem/HeaderView.h"
#include "extension/designsystem/InfoView.h"
#include "extension/designsystem/PopupCells.h"
#include "testsupport/TempDir.h"

namespace tessiva::designsystem {
namespace {

using palette::TokenId;

ColorRef token(TokenId id) { return ColorRef::of(id); }

// A set whose four colours are told apart by their token.
const StatefulColor& distinct() {
    // Static because callers get a reference and go on comparing against it. With four different
    // tokens, a rule that picks the colour of the wrong state yields an unequal ColorRef instead
    // of passing by accident.
    static const StatefulColor set{token(TokenId::textMainTextMainDefault), token(TokenId::textMainTextMainDisabled),
                                   token(TokenId::strokeIconsProductIconPressed),
                                   token(TokenId::strokeIconsProductIconHovered)};
    return set;
}

TEST(Typography, StylesGiveSizeAndWeight) {
    struct Row {
        Typography::Style style;
        double size;
        int weight;
    };
    for (const Row& row : {Row{Typography::Style::h4, 24, 700}, Row{Typography::Style::t1CondensedRegular, 16, 400},
                           Row{Typography::Style::t2CondensedRegular, 14, 400}, Row{Typography::Style::t3, 12, 400},
                           Row{Typography::Style::domain, 16, 600}}) {
        // The style is cast for the failure message because a scoped enum has no stream output of
        // its own.
        EXPECT_EQ(Font::of(row.style), (Font{row.size, row.weight})) << static_cast<int>(row.style);
    }
    // The two regular faces differ as font styles but share weight 400, so t2CondensedRegular and
    // t3 end up as fonts that differ only in size, 14 against 12.
    EXPECT_EQ(fontWeight(Typography::FontStyle::sfPro), fontWeight(Typography::FontStyle::sfProDisplay));
}

TEST(ColorRules, EachRuleOverEveryState) {
    const StatefulColor& c = distinct();
    struct Row {
        ColorRule rule;
        Interaction state;
        ColorRef expected;
    };
    // Each triple reads enabled, pressed, hovered. Rows that set several flags at once pin the
    // precedence: under buttonBackground, {true, true, true} gives the pressed colour, so press
    // beats hover, while {false, true, true} gives the disabled one. The same flags can mean
    // something else under another rule: {false, false, true} is disabled for a button background
    // but hovered for a switch track.
    const Row rows[] = {
        // Buttons: disabled before pressed before hovered.
        {ColorRule::buttonBackground, {true, false, false}, c.enabledColor},
        {ColorRule::buttonBackground, {true, false, true}, c.hoveredColor},
        {ColorRule::buttonBackground, {true, true, true}, c.pressedColor},
        {ColorRule::buttonBackground, {true, true, false}, c.pressedColor},
        {ColorRule::buttonBackground, {false, true, true}, c.disabledColor},
        {ColorRule::buttonBackground, {false, false, true}, c.disabledColor},
        // Switch track: hover wins even when disabled; press is never used.
        {ColorRule::switchTrack, {true, false, false}, c.enabledColor},
        {ColorRule::switchTrack, {false, false, false}, c.disabledColor},
        {ColorRule::switchTrack, {false, false, true}, c.hoveredColor},
        {ColorRule::switchTrack, {true, true, false}, c.enabledColor},
        // Knob: always enabled.
        {ColorRule::switchKnob, {false, true, true}, c.enabledColor},
        // Text-button label: hover while active, press changes nothing.
        {ColorRule::buttonLabel, {true, false, false}, c.enabledColor},
        {ColorRule::buttonLabel, {true, true, false}, c.enabledColor},
        {ColorRule::buttonLabel, {true, true, true}, c.hoveredColor},
        {ColorRule::buttonLabel, {false, false, true}, c.disabledColor},
        // Cells: enabled or disabled only.
        {ColorRule::cellContent, {true, true, true}, c.enabledColor},
        {ColorRule::cellContent, {false, false, false}, c.disabledColor},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(resolveColor(row.rule, c, row.state), row.expected)
            << ruleName(row.rule) << " enabled=" << row.state.enabled << " pressed=" << row.state.pressed
            << " hovered=" << row.state.hovered;
    }
}

TEST(ColorRef, CssForms) {
    EXPECT_EQ(ColorRef::clear().css(), "transparent");
    EXPECT_EQ(token(TokenId::textMainTextMainDefault).css(), "@textMainTextMainDefault");
    // The opacity shows up as an alpha() wrapper around the token's name. The name itself stays
    // unresolved, so the appearance can still be chosen later.
    EXPECT_EQ(ColorRef::of(TokenId::fillsButtonsSecondaryButtonHovered, 0.5).css(),
              "alpha(@fillsButtonsSecondaryButtonHovered, 0.5)");
}

TEST(Controls, SwitchGeometryAndClicks) {
    for (bool on : {false, true}) {
        for (bool enabled : {false, true}) {
            // Fresh for each combination, so the check below sees only the write of this one
            // click.
            std::vector<bool> written;
            SEToggleConfiguration configuration{{StatefulColor::switchOn(), StatefulColor::switchOff(), distinct()},
                                                enabled};
            Node node = seToggle({on, [&](bool v) { written.push_back(v); }}, configuration);
            ASSERT_TRUE(node.toggle);
            EXPECT_EQ(node.toggle->trackSize, (Size{48, 28}));
            EXPECT_EQ(node.toggle->cornerRadius, 16);
            EXPECT_EQ(node.toggle->knobDiameter, 24);
            // Taken as a shift from the track's centre, 10 puts the knob's outer edge at 10 + 12 =
            // 22, against 24 for half the track. That leaves a gap of 2, the same as above and
            // below the knob: (28 - 24) / 2.
            EXPECT_EQ(node.toggle->knobOffset, on ? 10 : -10);
            EXPECT_EQ(click(node), enabled);
            // The binding must receive the flipped value, not the current one: a switch that is on
            // writes false. A disabled switch writes nothing, and click reports that by returning
            // false.
            EXPECT_EQ(written, enabled ? std::vector<bool>{!on} : std::vector<bool>{});
        }
    }
}

TEST(Controls, ButtonTakesNoClickWhileDisabled) {
    // Shared by both passes: the click on the enabled button raises it to 1, and the click on the
    // disabled one must leave it there.
    int runs = 0;
    for (bool enabled : {true, false}) {
        SEButtonConfiguration configuration{{std::nullopt, 0, distinct()}, enabled};
        Node button = seButton(textNode("x", {}), configuration, [&] { ++runs; });
        EXPECT_EQ(button.disabled, !enabled);
        // The style was given no height, so the frame is there but leaves the height open.
        EXPECT_FALSE(button.frame->height);
        click(button);
    }
    EXPECT_EQ(runs, 1);
}

TEST(Controls, TextStyling) {
    // The two alignments differ so that a mix-up would show: the multiline case below expects
    // center on the frame and trailing between the lines.
    TextConfiguration single{Typography::Style::domain, distinct(), false, HorizontalAlignment::center,
                             HorizontalAlignment::trailing};
    Node one = configuredText("a", single);
    EXPECT_EQ(one.text->font, Font::of(Typography::Style::domain));
    EXPECT_EQ(*one.foreground, distinct().enabledColor);
    EXPECT_FALSE(one.text->multiline);
    // Single-line text keeps its natural size. Only the multiline form gets a frame, which
    // stretches to the full width so that its horizontal alignment has room to act.
    EXPECT_FALSE(one.frame);

    TextConfiguration multi = single;
    multi.isMultiline = true;
    Node many = configuredText("a", multi);
    EXPECT_TRUE(many.text->multiline);
    EXPECT_EQ(many.text->lineAlignment, HorizontalAlignment::trailing);
    EXPECT_TRUE(many.frame->maxWidthInfinite);
    EXPECT_EQ(many.frame->horizontal, HorizontalAlignment::center);

    // A colour chosen by state before styling stays.
    EXPECT_EQ(*configuredText("a", single, distinct().disabledColor).foreground, distinct().disabledColor);
}

// A button's first child is its label stack. The pointer leads into the button, so the button must
// be a named variable that outlives it. Using at() makes a button without children throw rather
// than read out of range.
const Node* labelStack(const Node& button) { return &button.children.at(0); }

TEST(BKButton, PresetsAndLabel) {
    int runs = 0;
    struct Row {
        const char* name;
        BKButtonConfiguration configuration;
        std::vector<NodeKind> label;
        bool clickable;
    };
    // Starts as an icon-only button and gains a text, which gives the combined label. The loading
    // variant copies this one, so the two differ in a single flag.
    auto both = BKButtonConfiguration::iconButton(images::pause(), 24, 0, EdgeInsets::side(0), true);
    both.content.text = "Pause";
    auto loading = both;
    loading.state.isLoading = true;
    // The label column lists the direct children of the label stack in order. An icon with text
    // has a spacer between them, and a main button has one on each side of its text. The loading
    // label shows a single nested hstack, so neither an image nor a text appears at this level.
    const Row rows[] = {
        {"icon only", BKButtonConfiguration::iconButton(images::pause(), 24, 0, EdgeInsets::side(0), true),
         {NodeKind::image}, true},
        {"icon and text", both, {NodeKind::image, NodeKind::spacer, NodeKind::text}, true},
        {"loading hides the icon", loading, {NodeKind::hstack}, false},
        {"main button", BKButtonConfiguration::mainButton("Go", 56, 8, EdgeInsets::side(16), true, false),
         {NodeKind::spacer, NodeKind::text, NodeKind::spacer}, true},
        {"disabled main button", BKButtonConfiguration::mainButton("Go", 56, 8, EdgeInsets::side(16), false, false),
         {NodeKind::spacer, NodeKind::text, NodeKind::spacer}, false},
    };
    for (const Row& row : rows) {
        // The counter lives outside the loop, so without the reset a click from an earlier row
        // would count towards this one.
        runs = 0;
        Node button = bkButton(row.configuration, [&] { ++runs; });
        std::vector<NodeKind> kinds;
        for (const Node& child : labelStack(button)->children) kinds.push_back(child.kind);
        EXPECT_EQ(kinds, row.label) << row.name;
        click(button);
        EXPECT_EQ(runs, row.clickable ? 1 : 0) << row.name;
        EXPECT_EQ(button.button->style.labelColor, row.configuration.appearance.fontColor) << row.name;
    }
    // The gap between icon and text is 8 wide.
    Node withBoth = bkButton(both, [] {});
    EXPECT_EQ(labelStack(withBoth)->children[1].frame->width, 8);
    // Loading moves the text a level deeper but keeps it in the tree, where the recursive search
    // still finds it.
    EXPECT_EQ(texts(bkButton(loading, [] {})), std::vector<std::string>{"Pause"});

    auto icon = BKButtonConfiguration::iconButton(images::settings(), 24, 0, EdgeInsets::side(0), true);
    EXPECT_EQ(icon.appearance.fontColor, StatefulColor::productIcon());
    EXPECT_EQ(icon.buttonAppearance.backgroundColor, StatefulColor::allClear());
    EXPECT_EQ(icon.buttonAppearance.height, 24);
    auto main = BKButtonConfiguration::mainButton("Go", 56, 8, EdgeInsets::side(16), true, false);
    EXPECT_EQ(main.appearance.fontColor, StatefulColor::mainButtonText());
    EXPECT_EQ(main.buttonAppearance.backgroundColor, StatefulColor::mainButtonBackground());
    // Unlike the icon preset, which stores its 24 as the button height, the main preset leaves the
    // height unset although it is passed 56.
    EXPECT_FALSE(main.buttonAppearance.height);
    EXPECT_EQ(main.appearance.font, (Font{16, 400}));
}

TEST(HeaderView, Flags) {
    struct Row {
        bool busy, pause, settings;
        std::vector<NodeKind> items;
    };
    // The image and the spacer open every row. Busy adds a progress node ahead of the pause
    // button, which stays in the tree and is only disabled, so the third row expects both.
    const Row rows[] = {
        {false, false, false, {NodeKind::image, NodeKind::spacer}},
        {false, true, true, {NodeKind::image, NodeKind::spacer, NodeKind::button, NodeKind::button}},
        {true, true, false, {NodeKind::image, NodeKind::spacer, NodeKind::progress, NodeKind::button}},
        {false, false, true, {NodeKind::image, NodeKind::spacer, NodeKind::button}},
    };
    for (const Row& row : rows) {
        int pauses = 0;
        HeaderView header{row.busy, row.pause, row.settings, [&] { ++pauses; }, [] {}};
        Node body = header.body();
        std::vector<NodeKind> kinds;
        for (const Node& child : body.children) kinds.push_back(child.kind);
        // The flags print as digits, so a failure in the third row reads 110: busy, with pause,
        // without settings.
        EXPECT_EQ(kinds, row.items) << row.busy << row.pause << row.settings;
        EXPECT_EQ(body.padding, (EdgeInsets{24, 16, 24, 16}));
        // Null is a valid answer for the rows without a pause button, and the kinds compared above
        // already settle whether there should be one. The block therefore checks behaviour only: a
        // busy header must swallow the click.
        if (const Node* pause = findButtonWithImage(body, images::pause().asset)) {
            EXPECT_EQ(pause->disabled, row.busy);
            click(*pause);
            EXPECT_EQ(pauses, row.busy ? 0 : 1);
        }
    }
}

// A cell with all its optional content filled, so a test removes the part it is about. Title and
// icons share the distinct set while the subtitles use descriptionText, which separates colours
// that follow the enabled flag from those that do not. The four paddings all differ, so swapped
// sides would be noticed. No background is set, which leaves the default to apply.
PopupCellConfiguration cell(bool enabled) {
    PopupCellConfiguration configuration;
    configuration.content = {"Title", {"one", "two"}, images::target(), images::arrowRight()};
    configuration.appearance.titleConfiguration = {Typography::Style::t2CondensedRegular, distinct(), false,
                                                   HorizontalAlignment::leading, HorizontalAlignment::leading};
    configuration.appearance.subtitleConfiguration =
        TextConfiguration{Typography::Style::t2CondensedRegular, StatefulColor::descriptionText(), true,
                          HorizontalAlignment::leading, HorizontalAlignment::leading};
    configuration.appearance.leftIconColor = distinct();
    configuration.appearance.rightIconColor = distinct();
    configuration.appearance.paddings = {1, 2, 3, 4};
    configuration.isEnabled = enabled;
    return configuration;
}

// Keeps the depth-first order of flatten, so index 0 is the first such node in the tree. The
// pointers lead into root: a temporary root works only when the result is used within the same
// expression, as in the calls that index it directly.
std::vector<const Node*> nodesOf(const Node& root, NodeKind kind) {
    std::vector<const Node*> out;
    for (const Node* node : flatten(root)) {
        if (node->kind == kind) out.push_back(node);
    }
    return out;
}

TEST(PopupCells, ColoursByEnabledSubtitlesKeepTheirOwn) {
    for (bool enabled : {true, false}) {
        Node row = popupCell(false, cell(enabled));
        const ColorRef expected = enabled ? distinct().enabledColor : distinct().disabledColor;
        auto icons = nodesOf(row, NodeKind::image);
        ASSERT_EQ(icons.size(), 2u);
        for (const Node* icon : icons) EXPECT_EQ(*icon->foreground, expected);
        auto lines = nodesOf(row, NodeKind::text);
        // An assertion rather than an expectation, because the lines are indexed next. The three
        // are the title followed by the two subtitle lines.
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(*lines[0]->foreground, expected);
        // The title's hint carries the subtitle lines joined by a newline, and the drawn line is
        // hidden from accessibility. Without the hiding, a screen reader would come across the
        // same words twice.
        EXPECT_EQ(lines[0]->accessibilityHint, "one\ntwo");
        // Compared with the enabled colour in both passes: disabling the cell dims the title and
        // the icons but not the subtitles.
        EXPECT_EQ(*lines[1]->foreground, StatefulColor::descriptionText().enabledColor);
        EXPECT_TRUE(lines[1]->accessibilityHidden);
        EXPECT_EQ(row.padding, (EdgeInsets{1, 2, 3, 4}));
    }
}

TEST(PopupCells, RightIconNeedsIconAndColourSubtitlesNeedTheirStyle) {
    struct Row {
        bool icon, colour, subtitleStyle;
        size_t images, texts;
    };
    // Two images mean both icons, one means the left icon alone; three texts mean the title and
    // two lines, one means the title alone. Taking away either the right icon or its colour is
    // enough to drop that icon, and no other part changes with it.
    for (const Row& row : {Row{true, true, true, 2, 3}, Row{true, false, true, 1, 3}, Row{false, true, true, 1, 3},
                           Row{true, true, false, 2, 1}}) {
        auto configuration = cell(true);
        if (!row.icon) configuration.content.rightIcon.reset();
        if (!row.colour) configuration.appearance.rightIconColor.reset();
        if (!row.subtitleStyle) configuration.appearance.subtitleConfiguration.reset();
        Node node = popupCell(false, configuration);
        EXPECT_EQ(nodesOf(node, NodeKind::image).size(), row.images);
        EXPECT_EQ(nodesOf(node, NodeKind::text).size(), row.texts);
        // The hint comes from the content and not from the drawn lines, so it stays the same in
        // the last row, where no subtitle is shown.
        EXPECT_EQ(nodesOf(node, NodeKind::text)[0]->accessibilityHint, "one\ntwo");
    }
    auto noLines = cell(true);
    noLines.content.subtitleLines.clear();
    // An empty optional does not compare equal to a string, so this requires a hint that is set
    // but blank, not a missing one.
    EXPECT_EQ(nodesOf(popupCell(false, noLines), NodeKind::text)[0]->accessibilityHint, "");
}

TEST(PopupCells, ButtonBackgroundAndToggleCell) {
    Node plain = popupCellButton(cell(true), [] {});
    EXPECT_EQ(plain.button->style.background, StatefulColor::defaultCellBackground());
    EXPECT_EQ(StatefulColor::defaultCellBackground().hoveredColor.opacity, 0.5);
    auto custom = cell(true);
    custom.appearance.backgroundColor = StatefulColor::mainButtonBackground();
    EXPECT_EQ(popupCellButton(custom, [] {}).button->style.background, StatefulColor::mainButtonBackground());

    for (bool enabled : {true, false}) {
        std::vector<bool> written;
        auto configuration = cell(enabled);
        configuration.appearance.backgroundColor = StatefulColor::mainButtonBackground();
        // The switch starts on, so the one write an enabled cell makes is false.
        Node toggleCell = popupToggleCell({true, [&](bool v) { written.push_back(v); }}, configuration);
        // Right icon dropped, paddings moved to the row, background not consulted.
        EXPECT_EQ(nodesOf(toggleCell, NodeKind::image).size(), 1u);
        // The cell is a button around a row, and the row holds the popup cell at index 0 and the
        // switch at index 1.
        const Node& row = toggleCell.children[0];
        // With the row out of hit testing, a pointer reaches the enclosing button rather than the
        // switch inside it. The whole cell then acts as one target and a click flips the value
        // once.
        EXPECT_TRUE(row.hitTestingDisabled);
        EXPECT_EQ(row.padding, (EdgeInsets{1, 2, 3, 4}));
        EXPECT_EQ(row.children[0].padding, EdgeInsets{});
        EXPECT_EQ(toggleCell.button->style.background, StatefulColor::defaultCellBackground());
        EXPECT_EQ(toggleCell.accessibilityHint, "Title");
        EXPECT_EQ(row.children[1].toggle->enabled, enabled);
        click(toggleCell);
        EXPECT_EQ(written, enabled ? std::vector<bool>{false} : std::vector<bool>{});
    }
}

// Builds a view whose callbacks append a word to the log, so the log's order shows which rows
// answered a click. The switch logs the value it writes: a view with protection off logs "on". The
// callbacks keep the raw pointer, so the log must outlive the view and the nodes built from it.
DomainView domain(bool on, bool disabled, bool attention, std::optional<std::string> hint,
                  std::optional<std::string> ads, std::optional<std::string> trackers, std::vector<std::string>* log) {
    DomainView view;
    view.isProtectionEnabled = {on, [log](bool v) { log->push_back(v ? "on" : "off"); }};
    view.configuration.state = {disabled, attention};
    view.configuration.domain = "example.org";
    view.configuration.hint = std::move(hint);
    view.configuration.adsBlockedText = std::move(ads);
    view.configuration.trackersBlockedText = std::move(trackers);
    view.configuration.attentionConfiguration = {"Fix it", [log] { log->push_back("fix"); }};
    view.configuration.blockElementConfiguration = {"Block", [log] { log->push_back("block"); }};
    view.configuration.reportAnIssueConfiguration =
        DomainView::ButtonConfiguration{"Report", [log] { log->push_back("report"); }};
    return view;
}

TEST(DomainView, SubtitleLines) {
    struct Row {
        bool on;
        std::optional<std::string> hint, ads, trackers;
        std::vector<std::string> lines;
    };
    // Protection off shows the hint and ignores the counters; protection on ignores the hint and
    // shows the counters that are present, ads first. The first and fourth rows give the same
    // three texts and differ only in the switch, yet expect {"hint"} and {"ads", "trackers"}.
    const Row rows[] = {
        {false, "hint", "ads", "trackers", {"hint"}},
        {false, std::nullopt, "ads", "trackers", {}},
        {true, "hint", std::nullopt, "trackers", {"trackers"}},
        {true, "hint", "ads", "trackers", {"ads", "trackers"}},
        {true, "hint", std::nullopt, std::nullopt, {}},
    };
    std::vector<std::string> log;
    for (const Row& row : rows) {
        DomainView view = domain(row.on, false, false, row.hint, row.ads, row.trackers, &log);
        EXPECT_EQ(view.subtitleLines(), row.lines);
        std::vector<std::string> shown = texts(view.body());
        // The domain name leads, the subtitle lines follow, and the two action rows close the
        // list. "Fix it" is absent because the attention flag is false here, even though the
        // fixture always configures that row.
        std::vector<std::string> expected{"example.org"};
        expected.insert(expected.end(), row.lines.begin(), row.lines.end());
        expected.insert(expected.end(), {"Block", "Report"});
        EXPECT_EQ(shown, expected);
    }
}

TEST(DomainView, BodyOrderAndAttentionStaysEnabled) {
    for (bool attention : {false, true}) {
        std::vector<std::string> log;
        // The view is a temporary that is gone after this statement, while the clicks come later.
        // The actions stored in the nodes must therefore not refer back to the view.
        Node body = domain(true, true, attention, "h", "a", "t", &log).body();
        std::vector<NodeKind> kinds;
        for (const Node& child : body.children) kinds.push_back(child.kind);
        std::vector<NodeKind> expected{NodeKind::button, NodeKind::divider, NodeKind::spacer, NodeKind::button,
                                       NodeKind::button};
        // The attention row goes in before the closing spacer, so it comes last among the buttons
        // and the indices used below stay the same with or without it.
        if (attention) expected.push_back(NodeKind::button);
        expected.push_back(NodeKind::spacer);
        EXPECT_EQ(kinds, expected);
        EXPECT_EQ(*body.children[1].background, token(TokenId::strokeInputsInactiveInputStrokeDefault));
        EXPECT_EQ(body.children[2].frame->height, 8);
        // The least length matches the fixed frame height, so the two limits on this gap agree.
        EXPECT_EQ(body.children[2].minLength, 8);
        for (const Node& child : body.children) {
            // Only direct children are clicked. For the first row that means the enclosing button,
            // not the switch nested in it.
            if (child.kind == NodeKind::button) click(child);
        }
        // Disabled: only the attention row answers.
        EXPECT_EQ(log, attention ? std::vector<std::string>{"fix"} : std::vector<std::string>{});
    }
    std::vector<std::string> log;
    Node enabled = domain(false, false, true, "h", std::nullopt, std::nullopt, &log).body();
    for (const Node& child : enabled.children) {
        if (child.kind == NodeKind::button) click(child);
    }
    // One entry for each row, from top to bottom. The first is "on" because the view was built
    // with protection off and the click writes the opposite.
    EXPECT_EQ(log, (std::vector<std::string>{"on", "block", "report", "fix"}));
}

TEST(DomainView, RowLooks) {
    std::vector<std::string> log;
    Node body = domain(true, false, true, "h", "a", "t", &log).body();
    auto icons = nodesOf(body, NodeKind::image);
    // Filled in step with the colours, so the same index in both lists means the same icon: index
    // 1 is the Target image in the errorIcon colour. Every icon must have a foreground, since it
    // is dereferenced without a check.
    std::vector<std::string_view> assets;
    std::vector<ColorRef> colours;
    for (const Node* icon : icons) {
        assets.push_back(icon->image->asset);
        colours.push_back(*icon->foreground);
    }
    EXPECT_EQ(assets, (std::vector<std::string_view>{"Icons/Popup/WebBrowsingSecurity", "Icons/Popup/Target",
                                                     "Icons/Popup/Dislike", "Icons/Popup/Attention",
                                                     "Icons/Popup/ArrowRight"}));
    EXPECT_EQ(colours, (std::vector<ColorRef>{StatefulColor::productIcon().enabledColor,
                                              StatefulColor::errorIcon().enabledColor,
                                              StatefulColor::productTertiaryIcon().enabledColor,
                                              StatefulColor::attentionIcon().enabledColor,
                                              StatefulColor::grayIcon().enabledColor}));
    const Node* title = findNode(body, [](const Node& n) { return n.text && n.text->text == "example.org"; });
    EXPECT_EQ(title->text->font, Font::of(Typography::Style::domain));
    EXPECT_FALSE(title->text->multiline);
    const Node* fix = findNode(body, [](const Node& n) { return n.text && n.text->text == "Fix it"; });
    EXPECT_TRUE(fix->text->multiline);
    EXPECT_EQ(*fix->foreground, StatefulColor::attentionLink().enabledColor);
    EXPECT_EQ(body.children[0].children[0].padding, EdgeInsets::side(16));
    // Index 3 is the first action row, after the switch row, the divider and the spacer. Its
    // insets are not those of the switch row checked just above.
    EXPECT_EQ(body.children[3].children[0].padding, (EdgeInsets{8, 16, 8, 16}));
}

TEST(InfoView, ContentPerState) {
    using State = InfoView::Configuration::State;
    struct Row {
        State state;
        std::vector<std::string> texts;
        bool clickable;
    };
    // The texts differ by state in their first letter, so showing the content of another state
    // fails the comparison. Loading is the one state whose button must not respond.
    const Row rows[] = {
        {State::base, {"B title", "B text", "B button"}, true},
        {State::loading, {"L title", "L text", "L button"}, false},
        {State::error, {"E title", "E text", "E button"}, true},
    };
    for (const Row& row : rows) {
        int runs = 0;
        InfoView view{{row.state, images::thinkingPondo(), {"B title", "B text", "B button"},
                       {"L title", "L text", "L button"}, {"E title", "E text", "E button"}, [&] { ++runs; }}};
        Node body = view.body();
        EXPECT_EQ(texts(body), row.texts);
        const Node* button = findButtonWithText(body, row.texts[2]);
        // Stops the test here when the button is missing, because the next lines dereference the
        // pointer. The lookup goes by label, so the loading state has to keep its button text in
        // the tree too.
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->disabled, !row.clickable);
        click(*button);
        EXPECT_EQ(runs, row.clickable ? 1 : 0);
        EXPECT_EQ(body.children[0].image, images::thinkingPondo());
        const Node* title = findNode(body, [&](const Node& n) { return n.text && n.text->text == row.texts[0]; });
        EXPECT_EQ(title->text->font, Font::of(Typography::Style::h4));
        EXPECT_TRUE(title->text->multiline);
        EXPECT_EQ(title->text->lineAlignment, HorizontalAlignment::center);
    }
}

TEST(DesignSystemBundle, CandidatesInOrder) {
    tessiva::testing::TempDir root;
    const auto resources = root.path() / "share" / "tessiva";
    // Nothing has been created under the root yet, so none of the candidates exists and the result
    // is empty.
    EXPECT_FALSE(findDesignSystemBundle(designSystemBundleCandidates(root.path())));
    // The bundle root is the last place looked at.
    std::filesystem::create_directories(root.path() / kDesignSystemBundleName);
    EXPECT_EQ(findDesignSystemBundle(designSystemBundleCandidates(root.path())),
              root.path() / kDesignSystemBundleName);
    // Directories are added from the lowest priority to the highest and none is removed. Each
    // check thus proves that the new place wins over those already present; in the opposite order,
    // the first directory would keep winning and the order of the others would go untested.
    std::filesystem::create_directories(resources / "extension" / kDesignSystemBundleName);
    EXPECT_EQ(findDesignSystemBundle(designSystemBundleCandidates(root.path())),
              resources / "extension" / kDesignSystemBundleName);
    std::filesystem::create_directories(resources / kDesignSystemBundleName);
    EXPECT_EQ(findDesignSystemBundle(designSystemBundleCandidates(root.path())), resources / kDesignSystemBundleName);
}

TEST(DesignSystemBundle, ShippedImagesAllPresent) {
    const auto& bundle = designSystemBundle();
    for (ImageRef image : {images::thinkingPondo(), images::thumbsUpPondo(), images::logo(), images::pause(),
                           images::settings(), images::webBrowsingSecurity(), images::target(), images::dislike(),
                           images::attention(), images::arrowRight()}) {
        EXPECT_TRUE(imageFile(bundle, image)) << image.asset;
    }
    EXPECT_FALSE(toolbar::toolbarOn().empty());
    // Compares addresses, not contents: repeated calls must hand out the same image object, so a
    // caller may hold on to the reference.
    EXPECT_EQ(&toolbar::toolbarOn(), &toolbar::toolbarOn());
    EXPECT_NE(toolbar::toolbarOn(), toolbar::toolbarOff());
}

// GoogleTest runs suites whose names end in DeathTest before the others, so this one comes ahead
// of the test that looks up the shipped bundle in the same process. Keep the suffix when renaming.
TEST(DesignSystemBundleDeathTest, NoBundleStopsTheProgram) {
    tessiva::testing::TempDir empty;
    // The statement runs in a child process, so the changed search root does not carry over to
    // other tests. Dying is not enough: the error output must also contain the message given at
    // the end.
    EXPECT_DEATH(
        {
            setDesignSystemSearchRoot(empty.path());
            designSystemBundle();
        },
        "unable to find bundle named BKSEDesignSystem_BKSEDesignSystem");
}

TEST(DesignSystemBundleDeathTest, MissingToolbarImagesAreOneEmptyImage) {
    tessiva::testing::TempDir root;
    // The bundle directory exists but holds no files, so the bundle lookup succeeds and only the
    // image loading has nothing to find.
    std::filesystem::create_directories(root.path() / kDesignSystemBundleName);
    // The child reports through its exit status: 0 needs both an empty image and the same object
    // from two calls, anything else gives 1. A missing image must therefore not end the program,
    // unlike a missing bundle.
    EXPECT_EXIT(
        {
            setDesignSystemSearchRoot(root.path());
            const bool empty = toolbar::toolbarOn().empty() && &toolbar::toolbarOn() == &toolbar::toolbarOn();
            std::exit(empty ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tessiva::designsystem
