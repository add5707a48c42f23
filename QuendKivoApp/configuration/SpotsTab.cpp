/*
 * Builds the spot-bridge settings page: an Enable toggle with two UDP ports, live counters with
 * the last spot summary, a per-category styling grid filtered by a chosen feed, and a footer with
 * a safety note and a restart button. Each edit copies the model's whole AppConfiguration, changes
 * one field and writes it back with setConfiguration. The listed model signals call refresh, which
 * repaints every value from the stored configuration but never changes which rows are visible. The
 * chosen feed lives only in this widget, in m_selectedSpotFeed, and showFeedRows alone uses it to
 * hide the rows of categories outside that feed. Only the restart button, its shortcut or a click
 * on Enable restarts the bridge.
 */
#include "QuendKivoApp/configuration/SpotsTab.h"

#include "QuendKivoApp/kit/PageControls.h"
#include "QuendKivoApp/configuration/SpotStyleRules.h"
#include "QuendKivoApp/kit/ColorSwatch.h"
#include "QuendKivoApp/kit/EntryField.h"
#include "QuendKivoApp/kit/Fonts.h"
#include "QuendKivoApp/kit/SymbolLabel.h"
#include "QuendKivoApp/kit/LineLimitedLabel.h"
#include "QuendKivoApp/kit/NumberField.h"
#include "QuendKivoApp/kit/NumberedChoices.h"
#include "QuendKivoApp/kit/Palette.h"
#include "QuendKivoApp/model/AppModel.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace kivo {

SpotsTab::SpotsTab(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // The boxes scroll; the safety note and the restart stay in view below them.
    auto *boxes = new QWidget;
    auto *stack = new QVBoxLayout(boxes);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto *top = new QHBoxLayout;
    top->setSpacing(16);
    // Equal stretch makes the inputs and activity boxes share the width evenly; AlignTop stops the
    // shorter box from stretching to the taller one's height.
    top->addWidget(makeInputsBox(), 1, Qt::AlignTop);
    top->addWidget(makeActivityBox(), 1, Qt::AlignTop);
    stack->addLayout(top);
    stack->addWidget(makeStylingHeader());
    stack->addWidget(makeStylingGrid());
    stack->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // The scrolling part takes all spare height (stretch 1); the footer keeps its natural height.
    layout->addWidget(scrollingPart(boxes), 1);

    auto *footer = new QHBoxLayout;
    auto *shield = new SymbolLabel(12);
    shield->setObjectName(QStringLiteral("spots.safetySymbol"));
    shield->setSymbol(QStringLiteral("shield.checkered"), PlatformColor::Secondary);
    auto *note = new QLabel(QStringLiteral("Spot markers only — this bridge never keys PTT or transmits RF."));
    note->setObjectName(QStringLiteral("spots.safetyNote"));
    note->setFont(styleFont(TextStyle::Caption));
    setSecondaryStyle(note);
    footer->addWidget(shield);
    footer->addWidget(note);
    footer->addStretch(1);
    m_restart = new QPushButton;
    m_restart->setObjectName(QStringLiteral("spots.restart"));
    connect(m_restart, &QPushButton::clicked, this, &SpotsTab::restart);
    // On the page, not the button: a button's setText drops its shortcut.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), this);
    // The shortcut runs the same slot as the button, so both commit the focused field and pass the
    // same settings check.
    connect(shortcut, &QShortcut::activated, this, &SpotsTab::restart);
    footer->addWidget(m_restart);
    layout->addLayout(footer);

    // Every listed signal repaints the whole page through refresh.
    for (auto signal :
         {&AppModel::configurationChanged, &AppModel::spotBridgeStatusChanged,
          &AppModel::spotBridgeSaveFailureChanged, &AppModel::spotsReceivedChanged, &AppModel::spotsForwardedChanged,
          &AppModel::spotsRejectedChanged, &AppModel::lastSpotSummaryChanged, &AppModel::isRunningChanged})
        connect(&model, signal, this, &SpotsTab::refresh);
    // refresh fills values; showFeedRows must follow because refresh never sets row visibility,
    // and it needs m_rows, which makeStylingGrid filled above.
    refresh();
    showFeedRows();
}

