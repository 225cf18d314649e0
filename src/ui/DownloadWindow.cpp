/*
 * Shows one job's progress. Build lays out the fields, a grid with one row per part-download slot,
 * a progress bar and the buttons. Refresh copies the job's and the record's state into them. Each
 * grid row keeps its slot's address in the first cell, so RowOf, RefreshSlot and RemoveSlot find a
 * slot's row by identity, whatever its position. Refresh runs at construction and in ShowInFront.
 * Closing only hides the window, and Pause and Abort act on the download system and the job.
 */
#include "ui/DownloadWindow.h"

#include "core/Constants.h"
#include "core/IndependentGeneralFunctions.h"
#include "core/ReportError.h"
#include "engine/Downloader.h"
#include "engine/PartDownloadSlot.h"
#include "manager/DownloadSystem.h"
#include "manager/ListColors.h"
#include "manager/LocalDownloadInfo.h"
#include "ui/FormPosition.h"
#include "ui/MessageBoxes.h"
#include "ui/ProgramIcon.h"
#include "ui/ProgramServices.h"
#include "ui/ProgressTexts.h"
#include "ui/QtText.h"
#include "ui/WindowParts.h"
#include "widgets/ListPalette.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>

namespace kalvo {

namespace {
const QSize kDesignSize(500, 400);
constexpr int kRowHeight = 18;
// After the time left and the rate are updated, the next 8 refreshes skip them, so they are
// recomputed once every 9 refreshes.
constexpr int kRefreshesPerRateUpdate = 8;
constexpr int kBarSteps = 10000;  // the bar counts in steps, so sizes above 2 GiB fit
}  // namespace

TForm_Download::TForm_Download(TProgramServices& services, TMessageBoxes& boxes, TDownloader& job)
    : QWidget(nullptr, Qt::Window), services_(services), boxes_(boxes), job_(job)
{
    setObjectName("Form_Download");
    setWindowTitle(Tr("File Download"));
    setWindowIcon(ProgramIcon());
    setMinimumSize(300, 300);
    Build();
    // The design size is widened or heightened wherever the content needs more.
    resize(kDesignSize.expandedTo(sizeHint()));
    if (PositionStored(*this))
        LoadPosition(*this, geometry());
    // Refresh needs Build's widgets, so it comes last.
    Refresh();
}

QString TForm_Download::Tr(const char* text) const
{
    return Q(services_.Translate(text));
}

TLocalDownloadInfo& TForm_Download::Record() const
{
    // The job's DownloadInfo is used as a TLocalDownloadInfo.
    return *static_cast<TLocalDownloadInfo*>(job_.DownloadInfo);
}

QLabel* TForm_Download::AddValueLabel(const char* name)
{
    auto* label = new QLabel(this);
    label->setObjectName(name);
    return label;
}

QPushButton* TForm_Download::AddButton(const char* name, const char* caption, void (TForm_Download::*run)())
{
    return NewButton(this, name, Tr(caption), run);
}

void TForm_Download::Build()
{
    auto* form = new QFormLayout;
    savePath_ = NewReadOnlyField(this, "Edit_SavePath");
    url_ = NewReadOnlyField(this, "Edit_URL");
    status_ = AddValueLabel("Label_Status");
    resume_ = AddValueLabel("Label_Resume");
    timeLeft_ = AddValueLabel("Label_TimeLeft");
    rate_ = AddValueLabel("Label_TransferRate");
    fileSize_ = AddValueLabel("Label_FileSize");
    // Captions stay untranslated here and go through Tr as each row is added, in this order.
    const std::pair<const char*, QWidget*> lines[] = {
        {"Saving To:", savePath_}, {"Status:", status_},      {"Resume:", resume_},      {"URL:", url_},
        {"Time Left:", timeLeft_}, {"Transfer Rate:", rate_}, {"File Size:", fileSize_},
    };
    for (const auto& [label, value] : lines)
        form->addRow(Tr(label), value);

    auto* heading = new QLabel(Tr("Simultaneous Downloads:"), this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    grid_ = new QTableWidget(0, 4, this);
    grid_->setObjectName("StringGrid_SimultaneousDownloads");
    grid_->setHorizontalHeaderLabels({Tr("#"), Tr("Size"), Tr("Status"), Tr("Location")});
    grid_->verticalHeader()->hide();
    grid_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->horizontalHeader()->setStretchLastSection(true);
    grid_->setColumnWidth(0, 30);
    grid_->setColumnWidth(1, 80);
    grid_->setColumnWidth(2, 150);

    progress_ = new QProgressBar(this);
    progress_->setObjectName("ProgressBar_DownloadProgress");
    progress_->setTextVisible(false);
    progress_->setRange(0, kBarSteps);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(AddButton("SpeedButton_Properties", "Properties", &TForm_Download::Properties));
    buttons->addStretch(1);
    pause_ = AddButton("SpeedButton_Pause", "Pause", &TForm_Download::Pause);
    buttons->addWidget(pause_);
    buttons->addWidget(AddButton("SpeedButton_Abort", "Abort", &TForm_Download::Abort));

    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(heading);
    column->addWidget(grid_, 1);
    column->addWidget(progress_);
    column->addLayout(buttons);
}

void TForm_Download::RebuildRows()
{
    // All rows are removed and one is made per slot, in Slots order. Every cell gets an item at
    // once, so SetCell and item() never meet a null.
    grid_->setRowCount(0);
    for (const auto& slot : job_.Slots.Slots) {
        const int row = grid_->rowCount();
        grid_->insertRow(row);
        for (int column = 0; column < grid_->columnCount(); ++column)
            grid_->setItem(row, column, new QTableWidgetItem);
        // The slot's address is stored as quintptr, so RowOf can still find the row after removals
        // shift the others.
        grid_->item(row, 0)->setData(Qt::UserRole, QVariant::fromValue(quintptr(slot.get())));
        RefreshSlot(slot.get());
    }
}

int TForm_Download::RowOf(const TPartDownloadSlot* slot) const
{
    for (int row = 0; row < grid_->rowCount(); ++row)
        if (grid_->item(row, 0)->data(Qt::UserRole).value<quintptr>() == quintptr(slot))
            return row;
    return -1;
}

void TForm_Download::SetCell(int row, int column, const QString& text)
{
    // Unchanged cells are not written, so they do not flicker.
    QTableWidgetItem* item = grid_->item(row, column);
    if (item->text() != text)
        item->setText(text);
}

void TForm_Download::Refresh()
{
    Contain("procedure TForm_Download.UpdateInfo(Downloader : TDownloader)", [&] {
        // Rows are rebuilt only when their count differs from the number of slots.
        if (grid_->rowCount() != job_.Slots.Count())
            RebuildRows();
        const TLocalDownloadInfo& record = Record();
        // Written only when changed, so a selection in them survives the refreshes.
        if (savePath_->text() != Q(record.LocalFileName))
            savePath_->setText(Q(record.LocalFileName));
        // The label is rewritten, in the colour of the record's image index, only when it no
        // longer contains the status. An empty status is contained in any text, so it leaves the
        // label as it is.
        if (!status_->text().contains(Q(record.Status())))
            ShowStatus(record.Status(), ImageIndexToColor(record.ImageIndex));
        resume_->setText(Q(job_.ResumeText));
        // Pause is offered unless the job reports ResumeNo.
        pause_->setEnabled(job_.Resume != ResumeNo);
        if (const QString address = Q(record.Url ? record.Url->Url : std::string()); url_->text() != address)
            url_->setText(address);
        if (refreshCountdown_ > 0) {
            --refreshCountdown_;
        } else {
            timeLeft_->setText(Q(job_.TimeLeft()));
            const std::string rate = job_.TransferRate();
            // A rate of "N/A" is shown without the unit, while "12.3" becomes "12.3 kB/sec".
            rate_->setText(rate == "N/A" ? Q(rate) : Q(rate + " kB/sec"));
            refreshCountdown_ = kRefreshesPerRateUpdate;
        }
        const int64_t received = job_.TransferCount();
        const int64_t size = record.FileSize;
        // A negative, unknown size shows as 0.
        fileSize_->setText(Q(BytesToPresentableString(received)) + " " + Tr("of") + " " +
                           Q(BytesToPresentableString(std::max<int64_t>(size, 0))));
        // The value is received times 10000 over size, computed in 64 bits: 1 GiB of 4 GiB gives
        // 2500. The clamp caps a count beyond the size at 10000, and a size of 0 or less leaves
        // the bar empty.
        progress_->setValue(size > 0 ? int(std::clamp<int64_t>(received * kBarSteps / size, 0, kBarSteps)) : 0);
        // The title is rewritten on every refresh, so a title set by SetCaption lasts only until
        // the next one.
        setWindowTitle(Q(ProgressCaption(received, size, NameOf(record.LocalFileName))));
        for (const auto& slot : job_.Slots.Slots)
            RefreshSlot(slot.get());
    });
}

void TForm_Download::RefreshSlot(TPartDownloadSlot* slot)
{
    Contain("procedure TForm_Download.UpdatePartDownloadSlotInfo(Slot : TPartDownloadSlot)", [&] {
        const int row = RowOf(slot);
        // Slots that have no row yet are skipped.
        if (row < 0)
            return;
        SetCell(row, 0, QString::number(row + 1));
        SetCell(row, 1, Q(BytesToPresentableString(slot->GetBytesDone())));
        SetCell(row, 2, Q(slot->Status));
        // Without a mirror, the Location cell keeps its earlier text.
        if (slot->Mirror)
            SetCell(row, 3, Q(slot->Mirror->Url.Host));
    });
}

void TForm_Download::RemoveSlot(TPartDownloadSlot* slot)
{
    Contain("procedure TForm_Download.DeletePartDownloadSlotInfo(Slot : TPartDownloadSlot)", [&] {
        const int row = RowOf(slot);
        if (row < 0)
            return;
        grid_->removeRow(row);
        // Rows below the removed one move up and are renumbered: removing row 2 of 4 turns "3" and
        // "4" into "2" and "3".
        for (int r = 0; r < grid_->rowCount(); ++r)
            SetCell(r, 0, QString::number(r + 1));
    });
}

void TForm_Download::SetCaption(const std::string& caption)
{
    setWindowTitle(Q(caption));
}

void TForm_Download::ShowStatus(const std::string& status, Color color)
{
    status_->setText(Q(status));
    QPalette colors = status_->palette();
    colors.setColor(QPalette::WindowText, ToQColor(color, palette()));
    status_->setPalette(colors);
}

void TForm_Download::ShowInFront()
{
    // A stored position may lie off the screen, so it is brought back first.
    MakeSureFormIsOnScreen(*this);
    // The window is refreshed first, so it appears with current values.
    Refresh();
    show();
    raise();
    activateWindow();
}

void TForm_Download::Pause()
{
    Contain("procedure TForm_Download.SpeedButton_PauseClick(Sender: TObject)",
            [&] { services_.System().PauseDownload(&Record()); });
}

void TForm_Download::Abort()
{
    Contain("procedure TForm_Download.SpeedButton_AbortClick(Sender: TObject)", [&] {
        if (!boxes_.AskYesNo(Tr("Are you sure you want to abort the download?")))
            return;
        // The window is hidden and its position saved before the job is aborted.
        close();
        // The system closes and releases the window with the job.
        job_.Abort();
    });
}

void TForm_Download::Properties()
{
    Contain("procedure TForm_Download.SpeedButton_PropertiesClick(Sender: TObject)", [&] {
        // While OnProperties is unset, the button does nothing.
        if (OnProperties)
            OnProperties(Record());
    });
}

void TForm_Download::keyPressEvent(QKeyEvent* event)
{
    // Escape only hides the window, through closeEvent.
    if (event->key() == Qt::Key_Escape)
        close();
    else
        QWidget::keyPressEvent(event);
}

void TForm_Download::closeEvent(QCloseEvent* event)
{
    // Closing only hides the window: the download system keeps it for the job.
    SavePosition(*this);
    // WA_DeleteOnClose is not set here, so the accepted close leaves the widget alive for
    // ShowInFront to show again.
    event->accept();
}

void TForm_Download::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each time the window is shown, focus goes to the grid rather than to the fields.
    grid_->setFocus();
}

}  // namespace kalvo
