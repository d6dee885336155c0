/*
 * Shows and edits the personal lexicon as a dashboard section: an import card (pasted text, a
 * folder, browser history, distilling), a card for adding one term, category pills with a search
 * box, and the entry list. The section keeps a copy of the store's entries and an index over them
 * for filtering. A store signal only marks that copy stale, and refresh reloads it. Each edit goes
 * through changeEntries, which lets go of the copy, runs the store call and reloads. The imports
 * are coroutines: after each co_await they check through QPointers that the section and the state
 * still exist.
 */
#include "ui/pages/dictionary/PersonalDictionarySection.h"

#include "core/AppState.h"
#include "lexicon/PersonalLexiconStore.h"
#include "ui/pages/dictionary/DictionaryInlineEditor.h"
#include "ui/pages/dictionary/FolderPicker.h"
#include "ui/pages/dictionary/LexiconChangeReport.h"
#include "ui/pages/dictionary/PillFlow.h"
#include "ui/theme/QBTheme.h"
#include "ui/widgets/QBButton.h"
#include "ui/widgets/QBCard.h"
#include "ui/widgets/QBEditorialHeader.h"
#include "ui/widgets/QBInput.h"
#include "ui/widgets/QBPaint.h"
#include "ui/widgets/QBPill.h"
#include "ui/widgets/QBTextLabel.h"
#include "ui/widgets/SettingsControls.h"
#include "util/Text.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

using namespace DictionaryRules;

namespace {
// The add card's row: the two fields, the category picker and the button on one line when the fields
// can show their placeholders whole there, else the fields on a line of their own above the other two.
class AddRow final : public QWidget {
public:
    // The gap between the two fields, between the items of a single line, and between the two
    // lines of the wrapped form.
    static constexpr int kSpacing = 10;

