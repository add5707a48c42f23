/*
 * Shows the model's event log as a tab: a header with a title, a caption and a running total, and
 * below it a stacked body that switches between an empty-state notice and a rounded panel holding
 * the newest events as monospaced, selectable text. The constructor builds the widgets, connects
 * the model's eventsChanged signal to refresh() and calls refresh() once so the tab is filled
 * before any change arrives. Each refresh() reads the whole event list again. The total counts
 * every event, while the label gets only the trailing entries kept by shownEvents().
 */
#include "QuendKivoApp/configuration/ActivityTab.h"

#include "QuendKivoApp/kit/ContentUnavailableNotice.h"
#include "QuendKivoApp/kit/Fonts.h"
#include "QuendKivoApp/kit/LineLimitedLabel.h"
#include "QuendKivoApp/kit/PageControls.h"
#include "QuendKivoApp/kit/Palette.h"
#include "QuendKivoApp/model/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kivo {

namespace {

// The log's rounded panel: the quaternary fill at 45 %, from the light or
// dark variant as the window's palette is.
class LogBackground : public QWidget {
protected:
    void paintEvent(QPaintEvent *) override
    {
        // The light or dark variant is chosen again at every paint, so a palette change shows on
        // the next repaint.
        const bool dark = appearanceOf(palette()) == Appearance::Dark;
        QColor fill(dark ? 118 : 116, 116, 128);
        // The alpha is the variant's opacity scaled by 0.45: for dark, 0.18 × 0.45 = 0.081; for
        // light, 0.08 × 0.45 = 0.036.
        fill.setAlphaF(float((dark ? 0.18 : 0.08) * 0.45));
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // The panel fills the widget's whole rectangle, with corners of radius 12 pixels.
        painter.drawRoundedRect(QRectF(rect()), 12, 12);
    }
};

} // namespace

QStringList shownEvents(const QStringList &events)
{
    // Keeps the last activityShownEvents entries in their original order. With a limit of 18 and
    // 25 events, the start index is 7 and events 7 to 24 come back. With 10 events the start
    // clamps to 0 and all 10 are returned. An empty list gives an empty list.
    return events.mid(std::max<qsizetype>(0, events.size() - activityShownEvents));
}

QString eventsTotalText(qsizetype count)
{
    // The count is of all events, not only the shown ones: 30 events give "30 total" even though
    // fewer lines appear.
    return QString::number(count) + QStringLiteral(" total");
}

ActivityTab::ActivityTab(AppModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto *title = new QLabel(QStringLiteral("Recent activity"));
    title->setFont(styleFont(TextStyle::Headline));
    auto *caption = new QLabel(QStringLiteral("Newest events appear last. Showing up to 18 entries."));
    caption->setFont(styleFont(TextStyle::Caption));
    setSecondaryStyle(caption);
    titles->addWidget(title);
    titles->addWidget(caption);
    header->addLayout(titles);
    header->addStretch(1);
    // Its text is filled in by refresh().
    m_total = new QLabel;
    m_total->setObjectName(QStringLiteral("activity.total"));
    m_total->setFont(monospacedFont(stylePixelSize(TextStyle::Caption)));
    setSecondaryStyle(m_total);
    header->addWidget(m_total, 0, Qt::AlignTop);
    layout->addLayout(header);

    layout->addWidget(separatorLine());

    // Page 0 is the empty notice and page 1 the log panel; refresh() switches by these indices, so
    // the order of the addWidget calls matters.
    m_body = new QStackedLayout;
    auto *empty = new ContentUnavailableNotice(
        {.title = QStringLiteral("No activity yet"),
         .symbol = QStringLiteral("waveform.path"),
         .description = QStringLiteral("Start the bridge to see connection and CAT events.")});
    empty->setObjectName(QStringLiteral("activity.empty"));
    m_body->addWidget(empty);

    auto *background = new LogBackground;
    background->setObjectName(QStringLiteral("activity.background"));
    auto *inset = new QVBoxLayout(background);
    inset->setContentsMargins(16, 16, 16, 16);
    // Wrapped lines beyond the box drop from the top, so the newest line
    // is always the one at the bottom.
    m_block = new LineLimitedLabel(activityShownEvents, LineCut::KeepEnd);
    m_block->setObjectName(QStringLiteral("activity.events"));
    m_block->setFont(monospacedFont(stylePixelSize(TextStyle::Caption)));
    m_block->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An ignored horizontal size hint lets the label shrink with the window instead of widening
    // the tab to fit its longest line.
    m_block->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    inset->addWidget(m_block);
    m_body->addWidget(background);
    layout->addLayout(m_body, 1);

    connect(&model, &AppModel::eventsChanged, this, &ActivityTab::refresh);
    // Fills the total, the page choice and the text for the events already in the model.
    refresh();
}

void ActivityTab::refresh()
{
    const QStringList events = m_model.events();
    m_total->setText(eventsTotalText(events.size()));
    // An empty log shows the notice; any event switches to the panel.
    m_body->setCurrentIndex(events.isEmpty() ? 0 : 1);
    // The kept events become one newline-separated text, which the label then cuts from the top.
    m_block->setFullText(shownEvents(events).join(QLatin1Char('\n')));
}

} // namespace kivo
