/*
 * Builds the first-run wizard once: a header, three step cards and a footer, laid out in a column
 * of one fixed width. The widgets keep no choices of their own. Typing, picker choices and button
 * clicks go straight to AppState, and refresh then carries the state back into fields, pickers,
 * badges and rows. The small set helpers write only what differs, so a refresh that arrives while
 * the user types leaves the cursor where it is. Finish saves each key that was typed and then
 * completes onboarding.
 */
#include "ui/onboarding/OnboardingWizardSheet.h"

#include "core/AppState.h"
#include "ui/onboarding/OnboardingTexts.h"
#include "ui/theme/QBTheme.h"
#include "ui/widgets/QBButton.h"
#include "ui/widgets/QBCard.h"
#include "ui/widgets/QBHotkeyPresetGrid.h"
#include "ui/widgets/QBInput.h"
#include "ui/widgets/QBPill.h"
#include "ui/widgets/QBTextLabel.h"
#include "ui/widgets/RuzoraMarkView.h"
#include "ui/widgets/SettingsControls.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kPadding = 24;
constexpr int kSpacing = 16;
constexpr int kCardRadius = 12;
constexpr int kCardPadding = 14;
constexpr int kCardSpacing = 9;
constexpr int kRowSpacing = 7;
constexpr int kPickerWidth = 96;
// The bar counts in thousandths, so a download fraction of 0.4567 is shown as 457 of 1000.
constexpr int kProgressSteps = 1000;

// The design's step-1 hint names the macOS permission dialogs; on Linux the microphone is an input of the
// sound server and Accessibility is the desktop's AT-SPI bus with XTest on X11.
const QString kPermissionHint = QStringLiteral(
    "在系统声音设置中确认有可用的麦克风输入，并开启桌面的辅助功能（AT-SPI，X11 会话需支持 XTest）");
const QString kDownloadNote = QStringLiteral("日常有网用豆包无需下载；经常坐飞机/无网建议后台下载");

// Every text label in the wizard is built here as plain text, so a reason or failure string from
// the state is never read as markup. Wrapping is on unless the caller turns it off.
QLabel* plainLabel(const QString& objectName, const QString& text, const QFont& font, const QColor& color,
                   QWidget* parent, bool wrap = true)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// An empty message hides its label, so a cleared reason or failure takes no room in the card.
void setShownText(QLabel* label, const QString& text)
{
    if (label->text() != text)
        label->setText(text);
    label->setVisible(!text.isEmpty());
}

void setFieldText(QLineEdit* field, const QString& text)
{
    // Only when it differs, so the cursor stays where the user types.
    if (field->text() != text)
        field->setText(text);
}

void setPlaceholder(QLineEdit* field, const QString& text)
{
    if (field->placeholderText() != text)
        field->setPlaceholderText(text);
}

// The index is set only when it changes. An index of -1, from an unlisted provider, leaves the
// picker with nothing selected.
void setPickerIndex(QComboBox* picker, int index)
{
    if (picker->currentIndex() != index)
        picker->setCurrentIndex(index);
}

// Both pickers share one fixed width, so the key fields in the two rows of step 2 start at the
// same place.
QComboBox* picker(const QString& objectName, const QStringList& labels, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(objectName);
    combo->addItems(labels);
    combo->setFixedWidth(kPickerWidth);
    combo->setFont(QBTheme::font(12));
    return combo;
}

QWidget* divider(QWidget* parent)
{
    QWidget* line = qbRule(parent, QBTheme::strongLine());
    line->setObjectName(QStringLiteral("wizardDivider"));
    return line;
}

QBPill::Look versionBadge()
{
    QBPill::Look look;
    look.font = QBTheme::font(11, QFont::DemiBold, QBTheme::FontDesign::monospaced);
    look.text = QBTheme::violet();
    look.fill = QBTheme::lilacTint();
    look.paddingH = 9;
    look.paddingV = 3.5;
    return look;
}
} // namespace