    // Height-for-width makes the enclosing layout ask heightForWidth, so the card grows by a line
    // when the row wraps.
    explicit AddRow(QWidget* parent) : QWidget(parent)
    {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Must be called once before the row is laid out. Until then m_term is null, every size is
    // zero and resizeEvent does nothing.
    void setParts(QLineEdit* term, QLineEdit* aliases, QWidget* picker, QWidget* button)
    {
        m_term = term;
        m_aliases = aliases;
        m_picker = picker;
        m_button = button;
        updateGeometry();
    }

    QSize sizeHint() const override { return {oneLineWidth(), heightForWidth(oneLineWidth())}; }
    QSize minimumSizeHint() const override { return {fieldsWidth(), heightForWidth(fieldsWidth())}; }
    bool hasHeightForWidth() const override { return true; }
    // Two heights are possible. With a line height of 32, any width from oneLineWidth up gives 32,
    // and any narrower width gives 2 * 32 + 10 = 74.
    int heightForWidth(int width) const override
    {
        if (!m_term)
            return 0;
        const int line = lineHeight();
        return width >= oneLineWidth() ? line : 2 * line + kSpacing;
    }

protected:
    // Positions the four parts by hand rather than with a layout. The fields start at the left
    // edge. The button sits at the right edge with the picker just left of it, on the first line
    // or on the second line.
    void resizeEvent(QResizeEvent*) override
    {
        if (!m_term)
            return;
        const int line = lineHeight();
        const int pickerWidth = widthOf(m_picker);
        const int buttonWidth = widthOf(m_button);
        // Centres each widget vertically within the line, so parts of different heights share a
        // middle.
        const auto place = [line](QWidget* widget, int x, int y, int w) {
            const int h = heightOf(widget);
            widget->setGeometry(x, y + (line - h) / 2, w, h);
        };
        const bool oneLine = width() >= oneLineWidth();
        // For example: width 800, picker 120, button 90, on one line gives 800 - 120 - 90 - 30 =
        // 560 for the fields. If they need 200 and 180, the extra is 180, so the term gets 290 and
        // the aliases get 560 - 290 = 270. The aliases then end at 570 and the picker starts at
        // 580. On two lines the fields share the whole width less one gap.
        const int fieldsRoom =
            oneLine ? width() - pickerWidth - buttonWidth - 3 * kSpacing : width() - kSpacing;
        // The room beyond what the fields need is shared equally between them.
        const int extra = std::max(0, fieldsRoom - needed(m_term) - needed(m_aliases));
        const int termWidth = needed(m_term) + extra / 2;
        place(m_term, 0, 0, termWidth);
        place(m_aliases, termWidth + kSpacing, 0, fieldsRoom - termWidth);
        const int y = oneLine ? 0 : line + kSpacing;
        place(m_button, width() - buttonWidth, y, buttonWidth);
        place(m_picker, width() - buttonWidth - kSpacing - pickerWidth, y, pickerWidth);
    }

private:
    // The size the widget takes: its own, within any fixed bounds it has.
    static int heightOf(const QWidget* widget)
    {
        return std::clamp(widget->sizeHint().height(), widget->minimumHeight(), widget->maximumHeight());
    }
    static int widthOf(const QWidget* widget)
    {
        return std::clamp(widget->sizeHint().width(), widget->minimumWidth(), widget->maximumWidth());
    }
    // The width at which the field shows its whole placeholder, as qbInputWidthFor measures it.
    // This is the least width a field gets.
    static int needed(const QLineEdit* field) { return qbInputWidthFor(field, field->placeholderText()); }
    // Used as the minimum size: the two fields side by side on the first line of the wrapped form.
    int fieldsWidth() const { return m_term ? needed(m_term) + kSpacing + needed(m_aliases) : 0; }
    int oneLineWidth() const
    {
        // fieldsWidth already holds one gap, so the two more gaps here make the three gaps that
        // resizeEvent subtracts.
        return m_term ? fieldsWidth() + 2 * kSpacing + widthOf(m_picker) + widthOf(m_button) : 0;
    }
    // The tallest of the term field, the picker and the button. Both lines use this height, and
    // each part is centred in it.
    int lineHeight() const
    {
        return std::max(
            {m_term->sizeHint().height(), m_picker->sizeHint().height(), m_button->sizeHint().height()});
    }

    QLineEdit* m_term = nullptr;
    QLineEdit* m_aliases = nullptr;
    QWidget* m_picker = nullptr;
    QWidget* m_button = nullptr;
};

constexpr int kBlockSpacing = 18;
constexpr qreal kButtonSymbolSize = 12;
constexpr int kCorpusHeight = 70;

// syncImportControls swaps each title for its busy form while that import or the distilling runs.
const QString kFolderButtonTitle = QStringLiteral("扫描本地纪要目录");
const QString kFolderButtonBusyTitle = QStringLiteral("扫描中…");
const QString kBrowserButtonTitle = QStringLiteral("提取浏览高频词");
const QString kBrowserButtonBusyTitle = QStringLiteral("提取中…");
const QString kDistillTitle = QStringLiteral("AI 自动提纯专有词");
const QString kDistillBusyTitle = QStringLiteral("智能提纯中…");

// Latin names of the categories for object names.
QString categoryID(std::optional<LexiconCategory> category)
{
    if (!category)
        return QStringLiteral("all");
    switch (category->value) {
    case LexiconCategory::person:
        return QStringLiteral("person");
    case LexiconCategory::project:
        return QStringLiteral("project");
    case LexiconCategory::finance:
        return QStringLiteral("finance");
    case LexiconCategory::memo:
        return QStringLiteral("memo");
    case LexiconCategory::browser:
        return QStringLiteral("browser");
    case LexiconCategory::autoLearned:
        return QStringLiteral("autoLearned");
    }
    return {};
}

// syncPills compares only the fill to decide whether to restyle a pill, so the active and inactive
// looks must differ in fill.
QBPill::Look filterPillLook(bool isActive)
{
    QBPill::Look look;
    look.font = QBTheme::font(11.5, isActive ? QFont::DemiBold : QFont::Medium);
    look.text = isActive ? QColor(Qt::white) : QBTheme::inkSecondary();
    look.fill = isActive ? QBTheme::violet() : QBTheme::faded(QBTheme::sandWell(), 0.75);
    look.paddingH = 11;
    look.paddingV = 5.5;
    return look;
}

// A bare symbol that takes clicks (the search box's clear button).
class SymbolButton final : public QAbstractButton {
public:
    // The widget is fixed at the symbol size plus three pixels on each side. No focus means a
    // click does not take the caret out of the search field.
    SymbolButton(QBIcon icon, qreal size, const QColor& color, QWidget* parent)
        : QAbstractButton(parent), m_icon(icon), m_size(size), m_color(color)
    {
        setFixedSize(int(size) + 6, int(size) + 6);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QBIcons::paint(painter, QRectF(rect()), m_icon, m_size, m_color);
    }

private:
    QBIcon m_icon;
    qreal m_size;
    QColor m_color;
};

QBButton* compactButton(QBButton::Kind kind, const QString& title, const QString& name, QWidget* parent)
{
    auto* button = new QBButton(kind, title, parent, true);
    button->setObjectName(name);
    return button;
}

// Sets a button's title and enabled state where they differ.
void syncButton(QBButton* button, const QString& title, bool enabled)
{
    if (button->text() != title) {
        button->setText(title);
        button->updateGeometry();
    }
    button->setEnabled(enabled);
}

} // namespace

// The blocks are stacked top to bottom: header, import card, add card, filters with search, then
// the list.
PersonalDictionarySection::PersonalDictionarySection(AppState& state, QWidget* parent)
    : DashboardPage(parent), m_state(state), m_folderPicker(std::make_unique<DialogFolderPicker>())
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kBlockSpacing);
    m_header = new QBEditorialHeader(headerBadge(0), QStringLiteral("个人专属词库"),
                                     QStringLiteral("模糊声韵骨架 0.5ms 极速近音召回 ｜ "
                                                    "点击任意词条即可原地修改标准词、编辑误听映射或一键删除"),
                                     this);
    m_header->setObjectName(QStringLiteral("dictionaryHeader"));
    layout->addWidget(m_header);
    layout->addWidget(buildImportCard());
    layout->addWidget(buildAddCard());
    layout->addWidget(buildFilterBlock());
    m_list = new DictionaryEntryList(this);
    layout->addWidget(m_list);
    // Height the shell gives beyond the blocks' own (the list shrinks as a search narrows it) stays below
    // them; no card stretches.
    layout->addStretch(1);
    connect(m_list, &DictionaryEntryList::partClicked, this, &PersonalDictionarySection::onEntryClicked);

    // The store signal only marks the copy stale. The reload waits for the next refresh, or comes
    // straight away when the change went through changeEntries.
    connect(&state.lexiconStore(), &PersonalLexiconStore::entriesChanged, this,
            [this] { m_entriesStale = true; });
    // A term added here gets its key on the main thread: the transform is built meanwhile, off it.
    state.lexiconStore().prepareRecall();
    // Loads the entries if the stale flag is set, which also fills the header badge, the pills and
    // the list.
    refresh();
}