QWidget *SpotsTab::makeInputsBox()
{
    auto *box = new QGroupBox(QStringLiteral("RUMlog inputs"));
    box->setObjectName(QStringLiteral("spots.inputs"));
    // The group box holds a grid: the Enable toggle and the status label on row 0, one port per
    // row after that.
    auto *grid = boxGrid(box, 16, 8);
    m_enabled = new QCheckBox(QStringLiteral("Enable"));
    m_enabled->setObjectName(QStringLiteral("spots.enabled"));
    // Only the operator's click restarts the listeners, never a refresh.
    connect(m_enabled, &QCheckBox::clicked, this, [this](bool on) {
        // The focused field is committed first, so a port still being typed is in the
        // configuration that the restart below reads.
        commitFocusedField();
        AppConfiguration configuration = m_model.configuration();
        configuration.spotBridge.enabled = on;
        m_model.setConfiguration(configuration);
        restart();
    });
    // Lines enough for the reason a save failed, a file's path in it, and
    // the status after it, in the narrow column of the smallest window.
    m_status = new LineLimitedLabel(8);
    m_status->setObjectName(QStringLiteral("spots.status"));
    setSecondaryStyle(m_status);
    grid->addWidget(m_enabled, 0, 0);
    grid->addWidget(m_status, 0, 1, Qt::AlignVCenter);

    // One lambda serves both ports: the pointer to member picks which quint16 in
    // SpotBridgeConfiguration the field writes, e.g. &SpotBridgeConfiguration::logbookPort.
    const auto portRow = [&](int row, const QString &label, const QString &name,
                             quint16 SpotBridgeConfiguration::*port) {
        // The upper bound equals quint16's largest value, the type the committed value is cast to
        // below.
        auto *field = new NumberField({.minimum = AppConfiguration::lowestPort, .maximum = 65535});
        field->setObjectName(name);
        field->setPlaceholderText(QStringLiteral("Port"));
        field->setAccessibleName(label);
        field->setIdentifier(true);
        field->setFixedWidth(88);
        // A committed port is stored without restarting; the listeners pick it up on the next
        // restart.
        connect(field, &NumberField::valueCommitted, this, [this, port](qint64 value) {
            AppConfiguration configuration = m_model.configuration();
            configuration.spotBridge.*port = quint16(value);
            m_model.setConfiguration(configuration);
        });
        grid->addWidget(rowLabel(label), row, 0);
        grid->addWidget(field, row, 1, Qt::AlignLeft);
        return field;
    };
    m_logbookPort = portRow(1, QStringLiteral("Logbook UDP"), QStringLiteral("spots.logbookPort"),
                            &SpotBridgeConfiguration::logbookPort);
    m_contestPort = portRow(2, QStringLiteral("Contest UDP"), QStringLiteral("spots.contestPort"),
                            &SpotBridgeConfiguration::contestPort);
    // Column 1 takes the spare width, so the status label gets room while the port fields keep
    // their fixed 88 pixels.
    grid->setColumnStretch(1, 1);
    return box;
}

// Builds one counter cell: a large monospaced value over a small caption, handing the value label
// back through value; "Received" gives the object name "spots.received".
QWidget *SpotsTab::spotMetric(const QString &title, QLabel *&value)
{
    auto *cell = new QWidget;
    auto *column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    value = new QLabel;
    value->setObjectName(QStringLiteral("spots.") + title.toLower());
    value->setFont(monospacedFont(20, QFont::Bold));
    auto *caption = new QLabel(title);
    caption->setFont(kitFont(11));
    setSecondaryStyle(caption);
    column->addWidget(value);
    column->addWidget(caption);
    return cell;
}