OnboardingWizardSheet::OnboardingWizardSheet(AppState& state, QWidget* parent)
    : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("onboardingWizard"));
    // The width is fixed and the height follows from the wrapped labels, through sizeHint.
    setFixedWidth(kWidth);
    setPalette(QBTheme::palette());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    layout->setSpacing(kSpacing);
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this));
    layout->addWidget(buildStep1());
    layout->addWidget(buildStep2());
    layout->addWidget(buildStep3());
    layout->addWidget(buildFooter());
    // Filled from the state before the sheet is first shown, so its first frame already has the
    // keys, the pickers and the right badges.
    refresh();
}

// The dialog that holds the wizard uses a fixed-size layout, so this hint is what sets the sheet's
// size.
QSize OnboardingWizardSheet::sizeHint() const
{
    // The wrapped hints decide the height at the sheet's one width.
    return QSize(kWidth, heightForWidth(kWidth));
}

void OnboardingWizardSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QBTheme::paperBg());
}

QWidget* OnboardingWizardSheet::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("wizardHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new RuzoraMarkBadge(36, 22, header), 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new QBTextLabel(QStringLiteral("欢迎使用 Quorbell"),
                                  QBTheme::font(21, QFont::Bold, QBTheme::FontDesign::serif),
                                  QBTheme::inkPrimary(), header);
    title->setObjectName(QStringLiteral("wizardTitle"));
    titles->addWidget(title);
    auto* subtitle = new QBTextLabel(QStringLiteral("花 60 秒完成以下 3 步配置，即可在任意软件中开口成文"),
                                     QBTheme::font(12.5), QBTheme::inkSecondary(), header);
    subtitle->setObjectName(QStringLiteral("wizardSubtitle"));
    titles->addWidget(subtitle);
    row->addLayout(titles, 1);
    auto* version = new QBPill(QStringLiteral("v0.4"), versionBadge(), header);
    version->setObjectName(QStringLiteral("wizardVersion"));
    row->addWidget(version, 0, Qt::AlignVCenter);
    return header;
}

// Returns the card and, through badges, which must not be null, its title row. Each step then adds
// its badges to the right of the title, which takes the stretch.
QBCard* OnboardingWizardSheet::stepCard(const QString& objectName, const QString& title, QHBoxLayout** badges)
{
    auto* card = new QBCard(kCardRadius, kCardPadding, this);
    card->setObjectName(objectName);
    card->contentLayout()->setSpacing(kCardSpacing);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    auto* label = new QBTextLabel(title, QBTheme::font(13.5, QFont::DemiBold), QBTheme::inkPrimary(), card);
    label->setObjectName(objectName + QStringLiteral("Title"));
    titleRow->addWidget(label, 1);
    card->contentLayout()->addLayout(titleRow);
    *badges = titleRow;
    return card;
}

QLineEdit* OnboardingWizardSheet::keyField(const QString& objectName)
{
    auto* field = new QLineEdit(this);
    field->setObjectName(objectName);
    // Password echo, so a key is never shown as it is typed.
    field->setEchoMode(QLineEdit::Password);
    qbCompactInputStyle(field);
    return field;
}

QBCard* OnboardingWizardSheet::buildStep1()
{
    QHBoxLayout* badges = nullptr;
    QBCard* card =
        stepCard(QStringLiteral("step1Card"), QStringLiteral("第 1 步 · 授予麦克风与辅助功能权限"), &badges);
    // Both badges are created in the not-granted look. refreshStep1 changes a look only when the
    // state's answer differs from the one it saw last.
    m_micBadge = SettingsPills::permissionBadge(QStringLiteral("麦克风"), false, card);
    m_micBadge->setObjectName(QStringLiteral("micBadge"));
    m_accessibilityBadge = SettingsPills::permissionBadge(QStringLiteral("辅助功能上屏"), false, card);
    m_accessibilityBadge->setObjectName(QStringLiteral("accessibilityBadge"));
    badges->addWidget(m_micBadge, 0, Qt::AlignVCenter);
    badges->addWidget(m_accessibilityBadge, 0, Qt::AlignVCenter);

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    auto* request = new QBButton(QBButton::Kind::primary, QStringLiteral("一键打开权限授权"), card, true);
    request->setObjectName(QStringLiteral("requestPermissionsButton"));
    // The click only asks for both permissions. The badges change later, when the state reports
    // the new answers and refresh runs.
    connect(request, &QAbstractButton::clicked, this, [this] { m_state.requestAllPermissions(); });
    row->addWidget(request, 0, Qt::AlignVCenter);
    row->addWidget(plainLabel(QStringLiteral("permissionHint"), kPermissionHint, QBTheme::font(11.5),
                              QBTheme::inkSecondary(), card),
                   1, Qt::AlignVCenter);
    card->contentLayout()->addLayout(row);

    // Why Accessibility is missing, in the desktop's words (on Wayland: typing into other applications needs
    // an X11 session).
    m_accessibilityReason = plainLabel(QStringLiteral("accessibilityReason"), QString(), QBTheme::font(11),
                                       QBTheme::amber(), card);
    // Stays hidden until refreshStep1 gives it a reason to show.
    m_accessibilityReason->hide();
    card->contentLayout()->addWidget(m_accessibilityReason);
    return card;
}

