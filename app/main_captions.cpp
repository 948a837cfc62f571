// The lower-third captions: the caption list, its editor and menu, publishing a
// caption as three text files, and the links from playlist rows to captions.
#include "app/CaptionLogic.h"
#include "app/TfrmMain.h"
#include "desk/CaptionLimits.h"
#include "media/TavoriaError.h"
#include "media/TextFile.h"

#include <QAction>
#include <QEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <limits>
#include <optional>

namespace {

const char* const kCaptionFiles[] = {"ponente.txt", "ponencia.txt", "detalles.txt"};

// The caption list's own events: the Delete key, a change of size and a
// double-click anywhere in the list. Nothing is consumed. The filter belongs to the
// list and knows the list and its viewport by themselves: while the window is being
// destroyed its children still send events here (the viewport's own destruction),
// when the window's members are gone; such events never reach the window.
class CaptionListEvents : public QObject {
public:
    CaptionListEvents(TfrmMain* w, TListView* list)
        : QObject(list), m_w(w), m_list(list), m_viewport(list->viewport()) {
        list->installEventFilter(this);
        list->viewport()->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_list && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            m_w->Guard([&] { m_w->lstTextosKeyDown(key); });
        } else if (watched == m_list && event->type() == QEvent::Resize) {
            m_w->Guard([&] { m_w->lstTextosResize(); });
        } else if (watched == m_viewport && event->type() == QEvent::MouseButtonDblClick &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            m_w->Guard([&] { m_w->lstTextosDblClick(); });
        }
        return false;
    }

private:
    TfrmMain* m_w;
    const QObject* m_list;
    const QObject* m_viewport;
};

} // namespace

void TfrmMain::WireCaptions() {
    const auto on = [this](auto* sender, auto signal, auto handler) {
        this->OnGuarded(sender, signal, handler);
    };
    // Captions of any length: a line edit holds at most 32767 characters unless told.
    // One line each: a pasted line break (or one set from the remote) becomes a space
    // at once, so what is published and saved is what the edit shows.
    for (QLineEdit* edit : {txtPonente, txtPonencia, txtDetalles}) {
        edit->setMaxLength(std::numeric_limits<int>::max());
        connect(edit, &QLineEdit::textChanged, this, [edit](const QString& text) {
            const QString line = CaptionLine(text);
            if (line == text)
                return;
            const int cursor = edit->cursorPosition();
            edit->setText(line);
            edit->setCursorPosition(cursor);
        });
    }
    on(cmdAdd, &QPushButton::clicked, [this] { cmdAddClick(); });
    on(sbmSendMesage, &QAction::triggered, [this] { sbmSendMesageClick(); });
    on(sbmTitEdit, &QAction::triggered, [this] { sbmTitEditClick(); });
    on(sbmTitDelete, &QAction::triggered, [this] { sbmTitDeleteClick(); });
    on(sbmTitClear, &QAction::triggered, [this] { sbmTitClearClick(); });
    on(sbmTitOffAir, &QAction::triggered, [this] { sbmTitOffAirClick(); });
    on(QuitarSubttulo1, &QAction::triggered, [this] { QuitarSubttulo1Click(); });
    on(splResetLower, &QAction::triggered, [this] { splResetLowerClick(); });

    // The playlist's links follow their captions when the caption list changes.
    const auto relink = [this](const std::function<QString(const QString&)>& newLink) {
        Guard([&] {
            QList<QPair<QTreeWidgetItem*, QString>> changes;
            for (int i = 0; i < lstPlayList->RowCount(); ++i) {
                QTreeWidgetItem* row = lstPlayList->Row(i);
                const QString link = TListView::SubItem(row, MediaColumn::Caption);
                if (link.isEmpty())
                    continue;
                QString moved = newLink(link);
                if (moved != link)
                    changes.push_back({row, std::move(moved)});
            }
            if (!changes.isEmpty())
                lstPlayList->EditRows([&] {
                    for (const auto& [row, link] : changes)
                        lstPlayList->SetSubItem(row, MediaColumn::Caption, link);
                });
        });
    };
    connect(lstTextos, &TListView::OnDeletion, this, [this, relink](int index) {
        const int rowsBefore = lstTextos->RowCount() + 1;
        relink(
            [&](const QString& link) { return CaptionLinkAfterDeletion(link, index, rowsBefore); });
    });
    connect(lstTextos, &TListView::OnRowsInserted, this,
            [relink](int first, int count, int rowsBefore) {
                relink([&](const QString& link) {
                    return CaptionLinkAfterInsertion(link, first, count, rowsBefore);
                });
            });
    connect(lstTextos, &TListView::OnMoved, this, [this, relink](int from, int to) {
        const int rows = lstTextos->RowCount();
        relink([&](const QString& link) { return CaptionLinkAfterMove(link, from, to, rows); });
    });

    new CaptionListEvents(this, lstTextos);
    // Both pop-up menus open on every right-click of their list.
    connect(lstTextos, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        Guard([&] { lstTextosContextPopup(); });
        subMenuLista->popup(lstTextos->viewport()->mapToGlobal(pos));
    });
    connect(lstPlayList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        smnPlayList->popup(lstPlayList->viewport()->mapToGlobal(pos));
    });
}