// Three counter cells share a row with a stretch after them; below a separator, the last spot
// summary is limited to two lines.
QWidget *SpotsTab::makeActivityBox()
{
    auto *box = new QGroupBox(QStringLiteral("Live activity"));
    box->setObjectName(QStringLiteral("spots.activity"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(8);
    auto *metrics = new QHBoxLayout;
    metrics->setSpacing(16);
    metrics->addWidget(spotMetric(QStringLiteral("Received"), m_received));
    metrics->addWidget(spotMetric(QStringLiteral("Forwarded"), m_forwarded));
    metrics->addWidget(spotMetric(QStringLiteral("Rejected"), m_rejected));
    metrics->addStretch(1);
    column->addLayout(metrics);
    column->addWidget(separatorLine());
    m_summary = new LineLimitedLabel(2);
    m_summary->setObjectName(QStringLiteral("spots.lastSummary"));
    m_summary->setFont(styleFont(TextStyle::Caption));
    setSecondaryStyle(m_summary);
    column->addWidget(m_summary);
    return box;
}

// Builds the headline with a row of checkable buttons, one per feed, in allSpotFeeds order;
// selectSpotFeed relies on that order to match index to feed.
QWidget *SpotsTab::makeStylingHeader()
{
    auto *header = new QWidget;
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto *title = new QLabel(QStringLiteral("Spot styling"));
    title->setFont(styleFont(TextStyle::Headline));
    row->addWidget(title);
    row->addStretch(1);
    auto *segments = new QWidget;
    segments->setObjectName(QStringLiteral("spots.ruleSet"));
    segments->setAccessibleName(QStringLiteral("Rule set"));
    segments->setFixedWidth(220);
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    // A QButtonGroup is exclusive by default, so checking one feed button unchecks the others.
    auto *group = new QButtonGroup(segments);
    for (const SpotFeed feed : allSpotFeeds) {
        auto *button = new QPushButton(rawValue(feed));
        button->setObjectName(QStringLiteral("spots.ruleSet.") + rawValue(feed).toLower());
        button->setCheckable(true);
        button->setChecked(feed == m_selectedSpotFeed);
        group->addButton(button);
        segmentRow->addWidget(button);
        // clicked fires only on a user click, so a programmatic setChecked never reselects a feed.
        connect(button, &QPushButton::clicked, this, [this, feed] { selectSpotFeed(feed); });
        m_feedButtons.append(button);
    }
    row->addWidget(segments);
    return header;
}

// Lays out a heading row, a separator on row 1 across four columns, and from row 2 one row per
// category with a priority picker, a colour swatch and a lifetime picker, each writing its one
// field through editStyle.
QWidget *SpotsTab::makeStylingGrid()
{
    auto *box = new QGroupBox;
    box->setObjectName(QStringLiteral("spots.styling"));
    auto *grid = boxGrid(box, 16, 6);
    int column = 0;
    for (const char *heading : {"Category", "Priority", "Color", "Lifetime"})
        grid->addWidget(columnHeading(QString::fromLatin1(heading)), 0, column++);
    grid->addWidget(separatorLine(), 1, 0, 1, 4);
    int row = 2;
    for (const DXSpotCategory category : allDXSpotCategories) {
        const QString name = title(category);
        const QString key = QStringLiteral("spots.") + rawValue(category);
        auto *label = new QLabel(name);
        auto *priority = picker(116, name + QStringLiteral(" priority"), key + QStringLiteral(".priority"));
        // fillNumberedChoices fills five priority choices; the handler below stores each item's
        // data as the priority, not the visible label.
        fillNumberedChoices(priority, QStringLiteral("Priority "), 5);
        // activated is emitted only on a user pick, so showChoice in refresh never writes a value
        // back.
        connect(priority, &QComboBox::activated, this, [this, category, priority](int index) {
            const int value = priority->itemData(index).toInt();
            editStyle(category, [value](SpotStyle &style) { style.priority = value; });
        });
        auto *swatch = new ColorSwatch;
        swatch->setObjectName(key + QStringLiteral(".color"));
        swatch->setAccessibleName(name + QStringLiteral(" color"));
        connect(swatch, &ColorSwatch::colorPicked, this, [this, category](const QColor &picked) {
            // The picked colour is stored as "#RRGGBB" text, the same form that color() reads back
            // in refresh.
            const QString text = hex(picked);
            editStyle(category, [text](SpotStyle &style) { style.colorHex = text; });
        });
        auto *lifetime = picker(110, name + QStringLiteral(" lifetime"), key + QStringLiteral(".lifetime"));
        // Each lifetime item carries its seconds as data, e.g. "15 min" carries 900.
        for (const LifetimeChoice &choice : lifetimeChoices())
            lifetime->addItem(choice.label, choice.seconds);
        connect(lifetime, &QComboBox::activated, this, [this, category, lifetime](int index) {
            const int value = lifetime->itemData(index).toInt();
            editStyle(category, [value](SpotStyle &style) { style.lifetimeSeconds = value; });
        });
        grid->addWidget(label, row, 0);
        grid->addWidget(priority, row, 1);
        grid->addWidget(swatch, row, 2);
        grid->addWidget(lifetime, row, 3);
        // The first member lists all four cells, so showFeedRows can hide a whole row; the others
        // are kept for refresh.
        m_rows.insert(category, {{label, priority, swatch, lifetime}, priority, swatch, lifetime});
        ++row;
    }
    // Column 0, the category names, takes the spare width; the pickers and swatch keep their own.
    grid->setColumnStretch(0, 1);
    return box;
}

void SpotsTab::editStyle(DXSpotCategory category, const std::function<void(SpotStyle &)> &change)
{
    // The other two fields stay exactly as stored, unclamped.
    AppConfiguration configuration = m_model.configuration();
    // The category's style is read, changed by the callback, stored back with setStyle, and then
    // the whole configuration goes to the model in one call.
    SpotStyle style = configuration.spotBridge.style(category);
    change(style);
    configuration.spotBridge.setStyle(style, category);
    m_model.setConfiguration(configuration);
}

void SpotsTab::selectSpotFeed(SpotFeed feed)
{
    m_selectedSpotFeed = feed;
    // m_feedButtons was filled in allSpotFeeds order, so index i is the button for
    // allSpotFeeds[i]; each check state is set here.
    for (int index = 0; index < m_feedButtons.size(); ++index)
        m_feedButtons[index]->setChecked(allSpotFeeds[index] == feed);
    showFeedRows();
}

void SpotsTab::showFeedRows()
{
    // A category's four cells are all shown when categories(m_selectedSpotFeed) lists it, and all
    // hidden otherwise.
    const QList<DXSpotCategory> shown = categories(m_selectedSpotFeed);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        for (QWidget *cell : it->cells)
            cell->setVisible(shown.contains(it.key()));
    }
}

void SpotsTab::restart()
{
    commitFocusedField();
    // The restart saves the settings first.
    m_model.restartSpotBridge(m_settingsCheck ? m_settingsCheck() : invalidNumberProblem(this));
}

void SpotsTab::refresh()
{
    // Works on a copy of the spot-bridge settings as stored in the model at this moment.
    const SpotBridgeConfiguration spots = m_model.configuration().spotBridge;
    m_enabled->setChecked(spots.enabled);
    // statusUnderSaveFailure combines the last save failure with the bridge status into the single
    // text the status label shows.
    showFullText(m_status, statusUnderSaveFailure(m_model.spotBridgeSaveFailure(), m_model.spotBridgeStatus()));
    m_logbookPort->setValue(spots.logbookPort);
    m_contestPort->setValue(spots.contestPort);
    m_received->setText(counterText(m_model.spotsReceived()));
    m_forwarded->setText(counterText(m_model.spotsForwarded()));
    m_rejected->setText(counterText(m_model.spotsRejected()));
    showFullText(m_summary, m_model.lastSpotSummary());
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        const SpotStyle style = spots.style(it.key());
        // showChoice selects the item whose data equals the stored value, for both the priority
        // and the lifetime picker.
        showChoice(it->priority, style.priority);
        showChoice(it->lifetime, style.lifetimeSeconds);
        // Stored text that is not valid hex shows as the palette's Blue, because that is what
        // color() returns for it.
        it->color->showColor(color(style.colorHex));
    }
    // "&" would mark a mnemonic.
    m_restart->setText(spotButtonTitle(m_model.isRunning()).replace(u'&', QStringLiteral("&&")));
}

} // namespace kivo