QBCard* OnboardingWizardSheet::buildStep2()
{
    QHBoxLayout* badges = nullptr;
    QBCard* card = stepCard(QStringLiteral("step2Card"),
                            QStringLiteral("第 2 步 · 填入语音与排版密钥（加密存入本机钥匙串）"), &badges);
    // Created in the granted look but hidden; refreshStep2 only shows or hides it and never
    // changes its look.
    m_enginesReadyBadge = SettingsPills::permissionBadge(QStringLiteral("双引擎已就绪"), true, card);
    m_enginesReadyBadge->setObjectName(QStringLiteral("enginesReadyBadge"));
    m_enginesReadyBadge->hide();
    badges->addWidget(m_enginesReadyBadge, 0, Qt::AlignVCenter);

    // Speech: the picker, then the chosen engine's key field and its save button, or the local note.
    auto* speech = new QHBoxLayout;
    speech->setSpacing(kRowSpacing);
    QStringList speechLabels;
    for (const auto& entry : OnboardingTexts::speechEntries())
        speechLabels.append(entry.label);
    m_speechPicker = picker(QStringLiteral("speechPicker"), speechLabels, card);
    // activated fires only on the user's choice, not on setCurrentIndex, so refreshStep2 setting
    // the picker never writes back to the state. The index is checked against the list before it
    // is used.
    connect(m_speechPicker, &QComboBox::activated, this, [this](int index) {
        const auto entries = OnboardingTexts::speechEntries();
        if (index >= 0 && index < entries.size())
            m_state.selectASRProvider(entries[index].provider);
    });
    speech->addWidget(m_speechPicker, 0, Qt::AlignVCenter);
    m_volcKeyField = keyField(QStringLiteral("volcKeyField"));
    // textEdited fires only for the user's own typing. The writes that setFieldText makes during a
    // refresh therefore never loop back into the state.
    connect(m_volcKeyField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.setVolcSpeechKeyInput(text); });
    speech->addWidget(m_volcKeyField, 1, Qt::AlignVCenter);
    m_openAIKeyField = keyField(QStringLiteral("openAIKeyField"));
    connect(m_openAIKeyField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.setOpenAIASRKeyInput(text); });
    speech->addWidget(m_openAIKeyField, 1, Qt::AlignVCenter);
    m_localEngineNote =
        plainLabel(QStringLiteral("localEngineNote"),
                   QStringLiteral("已选纯本机 SenseVoice 离线识别，可在下方第 3 步一键下载 886MB 满血包"),
                   QBTheme::font(11.5), QBTheme::inkSecondary(), card);
    // The volcSeedASR field, the openAIWhisper field and this note share the row's stretch, and
    // refreshStep2 shows only the one for the chosen engine.
    speech->addWidget(m_localEngineNote, 1, Qt::AlignVCenter);
    m_speechSaveButton = new QBButton(QBButton::Kind::primary, QStringLiteral("保存"), card, true);
    m_speechSaveButton->setObjectName(QStringLiteral("speechSaveButton"));
    // One button serves both key fields. It reads the engine from the state at click time, and any
    // engine other than openAIWhisper goes to the volcSeedASR save. refreshStep2 hides the button
    // for the local engine.
    connect(m_speechSaveButton, &QAbstractButton::clicked, this, [this] {
        if (m_state.llmConfig().asrProvider == ASRProviderOption::openAIWhisper)
            m_state.saveOpenAIASRConfig();
        else
            m_state.saveVolcSpeechAPIKey();
    });
    speech->addWidget(m_speechSaveButton, 0, Qt::AlignVCenter);
    card->contentLayout()->addLayout(speech);

    // Polishing model: the picker, the selected provider's key and its save button.
    auto* model = new QHBoxLayout;
    model->setSpacing(kRowSpacing);
    QStringList modelLabels;
    for (const auto& entry : OnboardingTexts::modelEntries())
        modelLabels.append(entry.label);
    m_modelPicker = picker(QStringLiteral("modelPicker"), modelLabels, card);
    // Follows the same rule as the speech picker: only a choice the user makes here reaches
    // selectLLMProvider.
    connect(m_modelPicker, &QComboBox::activated, this, [this](int index) {
        const auto entries = OnboardingTexts::modelEntries();
        if (index >= 0 && index < entries.size())
            m_state.selectLLMProvider(entries[index].provider);
    });
    model->addWidget(m_modelPicker, 0, Qt::AlignVCenter);
    m_modelKeyField = keyField(QStringLiteral("modelKeyField"));
    // Each keystroke goes into apiKeyInput, which is what the badge and finish read.
    connect(m_modelKeyField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.setApiKeyInput(text); });
    model->addWidget(m_modelKeyField, 1, Qt::AlignVCenter);
    auto* save = new QBButton(QBButton::Kind::primary, QStringLiteral("保存"), card, true);
    save->setObjectName(QStringLiteral("modelSaveButton"));
    connect(save, &QAbstractButton::clicked, this, [this] { m_state.saveAPIKey(); });
    model->addWidget(save, 0, Qt::AlignVCenter);
    card->contentLayout()->addLayout(model);
    return card;
}