void TfrmMain::PublishCaption(int row) {
    const QTreeWidgetItem* item = lstTextos->Row(row);
    if (!item)
        return;
    WriteCaptionFiles({TListView::SubItem(item, CaptionColumn::Speaker),
                       TListView::SubItem(item, CaptionColumn::Talk),
                       TListView::SubItem(item, CaptionColumn::Details)});
    emit CaptionPublished(row);
}

void TfrmMain::WriteCaptionFiles(const std::array<QString, 3>& texts) {
    // In this order; the folder is read afresh for each file, and a failed write
    // leaves the later files as they were.
    for (int j = 0; j < 3; ++j) {
        const QString file = QString::fromLatin1(kCaptionFiles[j]);
        WriteTextFile(texts[j], OutputPath(txtCurrentSong->text(), file), FileSync::Transient);
        emit OverlayTextWritten(file, texts[j]);
    }
}

void TfrmMain::sbmTitOffAirClick() {
    // The three files emptied, as a caption with no texts would leave them.
    WriteCaptionFiles({});
    emit CaptionCleared();
}

void TfrmMain::PublishLinkedCaption(const QString& link) {
    const int row = CaptionRowForLink(link, lstTextos->RowCount());
    if (row >= 0)
        PublishCaption(row);
}

namespace {

// The three texts of a caption as its row keeps them; none when speaker or talk is
// too short. A field longer than a lower third can show is refused.
std::optional<QStringList> CaptionRowTexts(const QString& speaker, const QString& talk,
                                           const QString& details) {
    if (!CaptionTextLongEnough(speaker) || !CaptionTextLongEnough(talk))
        return std::nullopt;
    const QStringList texts{CaptionLine(speaker), CaptionLine(talk), CaptionLine(details)};
    static const char* const kFieldNames[] = {"ponente", "ponencia", "detalles"};
    for (int j = 0; j < 3; ++j)
        if (CaptionFieldTooLong(texts[j]))
            throw TavoriaError(
                QStringLiteral("El texto de %1 es demasiado largo: %2 caracteres (como mucho %3)")
                    .arg(QLatin1String(kFieldNames[j]))
                    .arg(CaptionFieldLength(texts[j]))
                    .arg(kMaxCaptionFieldLength));
    return texts;
}

} // namespace

bool TfrmMain::AddCaption(const QString& speaker, const QString& talk, const QString& details) {
    const std::optional<QStringList> texts = CaptionRowTexts(speaker, talk, details);
    if (!texts)
        return false;
    QTreeWidgetItem* row = lstTextos->AddItem();
    for (const QString& text : *texts)
        lstTextos->AddSubItem(row, text);
    return true;
}