PersonalDictionarySection::~PersonalDictionarySection() = default;

QWidget* PersonalDictionarySection::buildImportCard()
{
    auto* card = new QBCard(14, 16, this);
    card->setObjectName(QStringLiteral("importCard"));
    QVBoxLayout* column = card->contentLayout();
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new QBTextLabel(QStringLiteral("会议纪要与名单智能提纯器"),
                                   QBTheme::font(14, QFont::DemiBold), QBTheme::inkPrimary(), card),
                   1);
    m_folderButton = compactButton(QBButton::Kind::secondary, kFolderButtonTitle,
                                   QStringLiteral("folderImportButton"), card);
    m_folderButton->setLeadingIcon(QBIcon::folderPlus, kButtonSymbolSize);
    m_browserButton = compactButton(QBButton::Kind::secondary, kBrowserButtonTitle,
                                    QStringLiteral("browserImportButton"), card);
    m_browserButton->setLeadingIcon(QBIcon::world, kButtonSymbolSize);
    top->addWidget(m_folderButton);
    top->addWidget(m_browserButton);
    column->addLayout(top);

    m_corpus = new QPlainTextEdit(card);
    m_corpus->setObjectName(QStringLiteral("corpusInput"));
    qbInputStyle(m_corpus);
    m_corpus->setFixedHeight(kCorpusHeight);
    m_corpus->setPlaceholderText(QStringLiteral(
        "在此粘贴会议纪要片段、PRD 文档或人名列表，可按行直接入库或交由大模型自动提纯专有名词与同音误听词…"));
    column->addWidget(m_corpus);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(8);
    // The data folder of the Linux build, where the lexicon file lives.
    bottom->addWidget(
        new QBTextLabel(QStringLiteral("所有词条仅存储于本机 ~/.local/share 目录，绝不进入代码仓库"),
                        QBTheme::font(11.5), QBTheme::inkMuted(), card),
        1);
    m_lineImportButton = compactButton(QBButton::Kind::secondary, QStringLiteral("按行直接导入"),
                                       QStringLiteral("lineImportButton"), card);
    m_distillButton =
        compactButton(QBButton::Kind::primary, kDistillTitle, QStringLiteral("distillButton"), card);
    bottom->addWidget(m_lineImportButton);
    bottom->addWidget(m_distillButton);
    column->addLayout(bottom);

    connect(m_folderButton, &QAbstractButton::clicked, this, [this] { importFolder(); });
    connect(m_browserButton, &QAbstractButton::clicked, this, [this] { importBrowserHistory(); });
    connect(m_lineImportButton, &QAbstractButton::clicked, this,
            &PersonalDictionarySection::importCorpusLines);
    connect(m_distillButton, &QAbstractButton::clicked, this, [this] { distillCorpus(); });
    // Each edit of the pasted text re-evaluates whether line import and distilling are allowed,
    // since both need text.
    connect(m_corpus, &QPlainTextEdit::textChanged, this, &PersonalDictionarySection::syncImportControls);
    return card;
}