QBCard* OnboardingWizardSheet::buildStep3()
{
    QHBoxLayout* badges = nullptr;
    QBCard* card = stepCard(QStringLiteral("step3Card"),
                            QStringLiteral("第 3 步 · 选择顺手快捷键与离线热备包（可选）"), &badges);
    m_fullModelBadge = SettingsPills::permissionBadge(QStringLiteral("离线满血包已装好"), true, card);
    m_fullModelBadge->setObjectName(QStringLiteral("fullModelBadge"));
    m_fullModelBadge->hide();
    badges->addWidget(m_fullModelBadge, 0, Qt::AlignVCenter);

    // The grid takes the state itself and is refreshed with this card in refreshStep3.
    m_presetGrid = new QBHotkeyPresetGrid(m_state, QBHotkeyPresetGrid::fiveFlexibleColumns(), card);
    card->contentLayout()->addWidget(m_presetGrid);
    // The settings banner that tells a chosen key cannot work lies under the sheet; the card says it too.
    m_triggerKeyProblem =
        plainLabel(QStringLiteral("triggerKeyProblem"), QString(), QBTheme::font(11), QBTheme::amber(), card);
    m_triggerKeyProblem->hide();
    card->contentLayout()->addWidget(m_triggerKeyProblem);

    // The progress row and the download row hold the same place. refreshStep3 shows the first
    // while downloading, the second when the full model is missing, and neither once it is
    // installed.
    m_progressRow = new QWidget(card);
    m_progressRow->setObjectName(QStringLiteral("downloadProgressRow"));
    auto* progressLine = new QHBoxLayout(m_progressRow);
    progressLine->setContentsMargins(0, 0, 0, 0);
    progressLine->setSpacing(8);
    m_progress = new QProgressBar(m_progressRow);
    m_progress->setObjectName(QStringLiteral("downloadProgress"));
    // The bar runs from 0 to kProgressSteps rather than 0 to 100, so it moves in finer steps;
    // refreshStep3 scales the fraction to match.
    m_progress->setRange(0, kProgressSteps);
    m_progress->setTextVisible(false);
    progressLine->addWidget(m_progress, 1, Qt::AlignVCenter);
    m_downloadStatus =
        new QBTextLabel(QString(), QBTheme::font(11, QFont::Normal, QBTheme::FontDesign::monospaced),
                        QBTheme::violet(), m_progressRow);
    m_downloadStatus->setObjectName(QStringLiteral("downloadStatus"));
    progressLine->addWidget(m_downloadStatus, 0, Qt::AlignVCenter);
    card->contentLayout()->addWidget(m_progressRow);

    m_downloadRow = new QWidget(card);
    m_downloadRow->setObjectName(QStringLiteral("downloadRow"));
    auto* downloadLine = new QHBoxLayout(m_downloadRow);
    downloadLine->setContentsMargins(0, 0, 0, 0);
    downloadLine->setSpacing(8);
    auto* download = new QBButton(QBButton::Kind::secondary, QStringLiteral("⬇ 后台下载 886MB 离线满血模型"),
                                  m_downloadRow, true);
    download->setObjectName(QStringLiteral("downloadButton"));
    // The click only starts the download. Progress, status text and any failure come back through
    // the state and refreshStep3.
    connect(download, &QAbstractButton::clicked, this, [this] { m_state.startOfflineModelDownload(); });
    downloadLine->addWidget(download, 0, Qt::AlignVCenter);
    m_downloadNote = plainLabel(QStringLiteral("downloadNote"), kDownloadNote, QBTheme::font(11),
                                QBTheme::inkMuted(), m_downloadRow);
    downloadLine->addWidget(m_downloadNote, 1, Qt::AlignVCenter);
    // Why the last download ended without a model, where the user asked for it: the main window's banner that
    // also says it lies under the sheet.
    m_downloadFailure = plainLabel(QStringLiteral("downloadFailure"), QString(), QBTheme::font(11),
                                   QBTheme::crimson(), m_downloadRow);
    m_downloadFailure->hide();
    // The failure shares the note's stretch slot, and refreshStep3 shows one or the other.
    downloadLine->addWidget(m_downloadFailure, 1, Qt::AlignVCenter);
    card->contentLayout()->addWidget(m_downloadRow);
    return card;
}