void TfrmMain::cmdAddClick() {
    // A field too long leaves the editor as it is, so the operator can shorten it.
    const std::optional<QStringList> texts =
        CaptionRowTexts(txtPonente->text(), txtPonencia->text(), txtDetalles->text());
    if (!texts)
        return;
    QTreeWidgetItem* row = m_captionEditor.Editing() ? lstTextos->FocusedRow() : nullptr;
    if (row) {
        for (int j = 0; j < 3; ++j)
            lstTextos->SetSubItem(row, j, (*texts)[j]);
    } else {
        // "Add", or an edit whose row is gone: the texts become a new last row
        // rather than being lost.
        AddCaption(txtPonente->text(), txtPonencia->text(), txtDetalles->text());
    }
    txtPonente->clear();
    txtPonencia->clear();
    txtDetalles->clear();
    m_captionEditor.FinishEditing();
    cmdAdd->setText(m_captionEditor.ButtonText());
    lstTextos->setEnabled(true);
}

void TfrmMain::lstTextosDblClick() {
    const QList<int> selected = lstTextos->SelectedRows();
    if (!selected.isEmpty())
        PublishCaption(selected.first());
}

void TfrmMain::sbmSendMesageClick() {
    // "Enviar Subtítulo" sends what a double-click sends.
    lstTextosDblClick();
}

void TfrmMain::lstTextosKeyDown(int key) {
    // While a row is being edited the list does not change.
    if (key != Qt::Key_Delete || !lstTextos->isEnabled())
        return;
    const QList<int> selected = lstTextos->SelectedRows();
    for (auto it = selected.crbegin(); it != selected.crend(); ++it)
        lstTextos->DeleteItem(*it);
}

void TfrmMain::lstTextosResize() {
    const std::array<int, 3> widths = CaptionColumnWidths(lstTextos->width());
    lstTextos->setColumnWidth(0, 0);
    for (int j = 0; j < 3; ++j)
        lstTextos->setColumnWidth(j + 1, widths[j]);
}

void TfrmMain::lstTextosContextPopup() {
    // The menu opens on every right-click; nothing to prepare.
}

void TfrmMain::sbmTitEditClick() {
    if (!lstTextos->isEnabled() || lstTextos->SelectedRows().isEmpty())
        return;
    const QTreeWidgetItem* row = lstTextos->FocusedRow();
    if (!row)
        return;
    txtPonente->setText(TListView::SubItem(row, CaptionColumn::Speaker));
    txtPonencia->setText(TListView::SubItem(row, CaptionColumn::Talk));
    txtDetalles->setText(TListView::SubItem(row, CaptionColumn::Details));
    m_captionEditor.StartEditing();
    cmdAdd->setText(m_captionEditor.ButtonText());
    // The row cannot change until the edit is committed.
    lstTextos->setEnabled(false);
}

void TfrmMain::sbmTitDeleteClick() {
    if (!lstTextos->isEnabled() || lstTextos->SelectedRows().isEmpty())
        return;
    if (QTreeWidgetItem* row = lstTextos->FocusedRow())
        lstTextos->DeleteItem(lstTextos->RowIndex(row));
}

void TfrmMain::sbmTitClearClick() {
    if (!lstTextos->isEnabled())
        return;
    lstTextos->ClearItems();
}

void TfrmMain::QuitarSubttulo1Click() {
    if (lstPlayList->SelectedRows().isEmpty())
        return;
    if (QTreeWidgetItem* row = lstPlayList->FocusedRow())
        if (!TListView::SubItem(row, MediaColumn::Caption).isEmpty())
            lstPlayList->SetSubItem(row, MediaColumn::Caption, QString());
}

void TfrmMain::splResetLowerClick() {
    for (int i = 0; i < lstPlayList->RowCount(); ++i) {
        QTreeWidgetItem* row = lstPlayList->Row(i);
        if (!TListView::SubItem(row, MediaColumn::Caption).isEmpty())
            lstPlayList->SetSubItem(row, MediaColumn::Caption, QString());
    }
}