// The add card's fields, picker and button are children of the AddRow, which places them itself.
QWidget* PersonalDictionarySection::buildAddCard()
{
    auto* card = new QBCard(13, 13, this);
    card->setObjectName(QStringLiteral("addCard"));
    auto* row = new AddRow(card);
    m_newTerm = new QLineEdit(row);
    m_newTerm->setObjectName(QStringLiteral("newTermField"));
    m_newTerm->setPlaceholderText(QStringLiteral("新增标准词（人名 / 产品 / 术语）"));
    qbInputStyle(m_newTerm);
    m_newAliases = new QLineEdit(row);
    m_newAliases->setObjectName(QStringLiteral("newAliasesField"));
    m_newAliases->setPlaceholderText(QStringLiteral("常见误听词，逗号分隔（可选）"));
    qbInputStyle(m_newAliases);
    m_newCategory = makeCategoryPicker(row);
    m_newCategory->setObjectName(QStringLiteral("newCategoryPicker"));
    auto* add = new QBButton(QBButton::Kind::primary, QStringLiteral("添加词条"), row);
    add->setObjectName(QStringLiteral("addTermButton"));
    row->setParts(m_newTerm, m_newAliases, m_newCategory, add);
    card->contentLayout()->addWidget(row);
    connect(add, &QAbstractButton::clicked, this, &PersonalDictionarySection::addTerm);
    return card;
}

QWidget* PersonalDictionarySection::buildFilterBlock()
{
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* filters = new QHBoxLayout;
    filters->setSpacing(8);
    // The pills wrap in a narrow window; the batch buttons stay at the end of the first line.
    auto* pills = new PillFlow(8, block);
    filters->addWidget(pills, 1, Qt::AlignTop);
    // The first pill is "all" (the empty optional), followed by every category from allCases.
    // syncPills finds a category's pill at its value plus one, so this order has to match.
    QList<std::optional<LexiconCategory>> pillCategories{std::nullopt};
    for (LexiconCategory category : LexiconCategory::allCases())
        pillCategories.append(category);
    for (const std::optional<LexiconCategory>& category : pillCategories) {
        auto* pill = new QBPill(QString(), filterPillLook(false), block);
        pill->setObjectName(QStringLiteral("filterPill-") + categoryID(category));
        pill->setClickable(true);
        // Each pill captures its own category. The filter becomes what filterAfterTap gives for
        // that category and the current filter, and then the pills and the list follow it.
        connect(pill, &QAbstractButton::clicked, this, [this, category] {
            m_categoryFilter = filterAfterTap(category, m_categoryFilter);
            syncPills();
            applyFilter();
        });
        m_pills.append(pill);
        pills->addWidget(pill);
    }
    // Starts with the title for zero selected. syncBatchControls retitles it and shows it only in
    // batch mode with a selection.
    m_deleteSelectedButton = compactButton(QBButton::Kind::destructive, batchDeleteTitle(0),
                                           QStringLiteral("deleteSelectedButton"), block);
    m_deleteSelectedButton->setLeadingIcon(QBIcon::trashFilled, kButtonSymbolSize);
    m_batchButton = compactButton(QBButton::Kind::secondary, QStringLiteral("批量选择删除"),
                                  QStringLiteral("batchToggleButton"), block);
    filters->addWidget(m_deleteSelectedButton, 0, Qt::AlignTop);
    filters->addWidget(m_batchButton, 0, Qt::AlignTop);
    column->addLayout(filters);
    connect(m_deleteSelectedButton, &QAbstractButton::clicked, this,
            &PersonalDictionarySection::removeSelected);
    connect(m_batchButton, &QAbstractButton::clicked, this, &PersonalDictionarySection::toggleBatchMode);

    auto* searchBox = new QBCard(9, 0, block);
    searchBox->setObjectName(QStringLiteral("searchBox"));
    searchBox->setShadow(std::nullopt);
    searchBox->contentLayout()->setContentsMargins(12, 8, 12, 8);
    auto* search = new QHBoxLayout;
    search->setSpacing(8);
    search->addWidget(new QBIconView(QBIcon::search, 12.5, QBTheme::inkMuted(), searchBox));
    m_search = new QLineEdit(searchBox);
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setPlaceholderText(QStringLiteral("搜索词条、误听词或拼音（如 deepseek / zhangwei / mcp）…"));
    m_search->setFrame(false);
    m_search->setFont(QBTheme::font(13));
    // Plain and unframed: the box around it is the frame.
    m_search->setStyleSheet(
        QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    search->addWidget(m_search, 1);
    m_clearSearch = new SymbolButton(QBIcon::circleXFilled, 13, QBTheme::inkMuted(), searchBox);
    m_clearSearch->setObjectName(QStringLiteral("clearSearchButton"));
    m_clearSearch->hide();
    search->addWidget(m_clearSearch);
    searchBox->contentLayout()->addLayout(search);
    column->addWidget(searchBox);
    // Every keystroke refilters the list. The clear symbol shows only while there is text.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_clearSearch->setVisible(!text.isEmpty());
        applyFilter();
    });
    // Clearing the field emits textChanged, which hides the symbol and shows every entry again.
    connect(m_clearSearch, &QAbstractButton::clicked, m_search, &QLineEdit::clear);
    return block;
}