QWidget* OnboardingWizardSheet::buildFooter()
{
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("wizardFooter"));
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(
        plainLabel(QStringLiteral("usageHint"),
                   QStringLiteral("使用方法：聚焦任意输入框 ➔ 按一下快捷键说话 ➔ 再按一下瞬间成稿"),
                   QBTheme::font(11.5), QBTheme::inkMuted(), footer),
        1, Qt::AlignVCenter);
    auto* finishButton = new QBButton(QBButton::Kind::primary, QStringLiteral("完成配置，开始体验"), footer);
    finishButton->setObjectName(QStringLiteral("finishButton"));
    connect(finishButton, &QAbstractButton::clicked, this, &OnboardingWizardSheet::finish);
    row->addWidget(finishButton, 0, Qt::AlignVCenter);
    return footer;
}

// Each save is gated on isEntered, so a blank field calls no save at all. completeOnboarding runs
// even when no key was typed.
void OnboardingWizardSheet::finish()
{
    using OnboardingTexts::isEntered;
    // Each save starts here and reads its field before anything below changes; each reports on the banner.
    if (isEntered(m_state.volcSpeechKeyInput()))
        m_state.saveVolcSpeechAPIKey();
    if (isEntered(m_state.apiKeyInput()))
        m_state.saveAPIKey();
    // A typed transcription key is kept as well, not only through the speech row's own save button.
    if (isEntered(m_state.openAIASRKeyInput()))
        m_state.saveOpenAIASRConfig();
    // Runs after every save above, whether or not any of them was made.
    m_state.completeOnboarding();
}

// Each step refreshes on its own and writes only what differs, so this can run on every state
// change without disturbing a field the user is typing in.
void OnboardingWizardSheet::refresh()
{
    refreshStep1();
    refreshStep2();
    refreshStep3();
}

void OnboardingWizardSheet::refreshStep1()
{
    // The cached flag lets a badge's look be rebuilt only when that permission actually changes.
    if (m_micOk != m_state.micAuthorized()) {
        m_micOk = m_state.micAuthorized();
        m_micBadge->setLook(QBPillLooks::permissionBadge(m_micOk));
    }
    if (m_accessibilityOk != m_state.accessibilityGranted()) {
        m_accessibilityOk = m_state.accessibilityGranted();
        m_accessibilityBadge->setLook(QBPillLooks::permissionBadge(m_accessibilityOk));
    }
    // The reason shows only while Accessibility is not granted; an empty reason hides the label as
    // well.
    setShownText(m_accessibilityReason,
                 m_state.accessibilityGranted() ? QString() : m_state.accessibilityReason());
}

