// Renders the main window, each page and every shared control state to PNG, offscreen, for review:
// ui_snapshots [output folder]. Not part of the shipped app.
#include "ui/dashboard/DashboardSidebar.h"
#include "ui/dashboard/MainDashboardView.h"
#include "ui/dashboard/SidebarStatus.h"
#include "ui/onboarding/OnboardingWizardSheet.h"
#include "ui/pages/dictionary/DictionaryInlineEditor.h"
#include "ui/pages/dictionary/PersonalDictionarySection.h"
#include "ui/pages/settings/EngineSettingsSection.h"
#include "ui/support/DashboardFixture.h"
#include "ui/theme/QBTheme.h"
#include "ui/widgets/QBButton.h"
#include "ui/widgets/QBCard.h"
#include "ui/widgets/QBEditorialHeader.h"
#include "ui/widgets/QBExpandableCard.h"
#include "ui/widgets/QBInput.h"
#include "ui/widgets/QBPaint.h"
#include "ui/widgets/QBSegmentBar.h"
#include "ui/widgets/QBSwitch.h"
#include "ui/widgets/QBTextLabel.h"
#include "ui/widgets/SettingsControls.h"
#include "util/AppIdentity.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

namespace {

const QList<QSize> kSizes{{960, 650}, {1400, 900}};
const QList<qreal> kScales{1, 2};

// Animations under way (a card opening, a tab being selected) jump to their end, and the layout they change
// settles, so a picture shows what the user sees once the motion is over.
void finishAnimations(QWidget& widget)
{
    // It searches the whole top-level window rather than just the widget, so animations owned by
    // the page, the sidebar or a card all end before the picture is taken. Only running animations
    // are touched, and setting the current time to the total duration puts each one at its final
    // value.
    for (QAbstractAnimation* animation : widget.window()->findChildren<QAbstractAnimation*>()) {
        if (animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(animation->totalDuration());
    }
    // Four passes of the event loop let the final animation values reach the layouts. A layout
    // request posted on one pass moves up to the parent on the next, so nested widgets need
    // several turns before they stop moving.
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// Renders the widget once per scale in kScales and writes each image as "<name>@<scale>x.png" in
// the folder. Each path is printed whether or not its write worked. It returns false if any of the
// writes failed, but it still attempts every scale.
bool save(QWidget& widget, const QString& folder, const QString& name)
{
    // The animations are finished first, so a card that was just opened, or a tab that was just
    // selected, appears in its end state rather than part of the way through.
    finishAnimations(widget);
    bool ok = true;
    for (qreal scale : kScales) {
        // The image size is in device pixels, and the device pixel ratio lets the widget keep
        // painting in logical units. For example, a 960 x 650 window at scale 2 becomes a 1920 x
        // 1300 image with the same layout.
        QImage image(widget.size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        // The image is filled with the paper colour before rendering, so any area the widget
        // leaves unpainted shows the page colour instead of undefined pixels.
        image.fill(QBTheme::paperBg());
        // An empty QRegion renders the whole widget. DrawWindowBackground includes the widget's
        // own background and DrawChildren includes every child widget.
        widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
        const QString path = QDir(folder).filePath(QStringLiteral("%1@%2x.png").arg(name).arg(int(scale)));
        // The save call is written first, so a failure at an earlier scale cannot short-circuit
        // the write at a later one.
        ok = image.save(path) && ok;
        std::printf("%s\n", qPrintable(path));
    }
    return ok;
}

// The window with the first-run sheet over it, centred as the dialog opens over its parent, with its shadow.
bool saveWithSheet(MainDashboardView& view, const QString& folder, const QString& name)
{
    // The view may have no onboarding sheet. In that case the problem is reported on stdout and
    // the picture counts as failed, so the program's exit code shows it.
    QWidget* sheet = view.onboardingSheet();
    if (!sheet) {
        std::printf("no first-run sheet for %s\n", qPrintable(name));
        return false;
    }
    // The sheet is never shown as a window of its own, so adjustSize gives it its size hint. That
    // size is then used both to centre the sheet and to size the shadow.
    sheet->adjustSize();
    const QSize size = sheet->size();
    // The x offset is not clamped, but the y offset is. A sheet taller than the window therefore
    // starts at the top and runs off the bottom. For example, with a 960 x 650 window and a 560 x
    // 700 sheet, x = 200 and y = max(0, -25) = 0.
    const QPoint at((view.width() - size.width()) / 2, std::max(0, (view.height() - size.height()) / 2));
    // The printed line gives the sheet's measured size and flags any sheet taller than the window,
    // so that case shows up in the console as well as in the picture.
    std::printf("%s: sheet %d x %d%s\n", qPrintable(name), size.width(), size.height(),
                size.height() > view.height() ? " TALLER THAN THE WINDOW" : "");
    bool ok = true;
    for (qreal scale : kScales) {
        QImage image(view.size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(QBTheme::paperBg());
        view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
        {
            // The painter is kept in its own block so it ends before sheet->render paints into the
            // same image. Qt allows only one active painter on a paint device at a time.
            QPainter painter(&image);
            const QImage shade =
                QBPaint::shadow(QSizeF(size), 0, 18, QColor::fromRgbF(0, 0, 0, 0.18f), scale);
            // The shade image is placed 18 units left of the sheet's corner and 12 units above it.
            // These are logical units, because the image carries its device pixel ratio.
            painter.drawImage(QPointF(at) - QPointF(18, 12), shade);
        }
        // The sheet is drawn last, on top of both the window and its shadow. The target offset
        // "at" is given in logical coordinates.
        sheet->render(&image, at, QRegion(), QWidget::DrawChildren | QWidget::DrawWindowBackground);
        const QString path = QDir(folder).filePath(QStringLiteral("%1@%2x.png").arg(name).arg(int(scale)));
        ok = image.save(path) && ok;
        std::printf("%s\n", qPrintable(path));
    }
    return ok;
}

// Resizes and shows the widget, then runs three passes of the event loop so the layouts settle and
// the first paint happens. Under the offscreen platform, show() puts nothing on a real screen.
void settle(QWidget& widget, QSize size)
{
    widget.resize(size);
    widget.show();
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Builds the small muted monospaced label used for row titles and card captions. The plain text
// format keeps any markup-like characters in a title from being read as rich text.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(QBTheme::font(11, QFont::Medium, QBTheme::FontDesign::monospaced));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QBTheme::inkMuted());
    label->setPalette(palette);
    return label;
}

// Every shared control in each of its states, on one sheet of paper.
std::unique_ptr<QWidget> controlGallery()
{
    // The gallery is owned by the unique_ptr. Every control added below ends up parented inside
    // it, so they are all destroyed together when it goes out of scope.
    auto gallery = std::make_unique<QWidget>();
    // Without autoFillBackground, the areas between the controls would not be painted from the
    // palette when the gallery is rendered.
    gallery->setAutoFillBackground(true);
    auto* grid = new QGridLayout(gallery.get());
    grid->setContentsMargins(28, 28, 28, 28);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(16);
    int row = 0;
    // Each call puts a caption in column 0 and a holder with the given widgets in column 1 of the
    // same row, then moves to the next row. The widgets arrive without a parent and are reparented
    // into the holder, so the gallery owns them.
    const auto addRow = [&](const QString& title, QList<QWidget*> widgets) {
        grid->addWidget(caption(title, gallery.get()), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto* holder = new QWidget(gallery.get());
        auto* line = new QHBoxLayout(holder);
        // The holder has 6 px of margin above and 12 px below, which separates the rows more than
        // the grid's 16 px vertical spacing alone would.
        line->setContentsMargins(0, 6, 0, 12);
        line->setSpacing(12);
        for (QWidget* w : widgets) {
            w->setParent(holder);
            line->addWidget(w, 0, Qt::AlignVCenter);
        }
        // The trailing stretch keeps the controls packed on the left instead of spread out across
        // the 1180 px width.
        line->addStretch(1);
        grid->addWidget(holder, row++, 1);
    };
    // Builds a parentless button in a given state. setDown(true) shows the pressed look without a
    // mouse click. The result is returned as QWidget* so the buttons can go straight into addRow's
    // list.
    const auto button = [](QBButton::Kind kind, const QString& text, bool compact, bool enabled, bool down) {
        auto* b = new QBButton(kind, text, nullptr, compact);
        b->setEnabled(enabled);
        b->setDown(down);
        return static_cast<QWidget*>(b);
    };
    using K = QBButton::Kind;
    // The five primary buttons show normal, pressed, disabled, compact, and a compact button that
    // is both disabled and held down. The last one shows which of those two looks wins.
    addRow(QStringLiteral("primary"), {button(K::primary, QStringLiteral("保存并生效"), false, true, false),
                                       button(K::primary, QStringLiteral("按下"), false, true, true),
                                       button(K::primary, QStringLiteral("不可用"), false, false, false),
                                       button(K::primary, QStringLiteral("紧凑 Compact"), true, true, false),
                                       button(K::primary, QStringLiteral("紧凑不可用"), true, false, true)});
    // The secondary and destructive kinds share a row, so their normal and disabled looks can be
    // compared side by side.
    addRow(QStringLiteral("secondary"),
           {button(K::secondary, QStringLiteral("测速"), false, true, false),
            button(K::secondary, QStringLiteral("按下"), false, true, true),
            button(K::secondary, QStringLiteral("不可用"), false, false, false),
            button(K::destructive, QStringLiteral("删除"), false, true, false),
            button(K::destructive, QStringLiteral("删除不可用"), false, false, false),
            button(K::destructive, QStringLiteral("紧凑删除"), true, true, false)});
    // One preset pill is created with true and one with false, so both looks of that flag appear
    // next to each other.
    auto* preset = SettingsPills::presetPill(QStringLiteral("gpt-4o-mini-transcribe"), true);
    addRow(QStringLiteral("pills"),
           {preset, SettingsPills::presetPill(QStringLiteral("Groq whisper"), false),
            SettingsPills::engineStatusBadge(true), SettingsPills::engineStatusBadge(false),
            new QBPill(QStringLiteral("INSIGHTS · 洞察"), QBPillLooks::headerBadge()),
            new QBPill(QStringLiteral("⌃ + Space"), QBPillLooks::triggerChip())});
    // The five key pills cover five combinations of the three flags, in the order they are passed.
    addRow(QStringLiteral("key pills"),
           {SettingsPills::keyStatusPill(true, false, false), SettingsPills::keyStatusPill(true, false, true),
            SettingsPills::keyStatusPill(false, false, false),
            SettingsPills::keyStatusPill(false, false, true),
            SettingsPills::keyStatusPill(true, true, false)});
    // Both permission badges and both engine status dots are shown in their true and false states.
    addRow(QStringLiteral("permission"), {SettingsPills::permissionBadge(QStringLiteral("麦克风"), true),
                                          SettingsPills::permissionBadge(QStringLiteral("辅助功能"), false),
                                          new EngineStatusDot(true), new EngineStatusDot(false)});
    // The same qbInputStyle is applied to a filled line edit, an empty one showing only its
    // placeholder, and a multi-line editor. This shows one style on all three input types.
    auto* field = new QLineEdit(QStringLiteral("https://api.deepseek.com/v1 测试"));
    qbInputStyle(field);
    field->setFixedWidth(300);
    auto* empty = new QLineEdit;
    empty->setPlaceholderText(QStringLiteral("粘贴 API Key"));
    qbInputStyle(empty);
    empty->setFixedWidth(200);
    auto* editor = new QPlainTextEdit(QStringLiteral("多行输入 multi-line\n第二行"));
    qbInputStyle(editor);
    editor->setFixedSize(240, 64);
    addRow(QStringLiteral("inputs"), {field, empty, editor});
    // The switch row shows three plain switches (checked, unchecked, and disabled while
    // unchecked), plus a compact switch row that carries an icon and a label.
    auto* on = new QBSwitch;
    on->setChecked(true);
    auto* off = new QBSwitch;
    auto* disabled = new QBSwitch;
    disabled->setEnabled(false);
    auto* switchRow = new CompactSwitchRow(QBIcon::sparkles, QStringLiteral("边说边上屏（实验）"));
    switchRow->setOn(true);
    switchRow->setFixedWidth(280);
    addRow(QStringLiteral("switches"), {on, off, disabled, switchRow});
    // Each item is listed as text, selected flag, and two empty fields. The first bar has one
    // selected item. The second has both items selected, to show how the bar draws more than one.
    // The third has no items at all and is 60 px wide.
    auto* bar = new QBSegmentBar;
    bar->setItems({{QStringLiteral("结构化"), true, {}, {}},
                   {QStringLiteral("轻润色"), false, {}, {}},
                   {QStringLiteral("纯原声"), false, {}, {}}});
    bar->setFixedWidth(300);
    auto* twoSelected = new QBSegmentBar;
    twoSelected->setItems(
        {{QStringLiteral("点按切换"), true, {}, {}}, {QStringLiteral("按住说话"), true, {}, {}}});
    twoSelected->setFixedWidth(220);
    auto* emptyBar = new QBSegmentBar;
    emptyBar->setFixedWidth(60);
    addRow(QStringLiteral("segments"), {bar, twoSelected, emptyBar});
    auto* probeOk = new QBInlineBanner(QBInlineBanner::Kind::probe,
                                       QStringLiteral("✅ 校验通过 · 首包 412 ms，contains ❌ later"));
    auto* probeError = new QBInlineBanner(
        QBInlineBanner::Kind::probe,
        QStringLiteral("❌ 校验未通过，未生效：服务器返回 401 Unauthorized — the key was rejected by the "
                       "endpoint; check the key and the base URL, then try again. 第三行不应显示。"));
    auto* warn = new QBInlineBanner(
        QBInlineBanner::Kind::warn,
        QStringLiteral(
            "当前模型尚未填入 API Key：未填写时只做本地纠错与排版，不调用大模型。This warning wraps "
            "without any limit on the number of lines it takes."));
    // All three banners are fixed at 300 px, so their long texts must wrap. The picture then shows
    // how the probe kind and the warning kind each handle text that runs past several lines.
    for (QBInlineBanner* b : {probeOk, probeError, warn})
        b->setFixedWidth(300);
    addRow(QStringLiteral("inline banners"), {probeOk, probeError, warn});
    // The matrix row takes a label and a compact secondary button as its control, at the same 300
    // px width as the banners.
    auto* matrix = new QBMatrixControlRow(
        QStringLiteral("触发方式"), new QBButton(K::secondary, QStringLiteral("右侧 Ctrl"), nullptr, true));
    matrix->setFixedWidth(300);
    addRow(QStringLiteral("matrix row"), {matrix});

    // The two cards differ only in their constructor numbers. Their captions print those numbers,
    // so each picture can be matched to its values.
    auto* tight = new QBCard(14, 0);
    tight->contentLayout()->addWidget(caption(QStringLiteral("padding 0"), tight));
    auto* card = new QBCard(15, 22);
    card->contentLayout()->addWidget(caption(QStringLiteral("15 / 22 卡片"), card));
    // The collapsed card carries a trailing key pill. The expanded card is also marked selected
    // and gets a body row, so one picture shows the header, the selection and the body together.
    auto* collapsed =
        new QBExpandableCard(QStringLiteral("OpenAI 兼容转写"), QStringLiteral("gpt-4o-mini-transcribe"),
                             QStringLiteral("OpenAI / Groq 兼容接口"));
    collapsed->addTrailing(SettingsPills::keyStatusPill(false, false, true));
    collapsed->setFixedWidth(470);
    auto* expanded = new QBExpandableCard(QStringLiteral("火山 Seed-ASR 2.0"), QStringLiteral("bigmodel"),
                                          QStringLiteral("流式识别 · 中文最佳"));
    expanded->addTrailing(SettingsPills::keyStatusPill(true, false, false));
    expanded->setSelected(true);
    // Opening the card may start an animation. save() finishes it before rendering, so the picture
    // shows the card fully open.
    expanded->setExpanded(true);
    expanded->bodyLayout()->addWidget(caption(QStringLiteral("expanded rows"), expanded));
    expanded->setFixedWidth(470);
    addRow(QStringLiteral("cards"), {tight, card});
    addRow(QStringLiteral("engine cards"), {collapsed, expanded});
    addRow(QStringLiteral("header"),
           {new QBEditorialHeader(QStringLiteral("INSIGHTS"), QStringLiteral("洞察总览 Overview"),
                                  QStringLiteral("你的口述习惯与效率，一目了然。"))});
    // Only column 1 stretches, so the captions keep their natural width and the controls take the
    // rest of the 1180 px.
    grid->setColumnStretch(1, 1);
    return gallery;
}

// The top of the sidebar with every text the speech status line can show, one under the other.
bool saveSpeechStatuses(MainDashboardView& view, const QString& folder, const QString& name)
{
    // The status label is found by its object name, "asrStatus". Each text is written into it in
    // turn, and the sidebar is rendered after each change.
    DashboardSidebar* sidebar = view.sidebar();
    auto* status = sidebar->findChild<QBTextLabel*>(QStringLiteral("asrStatus"));
    const QStringList texts = SidebarStatus::asrStatusTexts();
    // Each status text gets an 84-unit band, and the sheet's height is the band times the number
    // of texts. For example, 5 texts give a sheet 420 units tall, which is 840 pixels at scale 2.
    const int band = 84;
    bool ok = true;
    for (qreal scale : kScales) {
        QImage sheet(QSize(sidebar->width(), band * int(texts.size())) * scale,
                     QImage::Format_ARGB32_Premultiplied);
        sheet.setDevicePixelRatio(scale);
        sheet.fill(QBTheme::paperBg());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            // Events are processed after setting the text so the label can lay out the new text
            // before the sidebar is rendered.
            status->setText(texts[i]);
            QCoreApplication::processEvents();
            // The source region clips the render to the top 84 units of the sidebar. The target
            // offset band * i stacks each status under the previous one.
            sidebar->render(&sheet, QPoint(0, band * int(i)), QRegion(0, 0, sidebar->width(), band),
                            QWidget::DrawChildren | QWidget::DrawWindowBackground);
        }
        const QString path = QDir(folder).filePath(QStringLiteral("%1@%2x.png").arg(name).arg(int(scale)));
        ok = sheet.save(path) && ok;
        std::printf("%s\n", qPrintable(path));
    }
    // The loop left the last test text in the label. refreshNow puts back what the state says, so
    // the window pictures taken after this are not affected.
    view.refreshNow();
    return ok;
}

// Sixty terms of every category, some pinned, one with a long list of aliases and one with a long name.
QList<LexiconEntry> dictionaryTerms()
{
    // The terms and aliases are UTF-8 literals in the source and are converted with
    // QString::fromUtf8 when the entries are built.
    struct Seed {
        const char* term;
        LexiconCategory category;
        qint64 weight;
        QList<const char*> aliases;
    };
    const QList<Seed> seeds{
        {"张伟", LexiconCategory::person, 10, {"章维", "张威", "zhang wei"}},
        {"DeepSeek",
         LexiconCategory::project,
         9,
         {"迪普西克", "deep seek", "低谱西克", "迪普C克", "deepsick", "滴普西客", "DPSK", "迪普"}},
        {"Model Context Protocol", LexiconCategory::project, 5, {"MCP", "m c p"}},
        {"李娜", LexiconCategory::person, 5, {}},
        {"贵州茅台 600519", LexiconCategory::finance, 7, {"茅台", "六零零五一九"}},
        {"季度复盘会议纪要与行动项跟踪表（二〇二五年第一季度）", LexiconCategory::memo, 5, {"复盘"}},
        {"GitHub Copilot", LexiconCategory::browser, 2, {}},
        {"阔贝尔", LexiconCategory::autoLearned, 3, {"阔贝", "扩贝尔", "quor bell", "阔呗", "括贝尔"}},
    };
    QList<LexiconEntry> entries;
    // The 60 entries cycle through the seeds. The first pass keeps each seed's plain term, and
    // later passes append the index so the terms stay distinct. For example, i = 9 picks seeds[1]
    // and appends " 9".
    for (int i = 0; i < 60; ++i) {
        const Seed& seed = seeds[i % seeds.size()];
        const QString term = i < seeds.size()
                                 ? QString::fromUtf8(seed.term)
                                 : QStringLiteral("%1 %2").arg(QString::fromUtf8(seed.term)).arg(i);
        QStringList aliases;
        for (const char* alias : seed.aliases)
            aliases.append(QString::fromUtf8(alias));
        // Each entry gets a fresh UUID. The category, weight and aliases come from its seed, and
        // every entry shares a fixed timestamp of 1.74e9 seconds, so the dates shown do not depend
        // on when the program runs.
        entries.append(LexiconEntry(QUuid::createUuid(), term, aliases, QString(), seed.category, seed.weight,
                                    0, Timestamp::fromUnixSeconds(1.74e9)));
    }
    return entries;
}

} // namespace

int main(int argc, char** argv)
{
    // The offscreen platform is the default unless the caller has already chosen one. This must
    // happen before QApplication is constructed, because the platform plugin is loaded in its
    // constructor.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QBTheme::applyLightLook(app);
    // The optional first argument is the output folder, decoded with the local 8-bit encoding.
    // mkpath creates any missing parent folders. If it fails, that shows up later as failed saves.
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ui-snapshots");
    QDir().mkpath(folder);
    // Every save is folded into ok, so one failed picture turns the exit code into 1 while all the
    // remaining pictures are still written.
    bool ok = true;

    {
        auto gallery = controlGallery();
        // The gallery is 1180 px wide, and its height comes from its size hint so every row fits
        // without scrolling.
        settle(*gallery, QSize(1180, gallery->sizeHint().height()));
        ok = save(*gallery, folder, QStringLiteral("controls")) && ok;
    }

    // Everything ready: keys, a loaded model, a latency and a banner.
    {
        DashboardFixture fixture;
        AppState& state = fixture.start(40, 128);
        state.setVolcSpeechKeyInput(QStringLiteral("volc-key"));
        // The banner text contains an HTML-like tag, so the picture shows how the banner draws
        // markup characters.
        state.setStatusBanner(QStringLiteral("✅ 已保存 DeepSeek 密钥 · <img src=x> 按原文显示"));
        MainDashboardView view(state);
        // Every sidebar tab is shot at each window size, named "window-<tab id>-<width>x<height>".
        // The speech status sheet for that size follows the tabs.
        for (QSize size : kSizes) {
            settle(view, size);
            for (SidebarTab tab : SidebarTab::allCases()) {
                state.setSelectedTab(tab);
                // refreshNow after changing the tab makes the view rebuild its page from the state
                // before the render, instead of waiting for a later update.
                view.refreshNow();
                QCoreApplication::processEvents();
                ok = save(view, folder,
                          QStringLiteral("window-%1-%2x%3")
                              .arg(SidebarTabRow::id(tab))
                              .arg(size.width())
                              .arg(size.height())) &&
                     ok;
            }
            ok = saveSpeechStatuses(
                     view, folder,
                     QStringLiteral("sidebar-speech-status-%1x%2").arg(size.width()).arg(size.height())) &&
                 ok;
        }
    }

    // One dictation's notices on the status line: the losses first, then the failed polish.
    {
        DashboardFixture fixture;
        AppState& state = fixture.start(40, 128);
        // The three notices are joined with line breaks, so the status line has to show a banner
        // that spans several lines.
        state.setStatusBanner(
            QStringLiteral("⚠️ "
                           "豆包语音的最终结果未能按时返回，已送出最后识别到的文字，可能不完整，请核对\n"
                           "⚠️ 之前的剪贴板内容未能完整保留：未能读取其中的图片\n"
                           "⚠️ "
                           "「DeepSeek」排版失败（连接被拒绝，无法连接到服务器），本次仅执行本地词库纠偏"));
        MainDashboardView view(state);
        for (QSize size : kSizes) {
            settle(view, size);
            view.refreshNow();
            QCoreApplication::processEvents();
            ok = save(view, folder,
                      QStringLiteral("window-notices-%1x%2").arg(size.width()).arg(size.height())) &&
                 ok;
        }
    }

    // What needs the user: no Accessibility (with its reason), no microphone, a trigger key that cannot be
    // seen, an empty custom model name, no history.
    {
        DashboardFixture fixture;
        // The harness's permission answers are changed before fixture.start, so the state starts
        // from no accessibility trust (with its reason) and no microphone.
        fixture.harness.accessibility.setTrusted(false);
        fixture.harness.accessibility.setUntrustedReason(
            QStringLiteral("当前是 Wayland 会话：向其他应用输入文字需要 X11 会话"));
        fixture.harness.microphoneAuthorized = false;
        // The config overrides passed to start choose the custom provider with an empty model
        // name, and the local speech engine.
        AppState& state = fixture.start(0, 0,
                                        {{QStringLiteral("selectedProvider"), QStringLiteral("custom")},
                                         {QStringLiteral("modelName"), QString()},
                                         {QStringLiteral("asrProvider"), QStringLiteral("localSenseVoice")}});
        MainDashboardView view(state);
        for (QSize size : kSizes) {
            settle(view, size);
            view.refreshNow();
            // No explicit event pass is needed after refreshNow here, because save() runs
            // finishAnimations, which processes events four times.
            ok = save(view, folder,
                      QStringLiteral("window-attention-%1x%2").arg(size.width()).arg(size.height())) &&
                 ok;
        }
    }
    // The first-run wizard in its states: each speech engine, the permission badges off and on, the download
    // button, a running download and the installed full model.
    {
        // Each wizard state gets a fresh fixture. The two defaulted flags let the first three
        // entries leave them out of their aggregate initialisers.
        struct WizardState {
            QString name;
            ASRProviderOption engine;
            bool granted;
            bool downloading;
            bool fullModel;
            // The model's key passed a live check, so both engines are called ready.
            bool checked = false;
            // The last download failed: nothing listens where the archive is asked for.
            bool downloadFailed = false;
        };
        const QList<WizardState> states{
            {QStringLiteral("seedasr-missing"), ASRProviderOption::volcSeedASR, false, false, false},
            {QStringLiteral("openai-granted"), ASRProviderOption::openAIWhisper, true, false, false},
            {QStringLiteral("local-downloading"), ASRProviderOption::localSenseVoice, false, true, false},
            {QStringLiteral("local-installed"), ASRProviderOption::localSenseVoice, true, false, true, true},
            {QStringLiteral("download-failed"), ASRProviderOption::localSenseVoice, true, false, false, false,
             true},
        };
        for (const WizardState& wizard : states) {
            DashboardFixture fixture;
            // Clearing onboardingDone before start is what makes the view offer the first-run
            // sheet used by saveWithSheet.
            fixture.onboardingDone = false;
            fixture.harness.microphoneAuthorized = wizard.granted;
            // One flag drives both the microphone and accessibility, so each wizard picture shows
            // both badges off or both badges on.
            fixture.harness.accessibility.setTrusted(wizard.granted);
            if (!wizard.granted)
                fixture.harness.accessibility.setUntrustedReason(QStringLiteral(
                    "当前是 Wayland 会话，Quorbell "
                    "无法在其中模拟按键或读取其他应用的输入框。请在登录界面选择 X11（Xorg）会话。"));
            if (wizard.downloading) {
                // The archive starts and then stalls, so the download stays running; the rest of the local
                // server's answers stay as they are.
                fixture.harness.server.setHandler([](const ScriptedHttpServer::Request& request) {
                    if (!request.path.contains("/models/sensevoice"))
                        return ScriptedHttpServer::Reply::json(200, R"({"data":[]})");
                    ScriptedHttpServer::Reply stalled;
                    stalled.pieces = {{QByteArray(4'200'000, 'x'), {}}};
                    stalled.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("10000000")));
                    stalled.framing = ScriptedHttpServer::Reply::Framing::closeDelimited;
                    stalled.stallAfterPieces = true;
                    return stalled;
                });
            }
            if (wizard.downloadFailed) {
                // The server listens on a free local port only inside this block. It is destroyed
                // at the closing brace, so the download source points at a port where nothing is
                // listening by the time the download starts.
                QTcpServer gone;
                gone.listen(QHostAddress::LocalHost, 0);
                fixture.harness.downloaderOptions.sources = {
                    QUrl(QStringLiteral("http://127.0.0.1:%1/sensevoice.tar.bz2").arg(gone.serverPort()))};
            }
            // The chosen engine is passed as its raw value in the config overrides, so the state
            // starts with that speech engine selected.
            AppState& state =
                fixture.start(0, 0, {{QStringLiteral("asrProvider"), wizard.engine.rawValue()}});
            // The engine flags are set directly on the harness engine after start, which makes the
            // wizard show the full model as installed.
            if (wizard.fullModel) {
                fixture.harness.engine->usingSenseVoice = true;
                fixture.harness.engine->fullPrecision = true;
            }
            state.setShowOnboardingSheet(true);
            if (wizard.engine == ASRProviderOption::volcSeedASR)
                state.setVolcSpeechKeyInput(QStringLiteral("volc-key"));
            if (wizard.granted)
                state.setApiKeyInput(QStringLiteral("sk-typed-model-key"));
            // Called after the permission and key setup, so the sheet reflects the harness answers
            // set above.
            state.refreshPermissionStatus();
            if (wizard.downloading) {
                // The wait ends once progress passes 0.4. Because the server stalls at 0.42, that
                // happens while the transfer is still running. The wait's result is ignored, so
                // after 30 s the picture is taken at whatever progress was reached.
                state.startOfflineModelDownload();
                (void)QTest::qWaitFor([&] { return state.offlineDownloadProgress() > 0.4; }, 30000);
            }
            if (wizard.checked) {
                // For the checked state, chat completion requests get a streamed reply with one
                // content delta and a done marker. The benchmark then runs against the typed key,
                // and time is advanced in 50 ms steps until it reports done.
                fixture.harness.server.setHandler([](const ScriptedHttpServer::Request& request) {
                    if (!request.path.endsWith("/chat/completions"))
                        return ScriptedHttpServer::Reply::json(200, R"({"data":[]})");
                    return ScriptedHttpServer::Reply::sse(
                        {R"(data: {"choices":[{"delta":{"content":"好的"}}]})"
                         "\n\n",
                         "data: [DONE]\n\n"});
                });
                const LLMConfig& config = state.llmConfig();
                auto benchmark = watch(state.runLLMProviderBenchmark(config.selectedProvider, config.baseURL,
                                                                     config.modelName, state.apiKeyInput()));
                (void)fixture.harness.settleWhileTimePasses([&] { return benchmark->done; },
                                                            std::chrono::milliseconds(50));
            }
            if (wizard.downloadFailed) {
                state.startOfflineModelDownload();
                (void)fixture.harness.settle([&] { return !state.isDownloadingOfflineModel(); });
                state.setStatusBanner(QString());
            }
            MainDashboardView view(state);
            for (QSize size : kSizes) {
                settle(view, size);
                view.refreshNow();
                QCoreApplication::processEvents();
                ok = saveWithSheet(view, folder,
                                   QStringLiteral("wizard-%1-%2x%3")
                                       .arg(wizard.name)
                                       .arg(size.width())
                                       .arg(size.height())) &&
                     ok;
            }
            // The stalled download is cancelled before the fixture and state are destroyed at the
            // end of the loop body.
            if (wizard.downloading)
                state.cancelOfflineModelDownload();
        }
    }

    // The dictionary: sixty terms (the window and the whole page), the inline editor on the long alias list,
    // batch selection under a filter and search, and an empty lexicon.
    {
        DashboardFixture fixture;
        AppState& state = fixture.start(0, -1);
        state.lexiconStore().setEntries(dictionaryTerms());
        state.setSelectedTab(SidebarTab::dictionary);
        MainDashboardView view(state);
        // The scroll area is looked up by its object name, "pageArea". It is used to bring the
        // inline editor and the search box into view.
        auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("pageArea"));
        for (QSize size : kSizes) {
            const QString suffix = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            // For each size, the banner is cleared and the tab is switched to home and back to
            // dictionary, with a refresh each time, before the window is resized.
            state.setStatusBanner(QString());
            state.setSelectedTab(SidebarTab::home);
            view.refreshNow();
            state.setSelectedTab(SidebarTab::dictionary);
            view.refreshNow();
            settle(view, size);
            auto* page = qobject_cast<PersonalDictionarySection*>(view.page());
            ok = save(view, folder, QStringLiteral("dictionary-") + suffix) && ok;
            // The page itself is also saved on its own. That picture shows its full length rather
            // than only the part visible in the window.
            ok = save(*page, folder, QStringLiteral("dictionary-page-") + suffix) && ok;

            // The inline editor opens on the entry in row 1 of the list. It is then scrolled into
            // view with 120 units of vertical margin.
            page->beginInlineEdit(page->entryList()->entryAt(1));
            QCoreApplication::processEvents();
            scroll->ensureWidgetVisible(page->inlineEditor(), 0, 120);
            QCoreApplication::processEvents();
            ok = save(view, folder, QStringLiteral("dictionary-editor-") + suffix) && ok;

            // The editor is cancelled first. The next steps then apply the project filter, turn on
            // batch mode, click rows 0 and 2 at their centres, and type "e" into the search, so
            // one picture shows all of these together.
            page->inlineEditor()->findChild<QAbstractButton*>(QStringLiteral("editCancel"))->click();
            page->findChild<QAbstractButton*>(QStringLiteral("filterPill-project"))->click();
            page->findChild<QAbstractButton*>(QStringLiteral("batchToggleButton"))->click();
            DictionaryEntryList* list = page->entryList();
            for (int row : {0, 2})
                QTest::mouseClick(list, Qt::LeftButton, {},
                                  list->partCenter(row, DictionaryEntryList::Part::row));
            page->findChild<QLineEdit*>(QStringLiteral("searchField"))->setText(QStringLiteral("e"));
            // The clean-up banner is set by hand, so the batch picture also shows how a banner
            // sits above the filtered list.
            state.setStatusBanner(QStringLiteral("🗑️ 已批量清理 3 个词条"));
            view.refreshNow();
            QCoreApplication::processEvents();
            scroll->ensureWidgetVisible(page->findChild<QWidget*>(QStringLiteral("searchBox")), 0, 120);
            QCoreApplication::processEvents();
            ok = save(view, folder, QStringLiteral("dictionary-batch-") + suffix) && ok;
        }
    }
    {
        DashboardFixture fixture;
        AppState& state = fixture.start(0, 0);
        state.setSelectedTab(SidebarTab::dictionary);
        MainDashboardView view(state);
        for (QSize size : kSizes) {
            settle(view, size);
            view.refreshNow();
            ok = save(view, folder,
                      QStringLiteral("dictionary-empty-%1x%2").arg(size.width()).arg(size.height())) &&
                 ok;
        }
        // The browser import on a machine without any browser history: the failure as the banner says it.
        QTemporaryDir home;
        for (QSize size : kSizes) {
            state.setStatusBanner(QString());
            settle(view, size);
            view.refreshNow();
            auto* page = qobject_cast<PersonalDictionarySection*>(view.page());
            page->setImportLocations({home.path(), home.path()});
            page->findChild<QAbstractButton*>(QStringLiteral("browserImportButton"))->click();
            fixture.harness.settle([&] {
                QCoreApplication::processEvents();
                return !state.statusBanner().isEmpty();
            });
            view.refreshNow();
            ok =
                save(view, folder,
                     QStringLiteral("dictionary-import-failed-%1x%2").arg(size.width()).arg(size.height())) &&
                ok;
        }
    }
    // The settings page: closed, with each card open in turn (scrolled into view), the whole page at full
    // length, and a capture and a download running.
    {
        DashboardFixture fixture;
        // The handler is installed before start. Archive requests get 1,500,000 of 4,000,000
        // declared bytes and then hang, so progress stops at 0.375, which is enough for the 0.01
        // wait further down. Every other path gets an empty JSON object.
        fixture.harness.server.setHandler([](const ScriptedHttpServer::Request& request) {
            if (!request.path.endsWith(".tar.bz2"))
                return ScriptedHttpServer::Reply::json(200, "{}");
            ScriptedHttpServer::Reply stalled;
            stalled.headers.append(qMakePair(QByteArray("Content-Length"), QByteArray("4000000")));
            stalled.pieces.append({QByteArray(1500000, 'x'), {}});
            stalled.framing = ScriptedHttpServer::Reply::Framing::closeDelimited;
            stalled.stallAfterPieces = true;
            return stalled;
        });
        AppState& state = fixture.start(12, 40);
        state.setVolcSpeechKeyInput(QStringLiteral("volc-key"));
        state.setSelectedTab(SidebarTab::settings);
        MainDashboardView view(state);
        auto* scroll = view.findChild<QScrollArea*>(QStringLiteral("pageArea"));
        const auto shoot = [&](const QString& name, QSize size) {
            view.refreshNow();
            // Layout requests travel up one level per turn: let them all arrive.
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents();
            ok = save(view, folder,
                      QStringLiteral("settings-%1-%2x%3").arg(name).arg(size.width()).arg(size.height())) &&
                 ok;
        };
        for (QSize size : kSizes) {
            settle(view, size);
            auto* page = qobject_cast<EngineSettingsSection*>(view.page());
            shoot(QStringLiteral("collapsed"), size);
            // Each speech engine card is toggled, its animation finished, and the card scrolled
            // into view before it is shot. The toggle on localSenseVoice after the loop, and on
            // custom after the model loop, sends a second toggle to the card named.
            for (ASRProviderOption provider : ASRProviderOption::allCases()) {
                page->toggleASRCard(provider);
                view.refreshNow();
                finishAnimations(view);
                scroll->ensureWidgetVisible(
                    view.findChild<QWidget*>(QStringLiteral("engineCard-") + provider.rawValue()), 0, 40);
                shoot(QStringLiteral("engine-") + provider.rawValue(), size);
            }
            page->toggleASRCard(ASRProviderOption::localSenseVoice);
            for (LLMProviderOption provider : LLMProviderOption::allCases()) {
                page->toggleLLMCard(provider);
                view.refreshNow();
                finishAnimations(view);
                scroll->ensureWidgetVisible(
                    view.findChild<QWidget*>(QStringLiteral("providerCard-") + provider.rawValue()), 0, 40);
                shoot(QStringLiteral("model-") + provider.rawValue(), size);
            }
            page->toggleLLMCard(LLMProviderOption::custom);
            view.refreshNow();
            // The collapsed card gives its height back only once its layout request has travelled up.
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents();

            // The whole page as one sheet, at the width the window gives it.
            ok = save(*page, folder,
                      QStringLiteral("settings-page-%1x%2").arg(size.width()).arg(size.height())) &&
                 ok;

            // The page is scrolled back to the top before shortcut capture starts, so the
            // recording picture shows the top of the page. Capture is cancelled right after the
            // shot.
            scroll->ensureVisible(0, 0);
            state.startShortcutCapture();
            shoot(QStringLiteral("recording"), size);
            state.cancelShortcutCapture();
            // The harness settles until progress passes 0.01, and the stalled server holds it at
            // 0.375. The local engine card is then scrolled into view so its progress shows, and
            // the download is cancelled after the shot.
            state.startOfflineModelDownload();
            fixture.harness.settle([&] { return state.offlineDownloadProgress() > 0.01; });
            scroll->ensureWidgetVisible(
                view.findChild<QWidget*>(QStringLiteral("engineCard-localSenseVoice")), 0, 40);
            shoot(QStringLiteral("downloading"), size);
            state.cancelOfflineModelDownload();
            scroll->ensureVisible(0, 0);

            // A click at the bottom of the page writes its outcome: the banner shows above the page, in view.
            state.setStatusBanner(QString());
            view.refreshNow();
            for (int i = 0; i < 4; ++i)
                QCoreApplication::processEvents();
            // The page is scrolled to its end before the banner is set. The picture then shows
            // where the banner appears when the outcome comes from a control at the bottom of the
            // page.
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
            state.setStatusBanner(
                QStringLiteral("✅ 「DeepSeek 4 Flash」校验通过，已切换为当前唯一生效排版模型"));
            shoot(QStringLiteral("banner-scrolled"), size);
            state.setStatusBanner(QString());
            view.refreshNow();
            scroll->ensureVisible(0, 0);
        }
    }
    // The insights and history pages over a lived-in history (250 records over 8 months), the try-out box
    // while it listens, the history scrolled down, and both pages with no history at all.
    {
        DashboardFixture fixture;
        // The frontmost application is set to this app's own identity before start, so the state
        // sees the app itself in front during the pictures.
        fixture.harness.workspace.setFrontmost(FrontmostApplication{
            QStringLiteral("Quorbell"), AppIdentity::bundleIdentifier(), 1, QStringLiteral("Quorbell")});
        AppState& state = fixture.start(0, 128);
        // Live inline typing is switched on through changeConfig after start, ahead of the
        // dictation that begins further down.
        fixture.harness.changeConfig([](LLMConfig& config) { config.enableLiveInlineTyping = true; });
        state.setHistory(DashboardFixture::archive(250, 240, fixture.harness.scheduler.currentDate()));
        MainDashboardView view(state);
        const auto shoot = [&](SidebarTab tab, const QString& name, QSize size) {
            state.setSelectedTab(tab);
            view.refreshNow();
            // The history measures its records a batch per turn.
            for (int i = 0; i < 60; ++i) {
                fixture.harness.scheduler.runDue();
                QCoreApplication::processEvents();
            }
            ok = save(view, folder,
                      QStringLiteral("%1-%2x%3").arg(name).arg(size.width()).arg(size.height())) &&
                 ok;
        };
        for (QSize size : kSizes) {
            settle(view, size);
            shoot(SidebarTab::home, QStringLiteral("insights"), size);
            shoot(SidebarTab::history, QStringLiteral("history"), size);
            auto* bar = view.findChild<QScrollArea*>(QStringLiteral("pageArea"))->verticalScrollBar();
            // The history is scrolled to half of its range, and three event passes let the rows in
            // view lay out.
            bar->setValue(bar->maximum() / 2);
            for (int i = 0; i < 3; ++i)
                QCoreApplication::processEvents();
            ok = save(view, folder,
                      QStringLiteral("history-scrolled-%1x%2").arg(size.width()).arg(size.height())) &&
                 ok;
        }
        // Listening inside the window, with a live transcript in the try-out box; the home page scrolled
        // down.
        state.setSelectedTab(SidebarTab::home);
        view.refreshNow();
        state.setSandboxText(QStringLiteral("会议纪要："));
        // A dictation session begins and the engine delivers a partial result, so the try-out box
        // shows live text on top of the sandbox text set just before.
        fixture.harness.begin();
        fixture.harness.engine->onPartialResult(QStringLiteral("第一优化前端排版，第二检查接口延迟"), false);
        for (QSize size : kSizes) {
            settle(view, size);
            view.refreshNow();
            auto* bar = view.findChild<QScrollArea*>(QStringLiteral("pageArea"))->verticalScrollBar();
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
            ok = save(view, folder,
                      QStringLiteral("insights-listening-%1x%2").arg(size.width()).arg(size.height())) &&
                 ok;
        }
        // The dictation session is cancelled before the fixture goes out of scope.
        state.cancelDictationSession();
    }
    {
        DashboardFixture fixture;
        AppState& state = fixture.start(0, 0);
        MainDashboardView view(state);
        for (QSize size : kSizes) {
            settle(view, size);
            // Both tabs are wrapped in SidebarTab(...) so the braced list has one element type.
            // The name prefix is chosen from the tab.
            for (SidebarTab tab : {SidebarTab(SidebarTab::home), SidebarTab(SidebarTab::history)}) {
                state.setSelectedTab(tab);
                view.refreshNow();
                QCoreApplication::processEvents();
                ok = save(view, folder,
                          QStringLiteral("%1-empty-%2x%3")
                              .arg(tab == SidebarTab::home ? QStringLiteral("insights")
                                                           : QStringLiteral("history"))
                              .arg(size.width())
                              .arg(size.height())) &&
                     ok;
            }
        }
    }
    // The exit code is 0 only if every picture was written.
    return ok ? 0 : 1;
}