// Replaces the dialog picker made by the constructor. importFolder uses whichever picker is set
// when it is called.
void PersonalDictionarySection::setFolderPicker(std::unique_ptr<FolderPicker> picker)
{
    m_folderPicker = std::move(picker);
}

// Passed to the browser history import on each run.
void PersonalDictionarySection::setImportLocations(TermImportLocations locations)
{
    m_importLocations = std::move(locations);
}

void PersonalDictionarySection::refresh()
{
    // The shell refreshes on every change of the state too (phases during a dictation): only a change of
    // the lexicon costs anything here.
    if (m_entriesStale)
        reloadEntries();
}

// The flag is cleared first, so the work is done once per batch of store changes.
void PersonalDictionarySection::reloadEntries()
{
    m_entriesStale = false;
    const PersonalLexiconStore& store = m_state.lexiconStore();
    m_entries = store.entries();
    // A change of a large lexicon is mostly one entry: the index is updated, not rebuilt; told where, when
    // it is the one change since the last update, else by comparing the entries.
    const auto& change = store.lastChange();
    // For example, indexed revision 7 and store revision 8 means only the recorded change is
    // missing, so the index is patched at that range. Revision 9, or no recorded change, means the
    // index is rebuilt by comparing all the entries.
    if (change && store.entriesRevision() == m_indexedRevision + 1)
        m_index.update(m_entries, change->first, change->removed, change->inserted);
    else
        m_index.update(m_entries);
    m_indexedRevision = store.entriesRevision();
    // Selected entries removed meanwhile (by learning, a merge) are no longer selected.
    if (!m_selected.isEmpty()) {
        QSet<QUuid> present;
        for (const LexiconEntry& entry : std::as_const(m_entries)) {
            if (m_selected.contains(entry.id))
                present.insert(entry.id);
        }
        m_selected = std::move(present);
    }
    // Every block that depends on the entries is resynced: the count badge, the pills, the batch
    // and import buttons, and the list.
    m_header->setBadge(headerBadge(m_entries.size()));
    syncPills();
    syncBatchControls();
    syncImportControls();
    applyFilter();
}

// The section and the list drop their copies of the store's list before the change, so it is not
// shared while the store edits it. The reload afterwards runs even when the store changed nothing.
void PersonalDictionarySection::changeEntries(const std::function<void()>& change)
{
    m_entries = {};
    m_list->releaseEntries();
    change();
    reloadEntries();
}

// Returns the entries that pass both the category pill and the search, in the order the index
// gives them.
QList<LexiconEntry> PersonalDictionarySection::filteredEntries() const
{
    // Every entry in store order: the store's list itself, shared rather than copied.
    if (!m_categoryFilter && m_search->text().isEmpty())
        return m_entries;
    const QList<qsizetype> passed = m_index.filter(m_categoryFilter, m_search->text());
    // When the filter lets every entry through, the shared list is returned instead of a rebuilt
    // one. For example, 500 entries with a search matching 3 build a three-item list, while
    // matching all 500 builds nothing.
    if (passed.size() == m_entries.size())
        return m_entries;
    QList<LexiconEntry> shown;
    shown.reserve(passed.size());
    for (qsizetype index : passed)
        shown.append(m_entries[index]);
    return shown;
}