void OnboardingWizardSheet::refreshStep2()
{
    const ASRProviderOption speech = m_state.llmConfig().asrProvider;
    // The badge is tested with the model key as typed, taken from apiKeyInput alongside the engine
    // inputs.
    m_enginesReadyBadge->setVisible(OnboardingTexts::showsEnginesReadyBadge(
        OnboardingTexts::EngineInputs::from(m_state), m_state.apiKeyInput()));

    // An engine missing from the entries gives -1, which leaves the picker with no selection.
    setPickerIndex(m_speechPicker, OnboardingTexts::speechIndex(speech));
    // Each of the three engines shows exactly one of the two key fields or the local note. The
    // save button goes with the two fields.
    m_volcKeyField->setVisible(speech == ASRProviderOption::volcSeedASR);
    m_openAIKeyField->setVisible(speech == ASRProviderOption::openAIWhisper);
    m_localEngineNote->setVisible(speech == ASRProviderOption::localSenseVoice);
    m_speechSaveButton->setVisible(speech != ASRProviderOption::localSenseVoice);
    // Both fields are kept filled even while hidden, so switching engines shows the key already
    // typed for that engine.
    setFieldText(m_volcKeyField, m_state.volcSpeechKeyInput());
    setPlaceholder(m_volcKeyField,
                   OnboardingTexts::speechKeyPlaceholder(ASRProviderOption::volcSeedASR, false));
    setFieldText(m_openAIKeyField, m_state.openAIASRKeyInput());
    // The openAIWhisper placeholder changes when the state reuses the model key, and then it says
    // the field may be left empty.
    setPlaceholder(m_openAIKeyField,
                   OnboardingTexts::speechKeyPlaceholder(ASRProviderOption::openAIWhisper,
                                                         m_state.isOpenAIASRReusingLLMKey()));

    const LLMProviderOption provider = m_state.llmConfig().selectedProvider;
    // The custom endpoint is no entry, so it clears the picker, and its placeholder names the
    // custom interface instead.
    setPickerIndex(m_modelPicker, OnboardingTexts::modelIndex(provider));
    setFieldText(m_modelKeyField, m_state.apiKeyInput());
    setPlaceholder(m_modelKeyField, OnboardingTexts::modelKeyPlaceholder(provider));
}

void OnboardingWizardSheet::refreshStep3()
{
    m_presetGrid->refresh();
    setShownText(m_triggerKeyProblem, m_state.triggerKeyProblem());
    // The badge and the download area both follow senseVoiceFullFP32. Once it holds, the badge
    // shows, and unless a download is running, neither row does.
    m_fullModelBadge->setVisible(m_state.senseVoiceFullFP32());
    const auto area =
        OnboardingTexts::downloadArea(m_state.isDownloadingOfflineModel(), m_state.senseVoiceFullFP32());
    m_progressRow->setVisible(area == OnboardingTexts::DownloadArea::progress);
    m_downloadRow->setVisible(area == OnboardingTexts::DownloadArea::button);
    // The note gives way to the failure: the user tries again knowing why the last one did not arrive.
    setShownText(m_downloadFailure, m_state.offlineDownloadFailure());
    m_downloadNote->setVisible(m_state.offlineDownloadFailure().isEmpty());
    if (area == OnboardingTexts::DownloadArea::progress) {
        // Example: 0.4567 scales to 456.7 and rounds to 457. Values outside 0 to 1 are clamped
        // first, so 1.2 shows as 1000, and NaN or infinity shows as 0.
        const double fraction = m_state.offlineDownloadProgress();
        const int value =
            std::isfinite(fraction) ? int(std::lround(std::clamp(fraction, 0.0, 1.0) * kProgressSteps)) : 0;
        if (m_progress->value() != value)
            m_progress->setValue(value);
        // Updated only while downloading, because the row is hidden otherwise.
        m_downloadStatus->setText(m_state.offlineDownloadStatusText());
    }
}