// The list gets new entries, so the open editor is reattached to its entry. When no edit is open,
// a null id and a null editor are passed.
void PersonalDictionarySection::applyFilter()
{
    m_list->setEntries(filteredEntries());
    m_list->setEditor(m_editor, m_editingID.value_or(QUuid()));
}

void PersonalDictionarySection::syncPills()
{
    // m_pills holds "全部" and then the categories in the enum's order.
    QList<const FilterPill*> shown(m_pills.size(), nullptr);
    // Pills that filterPills leaves out are hidden. The rest get the title and look it gives them.
    const QList<FilterPill> pills = filterPills(m_index.counts(), m_entries.size(), m_categoryFilter);
    for (const FilterPill& pill : pills)
        shown[pill.category ? int(pill.category->value) + 1 : 0] = &pill;
    for (int i = 0; i < m_pills.size(); ++i) {
        QBPill* pill = m_pills[i];
        pill->setVisible(shown[i] != nullptr);
        if (!shown[i])
            continue;
        // The text is set only on a change, because a new count changes the pill's width and the
        // flow must relayout.
        if (pill->text() != shown[i]->title) {
            pill->setText(shown[i]->title);
            pill->updateGeometry();
        }
        if (pill->look().fill != filterPillLook(shown[i]->isActive).fill)
            pill->setLook(filterPillLook(shown[i]->isActive));
    }
}

void PersonalDictionarySection::syncBatchControls()
{
    // The toggle's title names the action that leaving or entering batch mode will take.
    syncButton(m_batchButton, m_batchMode ? QStringLiteral("完成批量清理") : QStringLiteral("批量选择删除"),
               true);
    // The delete button shows only in batch mode with at least one entry selected. Its title
    // carries the count.
    m_deleteSelectedButton->setVisible(m_batchMode && !m_selected.isEmpty());
    syncButton(m_deleteSelectedButton, batchDeleteTitle(m_selected.size()), true);
    m_list->setBatchMode(m_batchMode);
    m_list->setSelection(m_selected);
}

void PersonalDictionarySection::syncImportControls()
{
    const bool hasCorpus = !m_corpus->document()->isEmpty();
    syncButton(m_folderButton, m_isImportingFolder ? kFolderButtonBusyTitle : kFolderButtonTitle,
               !m_isImportingFolder);
    syncButton(m_browserButton, m_isImportingBrowser ? kBrowserButtonBusyTitle : kBrowserButtonTitle,
               !m_isImportingBrowser);
    // Line import keeps its title and is only enabled when there is pasted text. The folder and
    // browser imports do not depend on the text.
    syncButton(m_lineImportButton, m_lineImportButton->text(), hasCorpus);
    syncButton(m_distillButton, m_isDistilling ? kDistillBusyTitle : kDistillTitle,
               hasCorpus && !m_isDistilling);
}

// --- entries ---------------------------------------------------------------------------------------------

void PersonalDictionarySection::addTerm()
{
    // The aliases and the category come from the add form. The category is the picker item's data
    // read as a LexiconCategory value.
    const QStringList aliases = splitAliases(m_newAliases->text(), AliasSource::addForm);
    PersonalLexiconStore& store = m_state.lexiconStore();
    // The store trims the term and ignores one that is too short; one it refuses for a reason (too long, no
    // room left) it says why, and what was typed stays for the user to change.
    bool refused = false;
    // upsert reports a refusal by signal while it runs. The connection lives only around that call
    // and flips the flag.
    const QMetaObject::Connection watch =
        connect(&store, &PersonalLexiconStore::additionRefused, this, [&refused] { refused = true; });
    bool added = false;
    changeEntries([&] {
        added = store.upsert(m_newTerm->text(), aliases,
                             LexiconCategory::Value(m_newCategory->currentData().toInt()), kAddedWeight);
    });
    disconnect(watch);
    // The typed text is kept only for a refusal. An added term, or one the store ignored without a
    // refusal, clears both fields.
    if (!added && refused)
        return;
    m_newTerm->clear();
    m_newAliases->clear();
}

// The click arrives with the entry's id. An id the list no longer shows is ignored.
void PersonalDictionarySection::onEntryClicked(const QUuid& id, DictionaryEntryList::Part part)
{
    const int row = m_list->rowOf(id);
    if (row < 0)
        return;
    switch (part) {
    case DictionaryEntryList::Part::row:
        // In batch mode, a click on the row selects the entry. Otherwise it opens the inline
        // editor.
        if (m_batchMode)
            toggleSelection(id);
        else
            beginInlineEdit(m_list->entryAt(row));
        break;
    case DictionaryEntryList::Part::checkbox:
        toggleSelection(id);
        break;
    case DictionaryEntryList::Part::edit:
        beginInlineEdit(m_list->entryAt(row));
        break;
    case DictionaryEntryList::Part::remove:
        removeEntry(id);
        break;
    }
}

void PersonalDictionarySection::toggleSelection(const QUuid& id)
{
    // The id is removed if it was selected, and inserted if it was not.
    if (!m_selected.remove(id))
        m_selected.insert(id);
    syncBatchControls();
}

void PersonalDictionarySection::beginInlineEdit(const LexiconEntry& entry)
{
    // The editor is made once, as a child of the list. Its signals read m_editingID when they
    // fire, so they act on whichever entry is open then.
    if (!m_editor) {
        m_editor = new DictionaryInlineEditor(m_list);
        connect(m_editor, &DictionaryInlineEditor::saveRequested, this,
                [this] { commitInlineEdit(m_editingID.value_or(QUuid())); });
        connect(m_editor, &DictionaryInlineEditor::cancelRequested, this,
                &PersonalDictionarySection::closeInlineEdit);
        connect(m_editor, &DictionaryInlineEditor::removeRequested, this, [this] {
            const QUuid id = m_editingID.value_or(QUuid());
            closeInlineEdit();
            removeEntry(id);
        });
    }
    // One editor: opening another entry drops the edit in progress.
    m_editingID = entry.id;
    m_editor->setValues(entry.term, editorAliasText(entry.aliases), entry.category, isPinned(entry));
    m_list->setEditor(m_editor, entry.id);
    m_editor->termField()->setFocus();
}

// A save for an id other than the open one is ignored, as is one when no editor exists.
void PersonalDictionarySection::commitInlineEdit(QUuid id)
{
    if (!m_editor || m_editingID != id)
        return;
    const QString term = m_editor->term();
    // The store ignores a blank term: nothing was saved, so nothing is reported and the edit stays open.
    if (Text::isBlank(term))
        return;
    const QStringList aliases = splitAliases(m_editor->aliases(), AliasSource::inlineEditor);
    // The editor's pin choice picks one of two saved weights.
    const qint64 weight = m_editor->isPinned() ? kSavedPinnedWeight : kSavedUnpinnedWeight;
    const LexiconCategory category = m_editor->category();
    PersonalLexiconStore& store = m_state.lexiconStore();
    // The report is begun before the change and then either finished with a banner or dropped.
    const QPointer<LexiconChangeReport> report = LexiconChangeReport::begin(m_state);
    bool updated = false;
    changeEntries([&] { updated = store.updateEntry(id, term, aliases, category, weight); });
    if (!updated) {
        // Refused: the banner says why, and the editor stays open with what was typed. An entry that is gone
        // meanwhile leaves nothing to edit.
        report->drop();
        // The refusal leaves the editor open only if the entry still exists in the store after the
        // change.
        const bool stillStored = std::any_of(store.entries().cbegin(), store.entries().cend(),
                                             [&](const LexiconEntry& e) { return e.id == id; });
        if (!stillStored)
            closeInlineEdit();
        return;
    }
    report->finish(updatedBanner(term));
    closeInlineEdit();
}

// The list detaches the editor before it is hidden and scheduled for deletion. A later edit builds
// a new one.
void PersonalDictionarySection::closeInlineEdit()
{
    m_editingID.reset();
    m_list->setEditor(nullptr, QUuid());
    if (m_editor) {
        // Closing runs inside the editor's own signal: it goes once that returns.
        m_editor->hide();
        m_editor->deleteLater();
        m_editor = nullptr;
    }
}

void PersonalDictionarySection::removeEntry(QUuid id)
{
    changeEntries([&] { m_state.lexiconStore().remove(id); });
    // A deleted entry leaves the batch selection too, so the batch count never names what is gone.
    if (m_selected.remove(id))
        syncBatchControls();
}

// Leaving batch mode clears the selection, so a new batch starts empty.
void PersonalDictionarySection::toggleBatchMode()
{
    m_batchMode = !m_batchMode;
    if (!m_batchMode)
        m_selected.clear();
    syncBatchControls();
}

void PersonalDictionarySection::removeSelected()
{
    PersonalLexiconStore& store = m_state.lexiconStore();
    // The banner's count is the store's size change, not the selection size. For example, 40
    // entries before and 37 after reports 3, even if more ids were selected.
    const qsizetype before = store.entries().size();
    const QPointer<LexiconChangeReport> report = LexiconChangeReport::begin(m_state);
    changeEntries([&] { store.removeBatch(m_selected); });
    const qsizetype removed = before - store.entries().size();
    m_selected.clear();
    syncBatchControls();
    report->finish(batchRemovedBanner(removed));
}

// --- imports ---------------------------------------------------------------------------------------------

void PersonalDictionarySection::importCorpusLines()
{
    QList<PersonalLexiconStore::BulkItem> items;
    const auto category = LexiconCategory::Value(m_newCategory->currentData().toInt());
    for (const QString& term : corpusLineTerms(m_corpus->toPlainText()))
        items.append({term, {}, category});
    const QPointer<LexiconChangeReport> report = LexiconChangeReport::begin(m_state);
    const int added = m_state.lexiconStore().bulkUpsert(items);
    m_corpus->clear();
    report->finish(lineImportBanner(added));
}

// The outcome of a finished folder or browser import. Success finishes the report with the done
// line. Failure drops it and, if the state still exists, shows the failure line as the status
// banner.
void PersonalDictionarySection::reportImport(const QPointer<AppState>& state,
                                             const QPointer<LexiconChangeReport>& report,
                                             const TermImportResult& result, const QString& doneLine,
                                             const QString& failedLine)
{
    if (!report)
        return; // the store, and the state with it, went away during the import
    if (result.status) {
        report->finish(doneLine);
        return;
    }
    report->drop();
    if (state)
        state->setStatusBanner(failedLine);
}

QCoro::Task<> PersonalDictionarySection::importFolder()
{
    // The picker dialog and the import both suspend, and either the section or the state may be
    // gone when they resume. A cancelled choice has no folder and does nothing.
    const QPointer<PersonalDictionarySection> self(this);
    const QPointer<AppState> state(&m_state);
    const std::optional<QString> folder = co_await m_folderPicker->chooseFolder(this);
    if (!self || !state || !folder)
        co_return;
    m_isImportingFolder = true;
    syncImportControls();
    const QPointer<LexiconChangeReport> report = LexiconChangeReport::begin(*state);
    const TermImportResult result =
        co_await state->lexiconStore().importFromMarkdownFolder(*folder, kFolderImportMaxEntries);
    reportImport(state, report, result, folderImportBanner(result.added),
                 folderImportFailedBanner(result.status.error));
    // The flag is reset only if the section still exists. The import itself is reported either
    // way.
    if (self) {
        m_isImportingFolder = false;
        syncImportControls();
    }
}

QCoro::Task<> PersonalDictionarySection::importBrowserHistory()
{
    const QPointer<PersonalDictionarySection> self(this);
    const QPointer<AppState> state(&m_state);
    // There is no folder to choose, so the button turns busy at once. syncImportControls keeps it
    // disabled until the import ends.
    m_isImportingBrowser = true;
    syncImportControls();
    const QPointer<LexiconChangeReport> report = LexiconChangeReport::begin(m_state);
    const TermImportResult result = co_await m_state.lexiconStore().importFromLocalBrowserHistory(
        kBrowserImportMaxEntries, m_importLocations);
    reportImport(state, report, result, browserImportBanner(result.added),
                 browserImportFailedBanner(result.status.error));
    if (self) {
        m_isImportingBrowser = false;
        syncImportControls();
    }
}

QCoro::Task<> PersonalDictionarySection::distillCorpus()
{
    const QString text = m_corpus->toPlainText();
    // A second start while distilling is ignored, as is empty text.
    if (text.isEmpty() || m_isDistilling)
        co_return;
    const QPointer<PersonalDictionarySection> self(this);
    m_isDistilling = true;
    syncImportControls();
    // The state reports the outcome, success or failure, in the banner itself.
    co_await m_state.distillPastedCorpus(text);
    if (!self)
        co_return;
    // After the state is done, the box is cleared of whatever it holds then, including text typed
    // while distilling.
    m_corpus->clear();
    m_isDistilling = false;
    syncImportControls();
}
